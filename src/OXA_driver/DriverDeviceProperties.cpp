/*
 * Reads and writes a device's values in two places: keyed members of its address, and the meta of
 * its configuration. Readers answer a missing value with a default, such as -1, an empty text or
 * an all-zero Neuron ID, and callers use these to decide what still has to be filled in. Writers
 * return nothing and silently do nothing when the target cannot be had, so a caller that depends
 * on a write has to read it back. Router mode and side are stored as texts, converted by
 * DriverUtil.
 */
#include "OXA_driver/DriverDeviceProperties.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/driver/Device.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"

#include <charconv>

namespace kest {
namespace lon_driver {

// These strings are constructed during dynamic initialization, so static initializers in other
// source files must not depend on them.
const std::string DriverDeviceProperties::str_routerSide = "routerSide";
// Near and Far are values, not keys. getRouterSide compares them exactly, including case, so the
// texts setRouterSide gets from DriverUtil have to match them.
const std::string DriverDeviceProperties::str_near = "Near";
const std::string DriverDeviceProperties::str_far = "Far";
const std::string DriverDeviceProperties::str_ipPort = "ipPort";
const std::string DriverDeviceProperties::str_channelId = "channelId";
const std::string DriverDeviceProperties::str_routerMode = "routerMode";
const std::string DriverDeviceProperties::str_initialAuthenticationKey = "initialAuthenticationKey";
const std::string DriverDeviceProperties::str_firmwareVersion = "firmwareVersion";
const std::string DriverDeviceProperties::str_rxTransactions = "rxTransactions";
const std::string DriverDeviceProperties::str_rniPort = "rniPort";
const std::string DriverDeviceProperties::str_rniAuthKey = "rniAuthKey";
const std::string DriverDeviceProperties::str_ipAuthKey = "ipAuthKey";
const std::string DriverDeviceProperties::str_lsEnable = "lsEnable";
const std::string DriverDeviceProperties::str_lsPort = "lsPort";

namespace {

// Covers both a missing configuration and a configuration without meta, so callers test a single
// pointer.
const schema::Device::Meta* metaOf(const driver::Device& device)
{
    const schema::Device* cfg = device.getCfg();
    return cfg ? cfg->getMeta() : nullptr;
}

} // namespace

std::string DriverDeviceProperties::getAddressString(const std::string& key) const
{
    const json::Value* value = findAddressValue(key);
    return value && value->isString() ? value->asString() : std::string();
}

int32_t DriverDeviceProperties::getAddressInt(const std::string& key) const
{
    // A stored -1 cannot be told from a missing key by the result; hasAddressValue makes that
    // difference.
    const json::Value* value = findAddressValue(key);
    if (!value) return -1;
    if (value->isInteger() || value->isNumber()) return value->asInt32();
    if (!value->isString()) return 0;
    const std::string& text = value->asString();
    int32_t number = 0;
    const char* end = text.data() + text.size();
    // The whole text has to be a number: "1628" gives 1628, while "1628x", " 1628", an empty text
    // and a value too large for 32 bits all give 0.
    const auto read = std::from_chars(text.data(), end, number);
    return read.ec == std::errc() && read.ptr == end ? number : 0;
}

void DriverDeviceProperties::setAddressString(const std::string& key, const std::string& text)
{
    // Replaces the whole value, so the type may change as well: a port held as text becomes a
    // number once setAddressInt writes it.
    if (json::Value* slot = ensureAddressValue(key)) *slot = json::Value(text);
}

void DriverDeviceProperties::setAddressInt(const std::string& key, int32_t value)
{
    if (json::Value* slot = ensureAddressValue(key)) *slot = json::Value(value);
}

int32_t DriverDeviceProperties::getChannelId() const { return hasAddressValue(str_channelId) ? getAddressInt(str_channelId) : -1; }

int32_t DriverDeviceProperties::getRouterMode() const
{
    return DriverUtil::routerTypeFromString(getAddressString(str_routerMode));
}

// A mode without a text is dropped and the old entry stays. The 5 that getRouterMode returns for
// an unknown mode can thus be passed back without overwriting anything.
void DriverDeviceProperties::setRouterMode(int32_t mode)
{
    const std::string& text = DriverUtil::routerTypeToString(mode);
    if (!text.empty()) setAddressString(str_routerMode, text);
}

void DriverDeviceProperties::setRouterSide(int32_t side)
{
    const std::string& text = DriverUtil::routerSideToString(side);
    if (!text.empty()) setAddressString(str_routerSide, text);
}

DriverDeviceProperties::RouterSide DriverDeviceProperties::getRouterSide() const
{
    const std::string side = getAddressString(str_routerSide);
    if (side == str_near) return RS_Near;
    if (side == str_far) return RS_Far;
    return RS_None;
}

int32_t DriverDeviceProperties::getHandle() const
{
    const schema::Device::Meta* meta = metaOf(_device);
    return meta ? meta->getHandle() : -1;
}

// Without configuration the changeable meta is not even asked for. A meta of another type fails
// the cast and the handle is dropped without notice, which is why ensureNiIdentity reads it back.
void DriverDeviceProperties::setHandle(int32_t handle)
{
    if (!metaOf(_device)) return;
    auto* meta = dynamic_cast<schema::Device::Meta*>(_device.getMetaChangeable());
    if (meta) meta->setHandle(handle);
}

NeuronId DriverDeviceProperties::getUniqueId() const
{
    const schema::Device::Meta* meta = metaOf(_device);
    if (!meta) return NeuronId();
    // Every look-up by Neuron ID reads it from every device: the text is read again only
    // when it changed.
    const std::string& text = meta->getUniqueId();
    // Comparing the text makes the cache notice every change, whichever way the meta was written,
    // so no setter has to reset it. A text that is no Neuron ID is remembered too and not parsed
    // again on each call.
    if (text != _uniqueIdText) {
        _uniqueIdText = text;
        _uniqueId = NeuronId(text);
    }
    return _uniqueId;
}

bool DriverDeviceProperties::hasHandle() const
{
    const int32_t handle = getHandle();
    return handle != 0 && handle != -1;
}

void DriverDeviceProperties::setUniqueId(const NeuronId& id)
{
    if (!metaOf(_device)) return;
    if (auto* meta = dynamic_cast<schema::Device::Meta*>(_device.getMetaChangeable())) meta->setUniqueId(id.toString());
}

bool DriverDeviceProperties::hasReplacementId() const
{
    const schema::Device::Meta* meta = metaOf(_device);
    const std::string* text = meta ? meta->getReplacementId() : nullptr;
    return text && !text->empty();
}

// An absent replacement and the text "000000000000" both come back as an all-zero ID, so
// hasReplacementId has to be asked first to tell "nothing to do" from "unassign".
NeuronId DriverDeviceProperties::getReplacementId() const
{
    const schema::Device::Meta* meta = metaOf(_device);
    const std::string* text = meta ? meta->getReplacementId() : nullptr;
    return text && !text->empty() ? NeuronId(*text) : NeuronId();
}

void DriverDeviceProperties::clearReplacementId()
{
    if (!metaOf(_device)) return;
    if (auto* meta = dynamic_cast<schema::Device::Meta*>(_device.getMetaChangeable())) meta->clearReplacementId();
}

bool DriverDeviceProperties::getLsEnable() const
{
    const json::Value* value = findAddressValue(str_lsEnable);
    if (!value) return false;
    // Only the exact text "true" switches it on; "True" or "1" reads as off.
    if (value->isString()) return value->asString() == "true";
    return value->isBoolean() && value->asBool();
}

// An explicit lsEnable decides even when it is false and a port is present. Without it, an lsPort
// of 1629 means on, and a missing port or a stored -1 means off.
bool DriverDeviceProperties::isLsEnabled() const
{
    if (hasLsEnable()) return getLsEnable();
    return hasAddressValue(str_lsPort) && getLsPort() != -1;
}

// Only an explicit false disables a device.
bool DriverDeviceProperties::isEnabled() const
{
    const schema::Device::Meta* meta = metaOf(_device);
    return !meta || !meta->hasEnabled() || meta->getEnabled();
}

} // namespace lon_driver
} // namespace kest
