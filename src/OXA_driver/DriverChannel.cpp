#include "OXA_driver/DriverChannel.h"

#include "OXA_driver/DriverUtil.h"

#include "kest/schema/Channel.h"

#include <algorithm>

namespace kest {
namespace lon_driver {

const std::string DriverChannel::str_typePrefix = "/~/type/channel/LON/";

DriverChannel::DriverChannel() = default;
DriverChannel::~DriverChannel() = default;

int32_t DriverChannel::timerForTransceiver(int32_t xcvrId)
{
    switch (xcvrId) {
    case 1:
    case 4:
    case 12: return 96;
    case 3:
    case 11: return 24;
    case 5: return 128;
    case 7:
    case 25:
    case 133:
    case 154: return 48;
    case 10: return 32;
    case 14:
    case 15:
    case 207:
    case 222:
    case 223: return 768;
    default: return 512;
    }
}

int32_t DriverChannel::getTransceiverId() const
{
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta || meta->getType().compare(0, str_typePrefix.size(), str_typePrefix) != 0) return -1;
    return DriverUtil::getTransceiverIdByName(meta->getType().substr(str_typePrefix.size()));
}

void DriverChannel::getTransactionTimerAndRetries(int32_t& timer, int32_t& retries) const
{
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return;
    timer = 512;
    retries = 3;
    if (meta->hasRetryCount()) retries = static_cast<int32_t>(std::min<uint32_t>(meta->getRetryCount(), 2147483647u));
    if (meta->hasTimeout() && meta->getTimeout() != 0) {
        timer = static_cast<int32_t>(std::min<uint32_t>(meta->getTimeout(), 2147483647u));
        return;
    }
    timer = timerForTransceiver(getTransceiverId());
}

} // namespace lon_driver
} // namespace kest
