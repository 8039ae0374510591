#pragma once

#include "kest/driver/Dp.h"
#include "kest/schema/fragment/dp/Cfg.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace base {
class Buffer;
}
namespace json {
class Value;
}
namespace nvdefs {
class TypeId;
}
namespace schema {
namespace fragment {
class DeviceDp;
namespace dp {
namespace cfg {
class DriverCpCfg;
}
}
}
}
namespace lon_driver {

struct BindingInfo;
class DpCfgMessage;
class DriverDevice;
class HostDevice;

// The live data point of a LON device: a network variable, a configuration property or a
// part of a configuration file.
class DriverDp : public driver::Dp {
public:
    static const std::string str_lonValueTypePrefix; // "/~/type/value/LON/"
    static const std::string str_routerTableFbType;  // "/~/type/fb/LON/routerTableConfig"

    DriverDp();
    ~DriverDp() override;

    // Null when the data point's device is no LON device.
    DriverDevice* getDriverDevice() const;

    // --- address ---
    // The integer "address" (a network variable's selector); -1 when it is not an integer.
    int32_t getNvIndex() const;
    // The address is a bound selector (0 to 0x2FFF).
    bool hasStaticNvIndex() const;
    // A configuration property that lives in a file: its "address" names the file and offset.
    bool isFileCp() const;
    // "fileIndex" and "fileOffset" of an object "address"; -1 when missing or not integers.
    int32_t getFileIndex() const;
    int32_t getFileOffset() const;
    // The configured "length", -1 without configuration.
    int32_t getLength() const;

    // --- flags of a configuration property (false for a network variable) ---
    bool isConstantCp() const;
    bool isDisableFbCp() const;
    bool isOfflineDeviceCp() const;
    bool requiresReset() const;
    bool isDynamicNv() const;
    bool isStaticNv() const;
    // "dynamicType" 1 (static) or 2 (dynamic); nothing for a configuration property.
    void setDynamicType(bool isStatic);
    // False for the data points of a local remote network interface.
    bool isHandledOnBus() const;

    // --- values ---
    // The raw bytes as the data point's value: a buffer, or the set bits of a router table.
    void bufferToJson(const base::Buffer& raw, json::Value& out) const;
    // False (nothing written) for a value the data point cannot take.
    bool convertToRaw(const json::Value& value, base::Buffer& out) const;

    // --- file transfer: false when a write is already pending (read) ---
    bool requestFileRead();
    bool requestFileWrite();

    // --- bindings ---
    // The binding towards the destination as the source's forward connection: a target with
    // "propagate" "driver" and what the devices' tables say of it.
    void SetForward(const driver::Dp& destination, const BindingInfo& info);
    // A plain target (JSON true) for a destination the binding does not reach.
    void SetForward(const driver::Dp& destination);

    // --- type ---
    // True when a new type was applied to the related variable.
    bool updateValueType(bool force);
    int32_t getValueTypeUpdates() const { return _valueTypeUpdates; }
    // Label, value type and length from the stack's report of the variable.
    void setTypeByIndex(const DpCfgMessage& report);

    // --- life cycle, type road and dynamic variables ---
    // Handle and selector first; an update rebinds, a deletion takes the binding apart.
    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;
    // The framework's handling, then the related variable follows a changed type property.
    void afterUpdateDat(bool writeToBus) override;
    // The network's management mode "offnet".
    bool isOffnet() const override;
    // The mode "maintenance", or a device not ready for data-point traffic.
    bool isMaintenance() const override;
    // Handle, direction and bindings carried over from the configuration being replaced.
    void inheritProperties(const schema::fragment::DeviceDp& previous) override;
    // The data point of this block named by a type property's "relatesTo"; null otherwise.
    driver::Dp* getRelatedDp() const;
    // "valueType" and "length" of the type (unless unforced and already set), and the
    // variable of an internal device adjusted to it.
    void setNewType(const nvdefs::TypeId& type, bool force);
    // The variable on the internal device that runs this data point's device.
    void createDynamicNv();
    void deleteDynamicNv(int32_t nvIndex);
    void updateDynamicNvLength();
    // The internal device that runs the data point's device; null for a field device.
    HostDevice* getHostDevice() const;

