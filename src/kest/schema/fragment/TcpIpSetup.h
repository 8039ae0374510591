#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonArray.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {

// The TCP/IP setup of a device: the link speed and the device's IP addresses.
// Members that are absent or null on read keep their values.
class KEST_API TcpIpSetup : public base::JsonSchema {
public:
    enum E_EthernetBandwidth : int32_t {
        EB_AUTO = 0,
        EB_10 = 1,
        EB_100 = 2,
        EB_1000 = 3,
        EB_10000 = 4,
    };

    static const std::string str_ethernetBandwidth;

    // One IP address of the device and how it is obtained.
    class KEST_API Address : public base::JsonSchema {
    public:
        enum E_ConfigMode : int32_t {
            CM_DHCP = 1,
            CM_STATIC = 2,
            CM_SLAAC = 3,
            CM_IPCP = 4,
        };

        static const std::string str_usage;
        static const std::string str_ipV;
        static const std::string str_netMask;
        static const std::string str_configMode;

        Address();
        KEST_JSON_SCHEMA_COPY(Address)
        KEST_SCHEMA_MEMBERS(base::JsonSchema)

        Address& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        const std::string& getUsage() const { return _usage; }
        void setUsage(const std::string& usage) { _usage = usage; }
        const std::string& getAddress() const { return _address; }
        void setAddress(const std::string& address) { _address = address; }
        // 4 or 6; anything else is kept as 4.
        int32_t getIpV() const { return _ipV; }
        void setIpV(int32_t ipV) { _ipV = ipV == 6 ? 6 : 4; }
        const std::string& getNetMask() const { return _netMask; }
        void setNetMask(const std::string& netMask) { _netMask = netMask; }
        E_ConfigMode getConfigMode() const { return _configMode; }
        void setConfigMode(E_ConfigMode mode) { _configMode = mode; }

        // Unknown texts give CM_DHCP; unknown numbers the empty text.
        static E_ConfigMode toConfigMode(const std::string& text);
        static const std::string& toString(E_ConfigMode mode);

    private:
        std::string _usage;
        std::string _address;
        int32_t _ipV;
        std::string _netMask;
        E_ConfigMode _configMode;
    };

    typedef base::TJsonArray<Address> AddressArray;

    TcpIpSetup();
    KEST_JSON_SCHEMA_COPY(TcpIpSetup)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    TcpIpSetup& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    E_EthernetBandwidth getEthernetBandwidth() const { return _ethernetBandwidth; }
    void setEthernetBandwidth(E_EthernetBandwidth bandwidth) { _ethernetBandwidth = bandwidth; }
    AddressArray& getAddress() { return _address; }
    const AddressArray& getAddress() const { return _address; }

    // Unknown texts give EB_AUTO; unknown numbers the empty text.
    static E_EthernetBandwidth toEthernetBandwidth(const std::string& text);
    static const std::string& toString(E_EthernetBandwidth bandwidth);

private:
    E_EthernetBandwidth _ethernetBandwidth;
    AddressArray _address;
};

} // namespace fragment
} // namespace schema
} // namespace kest
