/*
 * Models a field device as a document with two parts: a nested meta class for identity, bus and
 * connection settings, and an owned map of function blocks. Settings are held as plain values that
 * always count as present, as values with a presence flag, or as owned objects reached by pointer.
 * The has methods tell an absent value from a stored one. The map is optional too: the non-const
 * accessor creates it on demand, while the const one falls back to a shared empty map.
 */
#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/schema/Object.h"
#include "kest/schema/fragment/Credentials.h"
#include "kest/schema/fragment/DeviceAddress.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/TcpIpSetup.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// One field device as the host sees it: identity and bus settings in the meta
// part, its function blocks (with their data points) in "fb".
class KEST_API Device : public Object {
public:
    // Named here so that the accessors, the shared empty map and the owned field below agree on
    // one type.
    typedef base::TJsonMap<fragment::DeviceFb> FbMap;

    // The settings of one device. Pointers from the getters stay owned by the meta, and the
    // setters check no ranges or texts. Optional values need a look at their has method first;
    // handle, program id, unique id and byte order can be read at once.
    class KEST_API Meta : public Object::Meta {
    public:
        // Numbered from 1, so 0 is neither order and toString() gives the empty text for it.
        // Documents carry "big" or "little" and not the number.
        enum E_Endian : int32_t {
            EN_Big = 1,
            EN_Little = 2,
        };
        // The baud rate; -1 for the interface's default speed.
        enum E_InterfaceSpeed : int32_t {
            // Negative, so it cannot collide with a real rate. In JSON it is the text "default".
            IS_Default = -1,
            IS_300 = 300,
            IS_600 = 600,
            IS_1200 = 1200,
            IS_2400 = 2400,
            IS_4800 = 4800,
            IS_9600 = 9600,
            IS_19200 = 19200,
            IS_38400 = 38400,
        };

        // Only the keys that SchemaKeys does not supply are declared here. The last two are the
        // values of the byte order and not keys.
        static const std::string str_interfaceSpeed;
        static const std::string str_serialNumber;
        static const std::string str_replacementId;
        static const std::string str_modelName;
        static const std::string str_location;
        static const std::string str_endian;
        static const std::string str_maxDynamicFb;
        static const std::string str_maxDynamicDp;
        static const std::string str_big;
        static const std::string str_little;

        // "big" is big; every other text is little.
        static E_Endian toEndian(const std::string& text);
        // The empty text for a value outside the enumeration.
        static const std::string& toString(E_Endian endian);
        // Exact texts ("default", "300", ...); every other text is the default.
        static E_InterfaceSpeed toInterfaceSpeed(const std::string& text);
        // The empty text for a value outside the enumeration.
        static const std::string& toString(E_InterfaceSpeed speed);

        // Starts with the handle at -1, the byte order big, and both ids empty. Enabled and
        // interface speed hold true and IS_Default but count as absent until set.
        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        // A meta without credentials leaves this one's in place (so clear
        // keeps them); address and TCP/IP setup follow the other's.
        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Lenient on every kind; fails only through address, credentials and
        // TCP/IP setup. maxDynamicFb and maxDynamicDp are kept when absent.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        // The stored value: true on a default meta although absent.
        bool getEnabled() const { return _enabled.get(); }
        // Marks the value as present even when it equals the initial true, so hasEnabled() changes
        // although getEnabled() does not.
        void setEnabled(bool enabled) { _enabled.set(enabled); }
        bool hasEnabled() const { return _enabled.has(); }
        void clearEnabled() { _enabled.clear(); }

        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }
        // Restores the constructor's -1; callers detect an unassigned handle by that value.
        void clearHandle() { _handle = -1; }
        // Constant, since the handle has no absent state, not even when it is -1.
        bool hasHandle() const { return true; }

        // Points to the text owned by this meta and is to be used only while hasDriver() is true.
        // The other getters that return a text by pointer follow the same rule.
        const std::string* getDriver() const { return _driver.get(); }
        void setDriver(const std::string& text) { _driver.set(text); }
        bool hasDriver() const { return _driver.has(); }
        void clearDriver() { _driver.clear(); }

        const std::string* getInterface() const { return _interface.get(); }
        void setInterface(const std::string& text) { _interface.set(text); }
        bool hasInterface() const { return _interface.has(); }
        void clearInterface() { _interface.clear(); }

