/*
 * Holds a device's temporary poll rates, its channel binding and its origin, the copy of the
 * configuration against which changes are found. A poll-rate command is checked, resolved to a
 * data point and counted in a map, then the data point is notified and the driver sends the
 * answer. Changes for the host are found by comparing origin and configuration from device to
 * function block to data point. Each level brings the origin up to date along with what it sends,
 * so the next run starts from the new state. Origin entries share the configuration's cfg where
 * possible instead of keeping their own.
 */
#include "kest/driver/DeviceImpl.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Command.h"
#include "kest/driver/Device.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/DpImpl.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/FieldKeys.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/Connection.h"
#include "kest/schema/fragment/forward/Target.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <cmath>
#include <limits>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::fragment::Cmd;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using util::UriUtils;

const std::string DeviceImpl::str_dp = "dp";
const std::string DeviceImpl::str_rate = "rate";

namespace {

// These four texts become the result of a failed poll-rate command; the string after them is used
// for logging.
const std::string sMissingDp = "missing non-empty dp url";
const std::string sAbsoluteDp = "dp-path must be relative to device";
const std::string sUnknownDp = "dp-parameter does not reference a dp the device";
const std::string sMissingRate = "missing rate greater than 0";
const std::string sRemovePollRateLog = "RemovePollRate";

} // namespace

DeviceImpl::DeviceImpl(Device& device) : _device(device) {}

DeviceImpl::~DeviceImpl() = default;

// ---------------------------------------------------------------- volatile poll rates

void DeviceImpl::addVolatilePollRate(int64_t dpRid, uint32_t ms) { ++_volatilePollRates[dpRid][ms]; }

// Undoes one registration, not the whole rate: after two adds of 500 ms, one remove leaves 500 ms
// in force with a count of 1. An unknown data point or rate is ignored.
void DeviceImpl::removeVolatilePollRate(int64_t dpRid, uint32_t ms)
{
    auto dp = _volatilePollRates.find(dpRid);
    if (dp == _volatilePollRates.end()) return;
    auto rate = dp->second.find(ms);
    if (rate == dp->second.end()) return;
    if (rate->second > 0) --rate->second;
    if (rate->second <= 0) dp->second.erase(rate);
    // An empty inner map must not stay behind, because hasVolatilePollRate tests just for the
    // presence of the data point's key.
    if (dp->second.empty()) _volatilePollRates.erase(dp);
}

// The return type is wider than the stored uint32_t, so -1 cannot collide with a registered rate.
int64_t DeviceImpl::getVolatilePollRate(int64_t dpRid) const
{
    auto dp = _volatilePollRates.find(dpRid);
    if (dp == _volatilePollRates.end() || dp->second.empty()) return -1;
    // The map is sorted by rate, so its first key is the shortest period: with 500 and 2000
    // registered this gives 500, however often 2000 was added.
    return dp->second.begin()->first;
}

int64_t DeviceImpl::toPollRateMs(const std::string& rate)
{
    const double seconds = util::StringUtils::toDouble(rate);
    // Written as a negation so that NaN, for which each comparison is false, is rejected along
    // with zero and negative values.
    if (!(seconds > 0.0)) return -1;
    if (Logger::debugOn()) Logger::debug("[DeviceImpl::handlePollRateCmd] ratef=%f\n", seconds);
    // A timer runs for at most INT32_MAX ms; a larger rate is that.
    constexpr double largest = static_cast<double>(std::numeric_limits<int32_t>::max());
    // Fractions of a millisecond are dropped: 1.5 s gives 1500, while 0.0004 s gives 0 and is
    // raised to 1 below.
    const double ms = std::floor(seconds * 1000.0);
    // Must come before the cast, since converting a double outside the range of int64_t is
    // undefined. 3000000 s would be 3000000000 ms and is cut to 2147483647; infinity ends here
    // too.
    if (!(ms < largest)) return std::numeric_limits<int32_t>::max();
    return ms < 1.0 ? 1 : static_cast<int64_t>(ms);
}

// ---------------------------------------------------------------- service commands

