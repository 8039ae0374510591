#pragma once

#include "platform/lonstack/values/LtTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lonstack {

// One member of an IP-852 channel, as the server announced it.
struct LtIpMember {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t dateTime = 0;
};

// What an IP-852 channel knows of its configuration: the server, the
// members and their routing packets, the key, the time servers and what the
// server's last 113 said. Where parts come from the description, those
// stand and the file does not change them.
struct IpChannelConfig {
    static constexpr int KEY_LENGTH = 16;

    bool hasServer = false;
    uint32_t csAddress = 0;
    uint16_t csPort = 0;
    std::vector<LtIpMember> members;
    std::map<uint32_t, std::vector<byte>> routingCopies; // by member address: the packet as received
    bool authenticate = false;
    byte key[KEY_LENGTH] = {};
    uint32_t ntp[2] = {};
    uint16_t ntpPort[2] = {};
    uint32_t membershipDateTime = 0;
    int channelTimeoutMs = 0;
    std::string name;
    // What the description fixed.
    bool staticMembers = false;
    bool serverFromDescription = false;
    bool keyFromDescription = false;

    IpChannelConfig() = default;
    IpChannelConfig(const IpChannelConfig& o) = default;
    IpChannelConfig& operator=(const IpChannelConfig& o) = default;
    ~IpChannelConfig();
};

// The configuration of the channel of an index: the description's entry for
// its endpoint, then LTIP_routerConfig%d.dat in the persistence folder,
// written through a temporary file with mode 0600. [D] The file holds the
// key: nothing of it is logged.
class IpChannelConfigStore {
public:
    // What the description says of the endpoint, then what the file adds.
    // A damaged file, or one of another version, is reported into report
    // (empty when none) and leaves the description's part alone.
    static void load(const std::string& endpoint, int index, IpChannelConfig& config, std::string& report);
    static void save(int index, const IpChannelConfig& config);
    // The file's bytes for a configuration.
    static std::vector<byte> encode(const IpChannelConfig& config);
    // Takes a file's bytes into config; false for a damaged one.
    static bool decode(const byte* data, int length, IpChannelConfig& config);
};

} // namespace lonstack
