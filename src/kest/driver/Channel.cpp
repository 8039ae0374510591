/*
 * Ties a channel document to the rest of the driver. REST calls and key upkeep are handed to
 * shared field helpers, with the keys refreshed before the base class handles a create or update.
 * The interface document is reached through a meta link and the driver's cache, and the timing
 * settings come from the meta. These getters look everything up on each call and keep no copy.
 */
#include "kest/driver/Channel.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/FieldKeys.h"
#include "kest/driver/FieldRest.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Iface.h"
#include "kest/util/SchemaUtil.h"

#include <limits>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

const std::string Channel::str_iface = "iface";
const std::string Channel::str_RS485 = "RS-485";

namespace {
const char* const sKind = "Channel";
const std::string sNoLabel = "No Label";

// A missing meta and a missing label both give the placeholder, so the log calls need no null
// checks.
std::string labelOf(const schema::Object::Meta* meta)
{
    const std::string* label = meta ? meta->getLabel() : nullptr;
    return LogText::excerpt(label ? *label : sNoLabel);
}
} // namespace

Channel::Channel() = default;
Channel::~Channel() = default;

void Channel::processRestGet(rest::RestRequest& request) { FieldRest::get(*this, request); }

void Channel::processRestPutFragment(rest::RestRequest& request)
{
    FieldRest::putFragment(*this, request, DT_Channel, sKind);
}

void Channel::processRestDeleteFragment(rest::RestRequest& request)
{
    FieldRest::deleteFragment(*this, request, sKind);
}

void Channel::keysUpdated() { FieldKeys::update(*this); }

void Channel::afterCreate()
{
    FieldKeys::update(*this);
    Document::afterCreate();
}

void Channel::afterUpdate()
{
    FieldKeys::update(*this);
    Document::afterUpdate();
}

// The devices refer back to their channel, so each one bound here is released before the object
// goes; otherwise getChannel would return a dangling pointer. All devices of the driver are
// searched, since the channel keeps no list of its own.
void Channel::beforeDelete()
{
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    if (debug) Logger::debug("[Channel::beforeDelete] channel: %s\n", labelOf(getMeta()).c_str());
    FieldKeys::remove(*this);
    if (Driver* driver = getDriver()) {
        for (auto& entry : driver->getDevices()) {
            Device* device = entry.second;
            if (device->getChannel() != this) continue;
            if (debug)
                Logger::debug("[Channel::beforeDelete] channel: %s, Dev: %s\n", labelOf(getMeta()).c_str(),
                              labelOf(device->getMeta()).c_str());
            device->setChannel(nullptr);
            device->setCfgChanged(true);
            device->setChannelLink(std::string());
        }
    }
    if (_networkInterface) _networkInterface = nullptr;
    Document::beforeDelete();
}

void Channel::handleDriverInited() { FieldRest::driverInited(*this, sKind); }

// The link text is the key into the related object cache. The dynamic_cast turns a cached object
// of another type into null, so callers need just one null check.
const schema::Iface* Channel::getIface() const
{
    const Driver* driver = getDriver();
    std::string link;
    if (!getCfg() || !getMeta() || !driver) return nullptr;
    if (!getLink(str_iface, link)) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[ChannelImpl::getIface] no iface found in meta/link\n");
        return nullptr;
    }
    auto it = driver->getRelatedObjectCache().find(link);
    return it == driver->getRelatedObjectCache().end() ? nullptr : dynamic_cast<const schema::Iface*>(it->second);
}

const schema::Iface* Channel::getIface(const std::string&) const { return getIface(); }

// Returns a copy, which stays valid when the interface document is replaced or dropped.
std::string Channel::getIfaceHardwarePath() const
{
    const schema::Iface* iface = getIface();
    const schema::Iface::Meta* meta = iface ? iface->getMeta() : nullptr;
    const std::string* path = meta ? meta->getHardwarePath() : nullptr;
    if (!path || util::SchemaUtil::isStatus(meta->getStatus(), Device::statusOffline, true)) return std::string();
    return *path;
}

std::string Channel::getIfaceHardwarePath(const std::string&) const { return getIfaceHardwarePath(); }

bool Channel::isRS485(const schema::Iface& iface)
{
    const schema::Iface::Meta* meta = iface.getMeta();
    // The presence check comes first, so an unset type gives false instead of being converted to
    // text.
    return meta && meta->hasHardwareType() && schema::Iface::Meta::toString(meta->getHardwareType()) == str_RS485;
}

// ---------------------------------------------------------------- timing settings

namespace {
const schema::Channel::Meta* metaOf(const schema::Channel* cfg) { return cfg ? cfg->getMeta() : nullptr; }
} // namespace

bool Channel::getOfflineDelay(double& seconds) const
{
    const schema::Channel::Meta* meta = metaOf(getCfg());
    // The negated comparison also rejects NaN, which a test for "0 or below" would let through. On
    // false the caller's variable keeps its value, so a default can be put there beforehand.
    if (!meta || !meta->hasOfflineDelay() || !(meta->getOfflineDelay() > 0.0)) return false;
    seconds = meta->getOfflineDelay();
    return true;
}

bool Channel::getMinOfflineTime(int32_t& seconds) const
{
    const schema::Channel::Meta* meta = metaOf(getCfg());
    if (!meta || !meta->hasMinOfflineTime() || meta->getMinOfflineTime() <= 0) return false;
    seconds = meta->getMinOfflineTime();
    return true;
}

bool Channel::getMaxAge_ms(int32_t& ms) const
{
    const schema::Channel::Meta* meta = metaOf(getCfg());
    if (!meta || !meta->hasMaxAge()) return false;
    // Widened before multiplying, because 3000000 seconds make 3000000000 ms, more than an int32_t
    // holds; the result is then clamped to 2147483647. An age of 90 gives 90000. Unlike the two
    // settings above, zero and negative values are passed on.
    const int64_t value = static_cast<int64_t>(meta->getMaxAge()) * 1000;
    ms = value > std::numeric_limits<int32_t>::max()   ? std::numeric_limits<int32_t>::max()
         : value < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                       : static_cast<int32_t>(value);
    return true;
}

} // namespace driver
} // namespace kest
