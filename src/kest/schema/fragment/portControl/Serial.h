#pragma once

#include "kest/schema/fragment/PortControl.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace portControl {

// The settings of a serial line. Each setting is optional; a member that is
// absent or null on read leaves its setting as it was.
class KEST_API Serial : public PortControl {
public:
    enum E_Mode : int32_t {
        M_Ascii = 0,
        M_Binary = 1,
    };
    enum E_Parity : int32_t {
        P_None = 0,
        P_Odd = 1,
        P_Even = 2,
    };
    enum E_Flow : int32_t {
        F_None = 0,
        F_RtsCts = 1,
        F_XonXoff = 2,
    };

    static const std::string str_baudrate;
    static const std::string str_parity;
    static const std::string str_stop;
    static const std::string str_flow;
    static const std::string str_ascii;
    static const std::string str_binary;
    static const std::string str_none;
    static const std::string str_odd;
    static const std::string str_even;
    static const std::string str_rtscts;
    static const std::string str_xonxoff;

    // Exact texts; any other text gives 0.
    static E_Mode toMode(const std::string& text);
    static E_Parity toParity(const std::string& text);
    static E_Flow toFlow(const std::string& text);
    // The empty text for a value outside the enumeration.
    static const std::string& toString(E_Mode mode);
    static const std::string& toString(E_Parity parity);
    static const std::string& toString(E_Flow flow);

    Serial();
    KEST_JSON_SCHEMA_COPY(Serial)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    // Only from a Serial: the six settings; the own type text stays.
    Serial& assign(const base::JsonSchema& other) override;
    // Only a Serial: the six settings with their presence; not the type text.
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    E_Mode getMode() const { return _mode.get(); }
    bool hasMode() const { return _mode.has(); }
    void setMode(E_Mode mode) { _mode.set(mode); }
    void clearMode() { _mode.clear(); }

    uint32_t getBaudrate() const { return _baudrate.get(); }
    bool hasBaudrate() const { return _baudrate.has(); }
    void setBaudrate(uint32_t baudrate) { _baudrate.set(baudrate); }
    void clearBaudrate() { _baudrate.clear(); }

    uint32_t getLength() const { return _length.get(); }
    bool hasLength() const { return _length.has(); }
    void setLength(uint32_t length) { _length.set(length); }
    void clearLength() { _length.clear(); }

    E_Parity getParity() const { return _parity.get(); }
    bool hasParity() const { return _parity.has(); }
    void setParity(E_Parity parity) { _parity.set(parity); }
    void clearParity() { _parity.clear(); }

    uint32_t getStop() const { return _stop.get(); }
    bool hasStop() const { return _stop.has(); }
    void setStop(uint32_t stop) { _stop.set(stop); }
    void clearStop() { _stop.clear(); }

    E_Flow getFlow() const { return _flow.get(); }
    bool hasFlow() const { return _flow.has(); }
    void setFlow(E_Flow flow) { _flow.set(flow); }
    void clearFlow() { _flow.clear(); }

private:
    base::Opt<E_Mode> _mode;
    base::Opt<uint32_t> _baudrate;
    base::Opt<uint32_t> _length;
    base::Opt<E_Parity> _parity;
    base::Opt<uint32_t> _stop;
    base::Opt<E_Flow> _flow;
};

} // namespace portControl
} // namespace fragment
} // namespace schema
} // namespace kest
