#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace kest {
namespace testing {

// Path of a hand-written fixture below tests/data, e.g. testData("fileimport/full.xif").
inline std::string testData(const std::string& relative)
{
    return std::string(KEST_TEST_DATA_DIR) + "/" + relative;
}

// The bytes of a file, empty when it cannot be read.
inline std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testing
} // namespace kest
