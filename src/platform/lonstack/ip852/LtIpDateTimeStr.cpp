#include "platform/lonstack/ip852/LtIpDateTimeStr.h"

#include "platform/lonstack/ip852/LtIpPktHeader.h"

#include <cstdio>
#include <ctime>

namespace lonstack {

const char* LtIpDateTimeStr::getString(uint32_t dateTime)
{
    std::tm parts{};
    const time_t seconds = static_cast<time_t>(dateTime) - static_cast<time_t>(LtIpPktHeader::TD_1970);
    if (dateTime < LtIpPktHeader::TD_1970 || gmtime_r(&seconds, &parts) == nullptr) {
        std::snprintf(_text, sizeof(_text), "0000-00-00T00:00:00Z");
        return _text;
    }
    std::snprintf(_text, sizeof(_text), "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(parts.tm_year + 1900),
                  static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                  static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
                  static_cast<unsigned>(parts.tm_sec));
    return _text;
}

} // namespace lonstack
