/*
 * Adds to the shared driver settings a persistence flag that is always there, six optional flags
 * and an optional text. An optional member keeps its presence apart from its value, so callers ask
 * the has function before they rely on the getter. The propagation and receive-time accessors are
 * not overridden, so calls to them reach the empty ones of DriverDpCfgBase: after
 * setMaxRcvTime(5.0f), hasMaxRcvTime() is still false and the getter gives 0.0. The JSON and
 * comparison functions declared here get their bodies from the member table in the source file.
 */
#pragma once

#include "kest/schema/fragment/dp/DriverDpCfgBase.h"

#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

// Configuration of a configuration property of a device ("/~/type/cpCfg").
// It is always persistent unless told otherwise and has no propagation timing.
class KEST_API DriverCpCfg : public DriverDpCfgBase {
public:
    DriverCpCfg();
    KEST_JSON_SCHEMA_COPY(DriverCpCfg)
    KEST_SCHEMA_MEMBERS(DriverDpCfgBase)

    // From a DriverDpCfg only the shared parts are taken.
    DriverCpCfg& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // Always present; clearing makes it true again.
    bool hasPersistent() const override { return true; }
    bool getPersistent() const override { return _persistent; }
    void setPersistent(bool persistent) override { _persistent = persistent; }
    void clearPersistent() override { _persistent = true; }

    bool getConstant() const { return _constant.get(); }
    // Setting false is not the same as clearing: the flag then counts as present with the value
    // false.
    void setConstant(bool value) { _constant.set(value); }
    bool hasConstant() const { return _constant.has(); }
    void clearConstant() { _constant.clear(); }

    bool getDeviceSpecific() const { return _deviceSpecific.get(); }
    void setDeviceSpecific(bool value) { _deviceSpecific.set(value); }
    bool hasDeviceSpecific() const { return _deviceSpecific.has(); }
    void clearDeviceSpecific() { _deviceSpecific.clear(); }

    bool getManufacturerOnly() const { return _manufacturerOnly.get(); }
    void setManufacturerOnly(bool value) { _manufacturerOnly.set(value); }
    bool hasManufacturerOnly() const { return _manufacturerOnly.has(); }
    void clearManufacturerOnly() { _manufacturerOnly.clear(); }

    bool getDisableFb() const { return _disableFb.get(); }
    void setDisableFb(bool value) { _disableFb.set(value); }
    bool hasDisableFb() const { return _disableFb.has(); }
    void clearDisableFb() { _disableFb.clear(); }

    bool getOfflineDevice() const { return _offlineDevice.get(); }
    void setOfflineDevice(bool value) { _offlineDevice.set(value); }
    bool hasOfflineDevice() const { return _offlineDevice.has(); }
    void clearOfflineDevice() { _offlineDevice.clear(); }

    bool getRequireReset() const { return _requireReset.get(); }
    void setRequireReset(bool value) { _requireReset.set(value); }
    bool hasRequireReset() const { return _requireReset.has(); }
    void clearRequireReset() { _requireReset.clear(); }

    // The text stays owned by this object; callers must not delete it or keep the pointer across a
    // later set or clear.
    const std::string* getRelatesTo() const { return _relatesTo.get(); }
    void setRelatesTo(const std::string& text) { _relatesTo.set(text); }
    bool hasRelatesTo() const { return _relatesTo.has(); }
    void clearRelatesTo() { _relatesTo.clear(); }

private:
    // A plain bool, not an Opt, because hasPersistent() has no absent state to report; DriverDpCfg
    // keeps the same setting as an optional.
    bool _persistent;
    base::Opt<bool> _constant;
    base::Opt<bool> _deviceSpecific;
    base::Opt<bool> _manufacturerOnly;
    base::Opt<bool> _disableFb;
    base::Opt<bool> _offlineDevice;
    base::Opt<bool> _requireReset;
    base::Owned<std::string> _relatesTo;
};

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
