#pragma once

#include "OXA_driver/LonMessage.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// A report for the driver to log, and to pass on to the host's system log by its level
// (the levels of kest::driver::SysLogger: 0 debug to 5 fatal).
class SysLogMessage : public LonMessage {
public:
    SysLogMessage(int32_t logLevel, const std::string& from, const std::string& message)
        : level(logLevel), source(from), text(message)
    {
    }

    int32_t level;
    std::string source;
    std::string text;
};

} // namespace lon_driver
} // namespace kest
