// The online state of a device: how a failed bus result becomes the "offline" flag,
// how an offline device tries again, and the host's status flags.

#include "kest/driver/Device.h"

#include "kest/base/Logger.h"
#include "kest/driver/BusCommunicationStrategy.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/RestError.h"
#include "kest/util/DateTimeUtils.h"
#include "kest/util/SchemaUtil.h"

#include <cstring>
#include <limits>

namespace kest {
namespace driver {

using base::Logger;
using util::DateTimeUtils;

namespace {

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool isSet(const timespec& time) { return time.tv_sec != 0 || time.tv_nsec != 0; }

// Seconds of a setting as a timer period: one longer than a timer runs is the longest.
long toTimerMs(double seconds)
{
    const int64_t ms = DateTimeUtils::secondsToMs(seconds);
    return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<long>(ms);
}

// The same seconds for the expiry test, which takes them as a float.
float toOffsetSeconds(double seconds)
{
    constexpr double longest = static_cast<double>(std::numeric_limits<int32_t>::max()) / 1000.0;
    return static_cast<float>(seconds > longest ? longest : seconds);
}

} // namespace

void Device::setOnline(bool online)
{
    if (online) {
        if (_online || _addressError) return;
        _online = true;
        goOnline();
        return;
    }
    _online = false;
    goOffline();
}

void Device::goOffline()
{
    if (!checkOfflineDelay()) {
        recheckMinOfflineTime();
        updateOnline();
    }
    removePendingMessages();
}

void Device::goOnline()
{
    if (Logger::traceOn()) Logger::trace("[Device::tryGoOnline]\n");
    _offlineDelayTimer.stop();
    _minOfflineTimer.stop();
    updateOnline();
    _offlineSince = timespec{};
    bool any = false;
    for (auto& entry : _fbs) any = entry.second->goOnline() || any;
    if (!any) poll();
}

bool Device::checkOfflineDelay()
{
    bool held = false;
    double delay = 0.0;
    // Taken before the delay's timer starts: a failure after that timer has run is never
    // taken as one within the delay, which would leave the minimum offline time unarmed.
    const bool first = !isSet(_offlineSince);
    if (first) DateTimeUtils::now(_offlineSince);
    if (_channel && _channel->getOfflineDelay(delay)) {
        if (_offlineDelayTimer.getRunning())
            held = true;
        else if (!first)
            held = !DateTimeUtils::isExpired(_offlineSince, toOffsetSeconds(delay));
        else
            // A delay too short for a timer holds nothing back.
            held = _offlineDelayTimer.start(this, toTimerMs(delay), false);
    }
    return held;
}

void Device::recheckMinOfflineTime()
{
    int32_t minOffline = 0;
    if (!_channel || !_channel->getMinOfflineTime(minOffline) || _offlineDelayTimer.getRunning()) return;
    if (Logger::debugOn())
        Logger::debug("[%s:%d][%s]Offline since: %u\n", baseName(__FILE__), __LINE__,
                      "kest::driver::Device::recheckMinOfflineTime", static_cast<unsigned>(_offlineSince.tv_sec));
    if (DateTimeUtils::isExpired(_offlineSince, static_cast<float>(minOffline))) tryGoOnline();
    if (!_online && !_minOfflineTimer.getRunning()) _minOfflineTimer.start(this, minOffline * 1000L, false);
}

void Device::tryGoOnline()
{
    if (Logger::traceOn()) Logger::trace("[Device::tryGoOnline]\n");
    if (_online) return;
    if (!canTryGoOnline()) {
        if (Logger::traceOn()) Logger::trace("[Device::tryGoOnline] currently not possible\n");
        return;
    }
    for (auto& entry : _fbs)
        if (entry.second->tryGoOnline()) return;
}

void Device::removePendingMessages()
{
    Driver* driver = getDriver();
    if (BusCommunicationStrategy* strategy = driver ? driver->getBusCommunicationStrategy() : nullptr)
        strategy->removeForRID(getRID());
    for (auto& entry : _fbs) entry.second->removePendingMessages();
}

void Device::updateOnline() { updateStatus(statusOffline, !_online); }
void Device::updateCondition() { updateStatus(statusCondition, _condition); }
void Device::updateError() { updateStatus(statusError, _addressError); }

void Device::setCondition(bool condition)
{
    _condition = condition;
    updateCondition();
}

void Device::setAddressError(bool addressError)
{
    _addressError = addressError;
    updateError();
    setMaintenanceStatus(addressError);
    if (!addressError) return;
    _online = false;
    goOffline();
}

namespace {
bool hasFlag(const schema::Device* cfg, const std::string& name)
{
    if (!cfg) throw RestError::noConfig;
    const schema::Device::Meta* meta = cfg->getMeta();
    return meta && util::SchemaUtil::isStatus(meta->getStatus(), name, true);
}
} // namespace

void Device::updateOnlineStatusFromCfg()
{
    if (hasFlag(getCfg(), statusOffline)) {
        _online = false;
        goOffline();
    } else if (!_addressError && !_online) {
        _online = true;
        goOnline();
    }
}

void Device::updateConditionStatusFromCfg() { setCondition(hasFlag(getCfg(), statusCondition)); }

void Device::updateErrorStatusFromCfg() { setAddressError(hasFlag(getCfg(), statusError)); }

void Device::onTimer(base::Timer& timer)
{
    if (&timer == &_offlineDelayTimer) {
        tryGoOnline();
        updateOnline();
    } else if (&timer == &_minOfflineTimer) {
        recheckMinOfflineTime();
    } else if (&timer == &_commandRetryTimer) {
        checkCommands();
    }
}

} // namespace driver
} // namespace kest
