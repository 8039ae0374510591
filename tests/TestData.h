#pragma once

#include <string>

namespace kest {
namespace testing {

// Path of a hand-written fixture below tests/data, e.g. testData("fileimport/full.xif").
inline std::string testData(const std::string& relative)
{
    return std::string(KEST_TEST_DATA_DIR) + "/" + relative;
}

} // namespace testing
} // namespace kest