bool DeviceImpl::handlePollRateCmd(Command& command)
{
    const std::string& name = command.getName();
    const bool add = name == Device::commandAddPollRate;
    // False tells the caller that the command is not handled here, either by its name or because
    // it belongs to another document.
    if ((!add && name != Device::commandRemovePollRate) || command.getMasterDoc() != &_device) return false;
    if (Logger::debugOn())
        Logger::debug("[DeviceImpl::handlePollRateCmd] %s\n", add ? Device::commandAddPollRate.c_str()
                                                                  : sRemovePollRateLog.c_str());
    Cmd* cmd = command.getCmdChangeable();
    // Without a changeable Cmd there is nowhere to put a state or result, so no response is sent
    // and the command counts as not handled.
    if (!cmd) return false;
    const Cmd::Arg& arg = cmd->getArg();
    auto dpArg = arg.find(str_dp);
    auto rateArg = arg.find(str_rate);
    const std::string dpPath = dpArg == arg.end() ? std::string() : dpArg->second;
    // A missing rate becomes -1, the same value as an unusable one, so both end in the same error
    // below.
    const int64_t ms = rateArg == arg.end() ? -1 : toPollRateMs(rateArg->second);
    if (Logger::debugOn())
        Logger::debug("[DeviceImpl::handlePollRateCmd] %s  rate=%ld ms dp='%s'\n", name.c_str(), static_cast<long>(ms),
                      LogText::excerpt(dpPath).c_str());
    // The first failed check decides the reported error: empty path, absolute path, unknown data
    // point, then rate. Removal needs a valid rate as well, because the rate selects which
    // registration to drop.
    const std::string* error = nullptr;
    Dp* dp = nullptr;
    if (dpPath.empty()) {
        error = &sMissingDp;
    } else if (base::Uri(dpPath).isAbsolute()) {
        error = &sAbsoluteDp;
    } else {
        // The relative path is placed below this device's id: id 12 with "x/y" gives "/~/12/x/y".
        // The lookup therefore starts from this device's own path.
        const base::Uri uri("/~/" + util::StringUtils::toString(_device.getId()) + "/" + dpPath);
        if (Logger::debugOn())
            Logger::debug("[DeviceImpl::handlePollRateCmd] absolute (%d) path: %s\n", uri.isAbsolute() ? 1 : 0,
                          LogText::excerpt(uri.toString()).c_str());
        dp = _device.getDp(uri);
        if (!dp) {
            Logger::warning("[DeviceImpl::handlePollRateCmd] no dp at uri %s\n",
                            LogText::excerpt(uri.toString()).c_str());
            error = &sUnknownDp;
        } else if (ms < 1) {
            error = &sMissingRate;
        }
    }
    if (error) {
        cmd->setResult(json::Value(*error));
        cmd->setProcessingState(Cmd::PS_Error);
    } else {
        // Here ms lies between 1 and INT32_MAX, so the casts to uint32_t lose nothing.
        if (add)
            addVolatilePollRate(dp->getRID(), static_cast<uint32_t>(ms));
        else
            removeVolatilePollRate(dp->getRID(), static_cast<uint32_t>(ms));
        // Comes after the map has changed, so that getVolatilePollRate already returns the new
        // rate when the data point reacts.
        DpImpl::volatilePollRateChanged(*dp);
        cmd->setProcessingState(Cmd::PS_Done);
    }
    // Success and error are both answered, and the state has to be set before this call. The
    // return value is true in both cases, as the command was recognised.
    if (Driver* driver = _device.getDriver()) driver->sendServiceCommandResponse(command);
    return true;
}

bool DeviceImpl::handleTemplateCmd(Command& command)
{
    if (command.getName() != Device::commandRequestTemplate || command.getMasterDoc() != &_device) return false;
    _device.requestTemplate();
    // Unlike the poll-rate commands, a missing changeable Cmd does not stop this one: the template
    // is requested and the response sent all the same.
    if (Cmd* cmd = command.getCmdChangeable()) cmd->setProcessingState(Cmd::PS_Done);
    if (Driver* driver = _device.getDriver()) driver->sendServiceCommandResponse(command);
    return true;
}

// ---------------------------------------------------------------- channel

void DeviceImpl::updateChannel()
{
    Driver* driver = _device.getDriver();
    const std::string link = _device.getChannelLink();
    // An empty link does not unbind the device; it keeps the channel it has.
    if (!driver || link.empty()) return;
    Channel* found = driver->getChannel(base::Uri(link));
    if (Logger::debugOn())
        Logger::debug("[DeviceImpl::updateChannel]For Dev: %s, New Channel: %s has: %p\n",
                      LogText::excerpt(_device.getReadableName()).c_str(), LogText::excerpt(link).c_str(),
                      static_cast<void*>(found));
    if (found == _device.getChannel()) return;
    // The keys of a device may be indexed within its channel.
    if (_device.getChannel()) FieldKeys::remove(_device);
    // The old keys have to be removed before this, while getChannel still returns the old channel.
    // The notification follows so that it sees the new one.
    _device.setChannel(found);
    _device.onChannelChanged();
}

