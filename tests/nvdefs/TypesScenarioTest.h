#pragma once

#include "kest/LogCapture.h"
#include "nvdefs/Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kest {
namespace testing {

// A manager over the "types" scenario. Its files are read by the first lookup; load()
// runs that lookup and keeps what it logged at the level given and above in loadLog.
class TypesScenarioTest : public ::testing::Test {
protected:
    template <typename Lookup> auto load(base::Logger::Level level, Lookup lookup)
    {
        LogCapture log(level);
        auto found = lookup(*manager);
        loadLog = log.text();
        return found;
    }

    std::unique_ptr<nvdefs::TypeManager> manager = managerFor("types");
    std::string loadLog;
};

} // namespace testing
} // namespace kest
