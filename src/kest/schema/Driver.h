#pragma once

#include "kest/schema/Object.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// The document by which a driver presents itself to the host: the host it
// belongs to (meta), its operating mode and the bus hardware it requires.
class KEST_API Driver : public Object {
public:
    enum E_Mode : int32_t {
        M_Master = 1,
        M_Slave = 2,
        M_MasterSlave = 3,
    };
    // Also the meaning of a device meta's "hardwareType" text.
    enum E_HardwareType : int32_t {
        HW_Unknown = 0,
        HW_Device = 1,
        HW_Ethernet = 2,
        HW_Backbone = 3,
        HW_RS232 = 4,
        HW_RS485 = 5,
        HW_EVDO = 6,
        HW_WiFi = 7,
        HW_FTT = 8,
        HW_PLA = 9,
        HW_PLC = 10,
        HW_TP_XF78 = 11,
        HW_TP_XF1250 = 12,
        HW_TP_RS485 = 13,
        HW_RF10 = 14,
    };

    static const std::string str_requiredHardware;
    static const std::string str_master;
    static const std::string str_slave;
    static const std::string str_masterSlave;

    // "master" and "slave"; every other text is masterSlave.
    static E_Mode toMode(const std::string& text);
    // The empty text for a value outside the enumeration.
    static const std::string& toString(E_Mode mode);
    // Exact texts ("RS-485", "TP-XF78", ...); every other text is Unknown.
    static E_HardwareType toHardwareType(const std::string& text);
    // The empty text for a value outside the enumeration.
    static const std::string& toString(E_HardwareType type);

    // The driver meta adds the host it belongs to. Its users read and write
    // the field directly.
    class KEST_API Meta : public Object::Meta {
    public:
        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        // A meta without a host leaves this host in place (so clear keeps it).
        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // A "host" that is not a string (nor null) fails without a fault text.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        base::Owned<std::string> _host;
    };

    Driver();
    KEST_SCHEMA_DOCUMENT(Driver)
    KEST_SCHEMA_MEMBERS(Object)

    Driver& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Fails only through the meta; a missing "requiredHardware" is a warning.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    E_Mode getMode() const { return _mode.get(); }
    void setMode(E_Mode mode) { _mode.set(mode); }
    bool hasMode() const { return _mode.has(); }
    void clearMode() { _mode.clear(); }

    E_HardwareType getRequiredHardware() const { return _requiredHardware; }
    void setHardwareType(E_HardwareType type) { _requiredHardware = type; }

private:
    base::Opt<E_Mode> _mode;
    E_HardwareType _requiredHardware;
};

} // namespace schema
} // namespace kest