// ---------------------------------------------------------------- origin

schema::Device* DeviceImpl::existingOrigin()
{
    // The pointer is read before any copy is made, so the call that creates the origin still
    // returns null. Callers take null as nothing left to apply.
    schema::Device* origin = _device.getCfgOrigin();
    if (!origin) _device.getImplBase()->populateCfgOld();
    return origin;
}

// Brings a single data point of the origin in line with a change; a null dp means that it was
// removed.
void DeviceImpl::applyDpChangesToOrigin(const std::string& fbName, const std::string& dpName, const DeviceDp* dp)
{
    schema::Device* origin = existingOrigin();
    if (!origin) return;
    schema::Device::FbMap& fbs = origin->getFb();
    auto fb = fbs.find(fbName);
    if (fb != fbs.end() && fb->second) {
        DeviceFb::DpMap& dps = fb->second->getDp();
        if (!dp) {
            dps.erase(dpName);
            return;
        }
        // The map holds owning pointers, so the old copy is deleted before it is replaced. A new
        // name relies on its entry starting as null, for which delete does nothing.
        DeviceDp*& slot = dps[dpName];
        delete slot;
        slot = dp->clone();
        // No comparison is needed before sharing here, as the clone was just made from the same
        // data point.
        slot->shareCfgOf(*dp);
    } else if (dp) {
        // A data point cannot be stored without its function block, so the whole origin is taken
        // anew from the configuration. Removing from an unknown block needs no work.
        Logger::warning("[DeviceImpl::applyDpChangesToOrigin] unknown Fb '%s'\n", LogText::excerpt(fbName).c_str());
        _device.getImplBase()->populateCfgOld();
    }
}

// Replaces or, with a null fb, removes a whole function block in the origin. The new copy is a
// clone, whose data points then share their cfg with fb.
void DeviceImpl::setFbInOrigin(const std::string& fbName, const DeviceFb* fb)
{
    schema::Device* origin = existingOrigin();
    if (!origin) return;
    schema::Device::FbMap& fbs = origin->getFb();
    if (!fb) {
        fbs.erase(fbName);
        return;
    }
    DeviceFb*& slot = fbs[fbName];
    delete slot;
    slot = fb->clone();
    shareCfgs(*slot, *fb);
}

// Pairs function blocks by name; those present on one side alone, or null, are left as they are.
void DeviceImpl::shareCfgs(schema::Device& origin, const schema::Device& cfg)
{
    if (!origin.hasFb() || !cfg.hasFb()) return;
    const schema::Device::FbMap& live = cfg.getFb();
    for (auto& fb : origin.getFb()) {
        if (!fb.second) continue;
        auto found = live.find(fb.first);
        if (found != live.end() && found->second) shareCfgs(*fb.second, *found->second);
    }
}

void DeviceImpl::shareCfgs(DeviceFb& origin, const DeviceFb& cfg)
{
    const DeviceFb::DpMap& live = cfg.getDp();
    for (auto& dp : origin.getDp()) {
        if (!dp.second) continue;
        auto found = live.find(dp.first);
        // Only equal cfgs: a copy may stand for what the host has not received yet.
        if (found != live.end() && found->second && found->second->getCfg().equals(dp.second->getCfg()))
            dp.second->shareCfgOf(*found->second);
    }
}

// ---------------------------------------------------------------- propagation

void DeviceImpl::propagateChanges()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceImpl::propagateChanges][%lld]\n", static_cast<long long>(_device.getId()));
    const schema::Device* cfg = _device.getCfg();
    if (!cfg) return;
    DocumentImpl& document = *_device.getImplBase();
    schema::Device* origin = _device.getCfgOrigin();
    // Without an origin there is nothing to compare with, so the whole configuration is sent and
    // then becomes the origin.
    if (!origin) {
        document.propagateSchemaObject(_device.getUri(), *cfg, true);
        document.populateCfgOld();
        return;
    }
    const base::Uri base = document.childUri(UriUtils::str_fb);
    if (!cfg->hasFb()) {
        // One delete of the container covers all its function blocks. Clearing the origin as well
        // keeps the next run from sending the delete again.
        if (origin->hasFb()) {
            document.propagateDelete(base);
            origin->clearFb();
        }
        return;
    }
    if (!origin->hasFb()) {
        // For a Corvex document the blocks are not sent, yet the origin still takes them over
        // below, so later runs treat them as known and look for differences.
        if (!document.isCorvex()) document.propagateSchemaObject(base, cfg->getFb(), true);
        origin->setFb(cfg->getFb());
        shareCfgs(*origin, *cfg);
        return;
    }
    document.propagateChanges_generic<DeviceFb>(
        base, origin->getFb(), cfg->getFb(),
        [this](const base::Uri& uri, DeviceFb*& slot, const DeviceFb& now) { propagateFb(uri, slot, now); });
}

