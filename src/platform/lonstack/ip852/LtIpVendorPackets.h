/*
 * Declares the vendor packets 243 to 251 as value holders that can parse, build and dump
 * themselves. They all derive from one base that sets the vendor code, and each concrete class
 * fixes its packet type in its constructor. Setters cut numbers to their width on the wire, so
 * what is stored can be built and parsed back unchanged. In each class parseFields, buildFields
 * and fieldsSize describe one layout and have to be changed together. The four small request and
 * control packets share a single implementation that asks the type whether a value byte is
 * present.
 */
#pragma once

#include "platform/lonstack/ip852/LtIpPktBase.h"

#include <string>

namespace lonstack {

// The vendor packets 243-251 carry vendor code 1; their layouts are this
// project's own. [D]
class LtIpVndPkt : public LtIpDatedPkt {
public:
    // Setting the vendor code here means no derived class can forget it.
    explicit LtIpVndPkt(int type) : LtIpDatedPkt(type) { setVendorCode(VENDOR_PROJECT); }
    bool isProjectLayout() const override { return true; }
};

// 243: performance settings and time zone.
class LtIpVndConfig : public LtIpVndPkt {
public:
    // Sizes both the member array and the run of flag bytes on the wire, so changing it changes
    // the packet layout.
    static constexpr int FLAG_COUNT = 4;
    // Width on the wire including the closing NUL, which leaves 127 characters for the text.
    static constexpr int TIME_ZONE_SIZE = 128;

    // Sets the numbers and flags to 0 and leaves the time zone empty.
    LtIpVndConfig();

    // Flags {value 1, value 3, value 5, authentication}.
    int getFlag(int index) const { return index >= 0 && index < FLAG_COUNT ? _flags[index] : 0; }
    // An index outside 0 to 3 is ignored, as getFlag answers 0 for it. The value keeps its low 8
    // bits, so 256 is stored as 0.
    void setFlag(int index, int value)
    {
        if (index >= 0 && index < FLAG_COUNT) _flags[index] = value & 0xFF;
    }
    uint32_t getAggregationTime() const { return _aggregation; }
    void setAggregationTime(uint32_t ms) { _aggregation = ms; }
    uint32_t getBandwidth() const { return _bandwidth; }
    void setBandwidth(uint32_t kbit) { _bandwidth = kbit; }
    uint32_t getEscrowTime() const { return _escrow; }
    void setEscrowTime(uint32_t ms) { _escrow = ms; }
    uint32_t getTosBits() const { return _tos; }
    void setTosBits(uint32_t bits) { _tos = bits; }
    // At most 127 characters; longer texts are cut.
    const std::string& getTimeZone() const { return _timeZone; }
    void setTimeZone(const std::string& text);
    int getFlag7() const { return _flag7; }
    void setFlag7(int value) { _flag7 = value & 0xFF; }
    int getMode() const { return _mode; }
    void setMode(int mode) { _mode = mode & 0xFF; }

protected:
    bool parseFields(ByteReader& in) override;
    // The 16 stands for four 32-bit values, the last 4 for flag 7, the mode and two zero bytes: 4
    // + 16 + 128 + 4 = 152.
    int fieldsSize() const override { return FLAG_COUNT + 16 + TIME_ZONE_SIZE + 4; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    // Held as int but within 0 to 255, the range of the one byte each takes on the wire.
    int _flags[FLAG_COUNT];
    uint32_t _aggregation, _bandwidth, _escrow, _tos;
    std::string _timeZone;
    int _flag7, _mode;
};

// 244 configuration request, 245 control, 247 version request and 249 mode
// request: the date time, and for 244 and 245 a value byte.
class LtIpVndRequest : public LtIpVndPkt {
public:
    explicit LtIpVndRequest(int type) : LtIpVndPkt(type), _value(0) {}