        // A new meta returns IS_Default while hasInterfaceSpeed() is false. After
        // setInterfaceSpeed(IS_Default) the result is the same but the speed counts as present.
        E_InterfaceSpeed getInterfaceSpeed() const { return _interfaceSpeed.get(); }
        void setInterfaceSpeed(E_InterfaceSpeed speed) { _interfaceSpeed.set(speed); }
        bool hasInterfaceSpeed() const { return _interfaceSpeed.has(); }
        void clearInterfaceSpeed() { _interfaceSpeed.clear(); }

        // A text of the driver document's hardware types.
        const std::string* getHardwareType() const { return _hardwareType.get(); }
        void setHardwareType(const std::string& text) { _hardwareType.set(text); }
        bool hasHardwareType() const { return _hardwareType.has(); }
        void clearHardwareType() { _hardwareType.clear(); }

        const std::string* getHardwareSubType() const { return _hardwareSubType.get(); }
        void setHardwareSubType(const std::string& text) { _hardwareSubType.set(text); }
        bool hasHardwareSubType() const { return _hardwareSubType.has(); }
        void clearHardwareSubType() { _hardwareSubType.clear(); }

        const std::string* getHardwareId() const { return _hardwareId.get(); }
        void setHardwareId(const std::string& text) { _hardwareId.set(text); }
        bool hasHardwareId() const { return _hardwareId.has(); }
        void clearHardwareId() { _hardwareId.clear(); }

        // Returned by reference, as this text always exists; an unset program id is the empty
        // text.
        const std::string& getProgramId() const { return _programId; }
        void setProgramId(const std::string& text) { _programId = text; }
        void clearProgramId() { _programId.clear(); }
        // True even for an empty text, so test getProgramId().empty() to learn whether an id was
        // given.
        bool hasProgramId() const { return true; }

        // Follows the program id and not the optional texts: it is empty when unset and is not
        // reached by pointer.
        const std::string& getUniqueId() const { return _uniqueId; }
        void setUniqueId(const std::string& text) { _uniqueId = text; }
        void clearUniqueId() { _uniqueId.clear(); }
        // True for an empty id as well, so it does not show that the device has been identified.
        bool hasUniqueId() const { return true; }

        const std::string* getReplacementId() const { return _replacementId.get(); }
        void setReplacementId(const std::string& text) { _replacementId.set(text); }
        bool hasReplacementId() const { return _replacementId.has(); }
        void clearReplacementId() { _replacementId.clear(); }

        const std::string* getSerialNumber() const { return _serialNumber.get(); }
        void setSerialNumber(const std::string& text) { _serialNumber.set(text); }
        bool hasSerialNumber() const { return _serialNumber.has(); }
        void clearSerialNumber() { _serialNumber.clear(); }

        const std::string* getModelName() const { return _modelName.get(); }
        void setModelName(const std::string& text) { _modelName.set(text); }
        bool hasModelName() const { return _modelName.has(); }
        void clearModelName() { _modelName.clear(); }

        const std::string* getLocation() const { return _location.get(); }
        void setLocation(const std::string& text) { _location.set(text); }
        bool hasLocation() const { return _location.has(); }
        void clearLocation() { _location.clear(); }

        E_Endian getEndian() const { return _endian; }
        void setEndian(E_Endian endian) { _endian = endian; }
        // Back to big, the constructor's value, and not to little, which toEndian() gives for an
        // unknown text.
        void clearEndian() { _endian = EN_Big; }
        bool hasEndian() const { return true; }

        // Can be edited in place. The pointer is dead once setAddress() has put another address in
        // its place.
        fragment::DeviceAddress* getAddress() { return _address.get(); }
        const fragment::DeviceAddress* getAddress() const { return _address.get(); }
        // Takes ownership; the previous address is deleted.
        void setAddress(fragment::DeviceAddress* address) { _address.reset(address); }
        // An address has no clear method; setAddress(nullptr) deletes the one held and leaves this
        // false.
        bool hasAddress() const { return _address.has(); }

