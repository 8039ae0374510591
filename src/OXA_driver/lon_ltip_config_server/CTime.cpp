/*
 * Cuts the stack clock's UTC milliseconds to whole seconds: 1999 gives 1.
 */
#include "OXA_driver/lon_ltip_config_server/CTime.h"

#include "platform/lonstack/platform/LtPlatform.h"

CTime CTime::GetCurrentTime()
{
    return CTime(static_cast<int64_t>(lonstack::LtPlatform::getClock().utcMs() / 1000));
}