    int getValue() const { return _value; }
    // On types 247 and 249 the value is stored but neither built nor dumped.
    void setValue(int value) { _value = value & 0xFF; }

protected:
    // The one place that decides whether the value exists; parsing, building, size and dump all
    // ask it, which keeps them in agreement.
    bool hasValue() const { return getType() == LT_IP_VND_CONFIG_REQ || getType() == LT_IP_VND_CONTROL; }
    bool parseFields(ByteReader& in) override;
    // One value byte and three zero bytes, or nothing.
    int fieldsSize() const override { return hasValue() ? 4 : 0; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _value;
};

class LtIpVndConfigRequest : public LtIpVndRequest {
public:
    LtIpVndConfigRequest() : LtIpVndRequest(LT_IP_VND_CONFIG_REQ) {}
};

// Type 245; its code is the inherited value byte under another name.
class LtIpVndControl : public LtIpVndRequest {
public:
    static constexpr int CODE_REBOOT = 1;
    LtIpVndControl() : LtIpVndRequest(LT_IP_VND_CONTROL) {}
    int getCode() const { return getValue(); }
    // Goes through the 8-bit mask of setValue, so 257 would be stored as 1, which is CODE_REBOOT.
    void setCode(int code) { setValue(code); }
};

// Type 247, which has no fields after the date time.
class LtIpVndVersionRequest : public LtIpVndRequest {
public:
    LtIpVndVersionRequest() : LtIpVndRequest(LT_IP_VND_VERSION_REQ) {}
};

// Type 249, likewise without fields of its own.
class LtIpVndModeRequest : public LtIpVndRequest {
public:
    LtIpVndModeRequest() : LtIpVndRequest(LT_IP_VND_MODE_REQ) {}
};

// 246: product and firmware version.
class LtIpVndVersion : public LtIpVndPkt {
public:
    // The whole width is usable: a name of 16 characters is sent without a NUL.
    static constexpr int PRODUCT_SIZE = 16;

    LtIpVndVersion() : LtIpVndPkt(LT_IP_VND_VERSION), _major(0), _minor(0), _build(0), _supported(0) {}

    // At most 16 characters; longer texts are cut.
    const std::string& getProduct() const { return _product; }
    void setProduct(const std::string& product);
    int getMajor() const { return _major; }
    int getMinor() const { return _minor; }
    int getBuild() const { return _build; }
    // Each part keeps its low 16 bits, so 65536 becomes 0.
    void setVersion(int major, int minor, int build)
    {
        _major = major & 0xFFFF;
        _minor = minor & 0xFFFF;
        _build = build & 0xFFFF;
    }
    int getVersionSupported() const { return _supported; }
    void setVersionSupported(int mode) { _supported = mode & 0xFFFF; }

protected:
    bool parseFields(ByteReader& in) override;
    // The 8 covers four 16-bit numbers: major, minor, build and the supported version.
    int fieldsSize() const override { return PRODUCT_SIZE + 8; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    std::string _product;
    // Each stays within 0 to 65535, by the setters' masks or the 16-bit reads.
    int _major, _minor, _build, _supported;
};

// 248: mode, extended flag and NAT address.
class LtIpVndMode : public LtIpVndPkt {
public:
    LtIpVndMode() : LtIpVndPkt(LT_IP_VND_MODE), _mode(0), _extended(0), _natAddress(0) {}

    int getMode() const { return _mode; }
    void setMode(int mode) { _mode = mode & 0xFF; }
    int getExtendedFlag() const { return _extended; }
    void setExtendedFlag(int flag) { _extended = flag & 0xFF; }
    uint32_t getNatAddress() const { return _natAddress; }
    // Takes no mask because the wire field has the full 32 bits.
    void setNatAddress(uint32_t address) { _natAddress = address; }

protected:
    bool parseFields(ByteReader& in) override;
    // Mode and extended flag with 1 byte each, 2 zero bytes and the 4-byte address.
    int fieldsSize() const override { return 8; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _mode, _extended;
    uint32_t _natAddress;
};

// 250: the address, NAT address and port a device reports for itself.
class LtIpVndDeviceId : public LtIpVndPkt {
public:
    LtIpVndDeviceId() : LtIpVndPkt(LT_IP_VND_DEVICE_ID), _address(0), _natAddress(0), _port(0) {}

    uint32_t getIpAddress() const { return _address; }
    void setIpAddress(uint32_t address) { _address = address; }
    uint32_t getNatAddress() const { return _natAddress; }
    void setNatAddress(uint32_t address) { _natAddress = address; }
    int getIpPort() const { return _port; }
    // Cut to 16 bits: 65537 would become port 1.
    void setIpPort(int port) { _port = port & 0xFFFF; }

protected:
    bool parseFields(ByteReader& in) override;
    // Two 4-byte addresses, the 2-byte port and 2 zero bytes.
    int fieldsSize() const override { return 12; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    uint32_t _address, _natAddress;
    int _port;
};

// 251: the request for 250, with the sender's port.
class LtIpReqVndDeviceId : public LtIpVndPkt {
public:
    LtIpReqVndDeviceId() : LtIpVndPkt(LT_IP_VND_DEVICE_ID_REQ), _port(0) {}

    int getIpPort() const { return _port; }
    void setIpPort(int port) { _port = port & 0xFFFF; }

protected:
    bool parseFields(ByteReader& in) override;
    // The 2-byte port and 2 zero bytes.
    int fieldsSize() const override { return 4; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _port;
};

} // namespace lonstack
