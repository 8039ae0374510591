#pragma once

#include <cstdint>

namespace lonstack {

// An IP-852 date time (seconds since 1900) as "YYYY-MM-DDThh:mm:ssZ"; values
// before 1970 show as "0000-00-00T00:00:00Z".
class LtIpDateTimeStr {
public:
    // Valid until the next call on this object.
    const char* getString(uint32_t dateTime);

private:
    char _text[32] = {};
};

} // namespace lonstack