// The origin is a reference to the pointer, so assigning a clone for a new function block fills
// the caller's slot.
void DeviceImpl::propagateFb(const base::Uri& uri, DeviceFb*& origin, const DeviceFb& now)
{
    DocumentImpl& document = *_device.getImplBase();
    if (!origin) {
        origin = now.clone();
        shareCfgs(*origin, now);
        document.propagateSchemaObject(uri, *origin, true);
        return;
    }
    // Metadata is compared apart from the data points, so a change to it does not resend the whole
    // block. A changed meta plus one changed data point gives two separate messages.
    if (!origin->getMeta().equals(now.getMeta())) {
        origin->getMeta().assign(now.getMeta());
        document.propagateSchemaObject(DocumentImpl::child(uri, UriUtils::str_meta), now.getMeta(), true);
    }
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[DeviceImpl::propagateChanges_fb_dps]\n");
    document.propagateChanges_generic<DeviceDp>(
        DocumentImpl::child(uri, UriUtils::str_dp), origin->getDp(), now.getDp(),
        [this](const base::Uri& dpUri, DeviceDp*& slot, const DeviceDp& dp) { propagateDp(dpUri, slot, dp); });
}

void DeviceImpl::propagateDp(const base::Uri& uri, DeviceDp*& origin, const DeviceDp& now)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[DeviceImpl::propagateChanges_dp]\n");
    DocumentImpl& document = *_device.getImplBase();
    if (!origin) {
        if (Logger::debugOn()) Logger::debug("[DeviceImpl::propagateChanges_dp] PUT whole dp\n");
        origin = now.clone();
        origin->shareCfgOf(now);
        document.propagateSchemaObject(uri, *origin, true);
        return;
    }
    // Both results are taken before the origin is touched, because they choose first what to send
    // and then what to update. If the value alone changed, just the dat part goes out; if both
    // changed, one message carries the whole data point.
    const bool datDiffers = !origin->getDat().equals(now.getDat());
    const bool cfgDiffers = !origin->getCfg().equals(now.getCfg());
    if (datDiffers && cfgDiffers) {
        document.propagateSchemaObject(uri, now, true);
    } else if (datDiffers) {
        document.propagateSchemaObject(DocumentImpl::child(uri, UriUtils::str_dat), now.getDat(), true);
    } else if (cfgDiffers) {
        document.propagateSchemaObject(DocumentImpl::child(uri, UriUtils::str_cfg), now.getCfg(), true);
    }
    // The configuration's kind (data point or property) follows on assign.
    if (cfgDiffers)
        origin->assign(now);
    else if (datDiffers)
        origin->setDat(now.getDat());
    // From here on the host has the cfg the data point holds.
    origin->shareCfgOf(now);
}

// ---------------------------------------------------------------- connection type

void DeviceImpl::completeConnectionType(schema::fragment::forward::Target& target)
{
    typedef schema::fragment::forward::target::Complex Complex;
    typedef schema::fragment::Connection Connection;
    auto* complex = dynamic_cast<Complex*>(&target);
    // Other kinds of target, those not propagated by the driver and those without a connection
    // stay untouched.
    if (!complex || complex->getPropagate() != Complex::P_DRIVER || !complex->getConnection()) return;
    Connection& connection = *complex->getConnection();
    const std::string& type = connection.getType();
    // A specific type is kept. That includes one completed earlier, which already has its suffix,
    // so a second call changes nothing.
    if (!type.empty() && type != Connection::sType_default) return;
    Driver* driver = _device.getDriver();
    // With driver type "abc" the result is the default type followed by "/abc". Without a driver
    // the plain default is set, which a later call can still complete.
    if (driver)
        connection.setType(Connection::sType_default + "/" + driver->getDriverType());
    else
        connection.setType(Connection::sType_default);
}

} // namespace driver
} // namespace kest