        // Changes made through the pointer act on the credentials held here; it must not outlive
        // clearCredentials() or the setter that takes a pointer.
        fragment::Credentials* getCredentials() { return _credentials.get(); }
        const fragment::Credentials* getCredentials() const { return _credentials.get(); }
        // Assigned into the existing credentials, or copied.
        void setCredentials(const fragment::Credentials& credentials) { _credentials.set(credentials); }
        // Takes ownership; the previous credentials are deleted.
        void setCredentials(fragment::Credentials* credentials) { _credentials.reset(credentials); }
        bool hasCredentials() const { return _credentials.has(); }
        // The explicit way to remove credentials, needed because assigning a meta without them
        // keeps those held.
        void clearCredentials() { _credentials.clear(); }

        // The setup has no setter: it arrives when a document is read or a meta is assigned, and
        // can then be edited through this pointer.
        fragment::TcpIpSetup* getTcpIp() { return _tcpIp.get(); }
        const fragment::TcpIpSetup* getTcpIp() const { return _tcpIp.get(); }
        bool hasTcpIp() const { return _tcpIp.has(); }

        int32_t getMaxDynamicFb() const { return _maxDynamicFb.get(); }
        void setMaxDynamicFb(int32_t value) { _maxDynamicFb.set(value); }
        bool hasMaxDynamicFb() const { return _maxDynamicFb.has(); }
        // Call this before reading when an old limit must not survive, as a document without the
        // key leaves it in place.
        void clearMaxDynamicFb() { _maxDynamicFb.clear(); }

        int32_t getMaxDynamicDp() const { return _maxDynamicDp.get(); }
        void setMaxDynamicDp(int32_t value) { _maxDynamicDp.set(value); }
        bool hasMaxDynamicDp() const { return _maxDynamicDp.has(); }
        // Like the function block limit, this one outlives a read without its key unless it is
        // cleared first.
        void clearMaxDynamicDp() { _maxDynamicDp.clear(); }

    private:
        // Value and flag are separate, which lets a new meta answer true and still report the
        // setting as absent.
        base::Opt<bool> _enabled;
        // A field added to this group needs its entry in Meta::members() in Device.cpp as well,
        // where keys and fields are paired.
        int32_t _handle;
        base::Owned<std::string> _driver;
        base::Owned<std::string> _interface;
        base::Opt<E_InterfaceSpeed> _interfaceSpeed;
        base::Owned<std::string> _hardwareType;
        base::Owned<std::string> _hardwareSubType;
        base::Owned<std::string> _hardwareId;
        // This text and the next are plain strings, so absent and empty are the same state for
        // them.
        std::string _programId;
        std::string _uniqueId;
        base::Owned<std::string> _replacementId;
        base::Owned<std::string> _serialNumber;
        base::Owned<std::string> _modelName;
        base::Owned<std::string> _location;
        E_Endian _endian;
        // Held by pointer because the concrete address class is chosen while reading.
        base::Owned<fragment::DeviceAddress> _address;
        base::Owned<fragment::Credentials> _credentials;
        base::Owned<fragment::TcpIpSetup> _tcpIp;
        base::Opt<int32_t> _maxDynamicFb;
        base::Opt<int32_t> _maxDynamicDp;
    };

    // Gives the base a Device::Meta, so the meta part carries the settings above. No function
    // block map is created yet.
    Device();
    KEST_SCHEMA_DOCUMENT(Device)
    KEST_SCHEMA_MEMBERS(Object)

    Device& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // The map, created empty when there is none.
    FbMap& getFb() { return _fb.ensure(); }
    // The map, or one shared empty map when there is none (nothing is created).
    const FbMap& getFb() const { return _fb ? *_fb : emptyFb; }
    // Becomes true once the non-const getFb() has been called, even if no block was added. Code
    // that only looks should go through a const Device.
    bool hasFb() const { return _fb.has(); }
    // Makes an empty map present; a map already held stays with its function blocks.
    void addFb() { _fb.ensure(); }
    // Deletes the map with its function blocks, so references taken from getFb() end here. The
    // const getFb() then returns the shared empty map.
    void clearFb() { _fb.clear(); }
    // Assigned into the existing map, or copied.
    void setFb(const FbMap& fb) { _fb.set(fb); }

private:
    // Static, so the reference returned by the const getFb() does not depend on the life of a
    // particular device.
    static const FbMap emptyFb;

    // Optional, so that a device without a map can be told from one whose map is empty.
    base::Owned<FbMap> _fb;
};

} // namespace schema
} // namespace kest
