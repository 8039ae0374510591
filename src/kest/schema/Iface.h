/*
 * Holds the description of one host interface and gives typed access to it. The document class is
 * a thin shell: its state sits in the nested meta, which its constructor creates. Within the meta,
 * the class is a plain value, while the other members can be absent and so come with has and clear
 * beside get and set. Texts and the USB identity are handed out as pointers into the meta, numbers
 * and enumerations as values.
 */
#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/schema/Object.h"
#include "kest/schema/fragment/IfaceUSB.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// One hardware interface of a host, a serial ("tty") or network ("net")
// device, with its paths, hardware type, identity and USB identity, all in
// the meta part.
class KEST_API Iface : public Object {
public:
    // Owns the texts and the USB object it hands out. Callers must not delete those pointers, nor
    // keep them across a set, clear, assign or fromJson, which may replace what they point to.
    class KEST_API Meta : public Object::Meta {
    public:
        enum E_Class : int32_t {
            C_Tty = 0,
            C_Net = 1,
        };
        // Starts with "Pending": not the numbering of the driver document.
        enum E_HardwareType : int32_t {
            // Also the fallback of both hardware-type conversions, so this value can stand for a
            // text that was not recognised.
            HW_Pending = 0,
            // Comes only from the exact text "Unknown"; it is not the fallback here, as it is in
            // the driver document.
            HW_Unknown = 1,
            HW_Device = 2,
            HW_Ethernet = 3,
            HW_Backbone = 4,
            HW_RS232 = 5,
            HW_RS485 = 6,
            HW_EVDO = 7,
            HW_WiFi = 8,
            HW_FTT = 9,
            HW_PLA = 10,
            HW_PLC = 11,
            HW_TP_XF78 = 12,
            HW_TP_XF1250 = 13,
            HW_TP_RS485 = 14,
            // The highest value. A further one would be 16 and needs its text appended at that
            // index in the table of Iface.cpp, or it converts to "Pending".
            HW_RF10 = 15,
        };

        static const std::string str_class;
        static const std::string str_devPath;
        static const std::string str_hardwarePath;
        static const std::string str_vendorId;
        static const std::string str_driverType;
        static const std::string str_tty;
        static const std::string str_net;

        // Any other text is "tty".
        static E_Class toClass(const std::string& text);
        // The empty text for a value outside the enumeration.
        static const std::string& toString(E_Class value);
        // Exact texts; any other text is "Pending".
        static E_HardwareType toHardwareType(const std::string& text);
        // "Pending" for a value outside the table.
        static const std::string& toString(E_HardwareType value);

        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        E_Class getClass() const { return _class; }
        // The value is not checked; one outside E_Class later converts to the empty text.
        void setClass(E_Class value) { _class = value; }

        const std::string* getDevPath() const { return _devPath.get(); }
        bool hasDevPath() const { return _devPath.has(); }
        void setDevPath(const std::string& text) { _devPath.set(text); }
        void clearDevPath() { _devPath.clear(); }

        const std::string* getHardwarePath() const { return _hardwarePath.get(); }
        bool hasHardwarePath() const { return _hardwarePath.has(); }
        void setHardwarePath(const std::string& text) { _hardwarePath.set(text); }
        void clearHardwarePath() { _hardwarePath.clear(); }

        // Ask hasHardwareType first: the bare enumeration value does not say whether a type was
        // ever set.
        E_HardwareType getHardwareType() const { return _hardwareType.get(); }
        bool hasHardwareType() const { return _hardwareType.has(); }
        void setHardwareType(E_HardwareType value) { _hardwareType.set(value); }
        // Removes the type altogether, which is not the same state as setting HW_Pending.
        void clearHardwareType() { _hardwareType.clear(); }

        const std::string* getHardwareSubType() const { return _hardwareSubType.get(); }
        bool hasHardwareSubType() const { return _hardwareSubType.has(); }
        void setHardwareSubType(const std::string& text) { _hardwareSubType.set(text); }
        void clearHardwareSubType() { _hardwareSubType.clear(); }

        // A number, unlike the serial, unique id and program id, which are texts. Use hasVendorId
        // to tell whether one is set.
        int32_t getVendorId() const { return _vendorId.get(); }
        bool hasVendorId() const { return _vendorId.has(); }
        void setVendorId(int32_t value) { _vendorId.set(value); }
        void clearVendorId() { _vendorId.clear(); }

        // Use hasSpeed to tell whether a speed is set; the setter does not check the range.
        int32_t getSpeed() const { return _speed.get(); }
        bool hasSpeed() const { return _speed.has(); }
        void setSpeed(int32_t value) { _speed.set(value); }
        void clearSpeed() { _speed.clear(); }

        const std::string* getSerial() const { return _serial.get(); }
        bool hasSerial() const { return _serial.has(); }
        void setSerial(const std::string& text) { _serial.set(text); }
        void clearSerial() { _serial.clear(); }

        const std::string* getUniqueId() const { return _uniqueId.get(); }
        bool hasUniqueId() const { return _uniqueId.has(); }
        void setUniqueId(const std::string& text) { _uniqueId.set(text); }
        void clearUniqueId() { _uniqueId.clear(); }

        const std::string* getProgramId() const { return _programId.get(); }
        bool hasProgramId() const { return _programId.has(); }
        void setProgramId(const std::string& text) { _programId.set(text); }
        void clearProgramId() { _programId.clear(); }

        const std::string* getDriverType() const { return _driverType.get(); }
        bool hasDriverType() const { return _driverType.has(); }
        void setDriverType(const std::string& text) { _driverType.set(text); }
        void clearDriverType() { _driverType.clear(); }

        // Lets a caller change the held identity in place; ownership stays with the meta.
        fragment::IfaceUSB* getUsb() { return _usb.get(); }
        const fragment::IfaceUSB* getUsb() const { return _usb.get(); }
        bool hasUsb() const { return _usb.has(); }
        // Takes ownership; the previous identity is deleted.
        void setUsb(fragment::IfaceUSB* usb) { _usb.reset(usb); }
        // Deletes the identity held, so pointers obtained earlier from getUsb dangle afterwards.
        void clearUsb() { _usb.clear(); }

        // Accepts any schema object but returns Meta&, so a chained call still sees the interface
        // members.
        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Members not given keep their state. Fails without a fault text on a
        // "programId" or "driverType" that is neither a text nor null.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    private:
        // The one field the constructor must initialise: a plain enumeration would otherwise start
        // with an indeterminate value.
        E_Class _class;
        base::Owned<std::string> _devPath;
        base::Owned<std::string> _hardwarePath;
        // Optional, so that "no type given" stays distinct from a type that was given and reads as
        // HW_Pending.
        base::Opt<E_HardwareType> _hardwareType;
        base::Owned<std::string> _hardwareSubType;
        // Presence is tracked apart from the number, so 0 can be held as an ordinary value.
        base::Opt<int32_t> _vendorId;
        base::Opt<int32_t> _speed;
        base::Owned<std::string> _serial;
        base::Owned<std::string> _uniqueId;
        base::Owned<std::string> _programId;
        base::Owned<std::string> _driverType;
        // Sole owner of the USB identity: an object passed to setUsb must not be deleted by the
        // caller or given to a second owner.
        base::Owned<fragment::IfaceUSB> _usb;
    };

    // Gives the base a new Iface::Meta, so a fresh interface is of class "tty".
    Iface();
    // Compares as any Object: the other's class is not checked.
    KEST_SCHEMA_PLAIN_DOCUMENT(Iface)
};

} // namespace schema
} // namespace kest