    // ---- selector, handle and binding (DriverDpBinding.cpp) ----
    typedef schema::fragment::dp::Cfg::ForwardMap ForwardMap;

    // Index of the own device's address entry the binding uses; -1 none.
    int32_t getAddressIndex() const { return _addressIndex; }
    void setAddressIndex(int32_t index) { _addressIndex = index; }
    // 0 acknowledged, 1 repeated, 2 unacknowledged; -1 not bound.
    int32_t getServiceType() const { return _serviceType; }
    void setServiceType(int32_t service) { _serviceType = service; }

    // A data point without handle takes the device's lowest free one (a file CP keeps none).
    void assignHandle();
    // The handle goes back to the device's range.
    void releaseHandle();
    // Keeps a selector of 0 to 0x3FFF; anything else becomes the unbound one.
    void ensureSelector();
    // 0x3FFF less the handle (0x3FFF without).
    int32_t unboundSelector() const;
    void setSelector(int32_t selector);
    // True when the selector changed.
    bool updateSelector(int32_t selector);
    // Back to the unbound selector, the address entry given up; true when it changed.
    bool resetSelector();

    // Rebuilds the binding from the forward targets; false.
    bool updateBinding();
    // The address entry that reaches the targets; -1 without one.
    int32_t addAddressEntry(bool& isGroup);
    // Takes the binding apart (previous: the forward configuration it was built from).
    void resetBinding(const ForwardMap* previous);
    // Resets the binding when a previous target is no longer listed.
    void resetOldBindings(const ForwardMap* previous, const ForwardMap* current);

    // --- the forward targets of "/dat/value" ---
    bool isCompatibleTarget(const DriverDp& target) const;
    // The first compatible target's bound selector; 16384 without.
    int32_t findTargetSelector() const;
    // Compatible targets on addressed devices, counted by device resource id.
    std::map<int64_t, int32_t> getTargetDevices() const;
    int32_t countTargetDps() const;
    // The compatible targets on addressed devices (of that device only unless -1).
    std::vector<DriverDp*> getAddressedTargets(int64_t deviceId) const;
    // The member of this source's connection towards the target; null without.
    const json::Value* getTargetConnectionValue(const DriverDp& target, const std::string& member) const;
    // The same in the given forward configuration.
    static const json::Value* connectionValue(const ForwardMap& forward, const DriverDp& target,
                                              const std::string& member);
    // The data points the forward list names, in its order (null where a URI names none).
    std::vector<DriverDp*> forwardTargets(const ForwardMap& forward) const;

    // The selector of an alias pair already made towards the target (one on this source's
    // device for its handle, one on the target's device for the target's); -1 without.
    int32_t aliasPairWith(const DriverDp& target) const;
    // The sources whose compatible targets on addressed devices include this data point.
    std::vector<DriverDp*> sourcesBoundToThis() const;

private:
    // The value of the raw bytes, as a read would give it, for a data point without one.
    void setInitialValue(const base::Buffer& raw);
    // The LON type of the value type, read once for each value type the data point has.
    const nvdefs::TypeId& lonType() const;
    mutable std::string _lonTypeOf;
    mutable std::unique_ptr<nvdefs::TypeId> _lonType;
    int32_t _addressIndex = -1;
    int32_t _serviceType = -1;
    // Being deleted: it reaches no target any more.
    bool _leaving = false;

    // The configuration property's configuration, null for a network variable.
    const schema::fragment::dp::cfg::DriverCpCfg* cpCfg() const;

    void logForward() const;

    int32_t _valueTypeUpdates = 0;
};

} // namespace lon_driver
} // namespace kest
