#pragma once

#include "platform/lonstack/ip852/LtIpPktHeader.h"

#include <memory>
#include <vector>

namespace lonstack {

// Packet types of IP-852 and of this project's vendor packets.
enum LtIpPktType : int {
    LT_IP_DATA = 1,
    LT_IP_DEV_REGISTER = 3,
    LT_IP_CHAN_MEMBERS = 4,
    LT_IP_SEND_LIST = 6,
    LT_IP_RESPONSE = 7,
    LT_IP_CHAN_ROUTING = 8,
    LT_IP_REQ_STATISTICS = 96,
    LT_IP_REQ_DEV_CONFIG = 99,
    LT_IP_REQ_CHAN_MEMBERS = 100,
    LT_IP_REQ_SEND_LIST = 102,
    LT_IP_REQ_CHAN_ROUTING = 104,
    LT_IP_STATISTICS = 112,
    LT_IP_DEV_CONFIGURE = 113,
    LT_IP_SEGMENT = 127,
    LT_IP_TIME_SYNCH_REQ = 241,
    LT_IP_TIME_SYNCH_RESP = 242,
    LT_IP_VND_CONFIG = 243,
    LT_IP_VND_CONFIG_REQ = 244,
    LT_IP_VND_CONTROL = 245,
    LT_IP_VND_VERSION = 246,
    LT_IP_VND_VERSION_REQ = 247,
    LT_IP_VND_MODE = 248,
    LT_IP_VND_MODE_REQ = 249,
    LT_IP_VND_DEVICE_ID = 250,
    LT_IP_VND_DEVICE_ID_REQ = 251,
};

// A whole packet: the header and a body. This base keeps the body as opaque
// bytes (send lists, their requests and types it does not know); the derived
// classes read and write their fields. Every parser checks every length and
// count against the bytes it is given, and bytes past the header's packet size
// (a digest) are not read.
class LtIpPktBase : public LtIpPktHeader {
public:
    explicit LtIpPktBase(int type = 0);

    // The class for a received type: the vendor form of 104 with vendor code 1,
    // an opaque packet for types without a class.
    static std::unique_ptr<LtIpPktBase> create(int type, int vendorCode);

    bool parse(const byte* data, int length) override;
    int size() const override;
    int build(byte* out, int capacity) const override;
    void dump(std::string& out) const override;

    // Layouts this project chose where IP-852 has none; dumps mark them.
    virtual bool isProjectLayout() const { return false; }

    const std::vector<byte>& getBody() const { return _body; }
    void setBody(const byte* data, int length);

protected:
    virtual bool parseBody(ByteReader& in);
    virtual int bodySize() const;
    virtual void buildBody(ByteWriter& w) const;
    virtual void dumpBody(std::string& out) const;

private:
    std::vector<byte> _body;
};

// A packet whose body starts with a date time in seconds since 1900.
class LtIpDatedPkt : public LtIpPktBase {
public:
    explicit LtIpDatedPkt(int type) : LtIpPktBase(type), _dateTime(0) {}

    uint32_t dateTime() const { return _dateTime; }
    void setDateTime(uint32_t dateTime) { _dateTime = dateTime; }

protected:
    bool parseBody(ByteReader& in) override;
    int bodySize() const override { return 4 + fieldsSize(); }
    void buildBody(ByteWriter& w) const override;
    void dumpBody(std::string& out) const override;

    // The fields after the date time.
    virtual bool parseFields(ByteReader& in) = 0;
    virtual int fieldsSize() const = 0;
    virtual void buildFields(ByteWriter& w) const = 0;
    virtual void dumpFields(std::string& out) const = 0;

private:
    uint32_t _dateTime;
};

} // namespace lonstack
