#pragma once

#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/sim/SimFaults.h"
#include "platform/lonstack/values/LtTypes.h"

#include <string>
#include <vector>

namespace lonstack {
namespace sim {

// Where a node's channel is: an in-process segment, or an IP-852 endpoint
// (kept; served once the IP-852 channel exists).
struct Attach {
    enum Kind { SEGMENT, IP852 };
    Kind kind = SEGMENT;
    std::string name; // the segment, or "address:port"
};

struct DomainSpec {
    std::vector<byte> id; // 0, 1, 3 or 6 bytes
    int subnet = 1;
    int node = 1;
    bool hasKey = false;
    byte key[12] = {};
};

struct NvSpec {
    int index = 0;
    std::string name;
    bool output = false;
    int length = 1;
    std::vector<byte> value; // length bytes
    int selector = -1;       // -1: the unbound selector of the index
    int addressIndex = -1;   // -1: none
    int service = LT_ACKD;
};

struct BytesAt {
    int offset = 0;
    std::vector<byte> bytes;
};

struct AddressSpec {
    int index = 0;
    std::vector<byte> entry; // the 5-byte table entry
};

struct RouteSpec {
    int domainIndex = 0;
    std::vector<int> subnets;
    std::vector<int> groups;
};

struct FileSpec {
    int index = 0;
    int type = 0;
    std::string name;
    std::vector<byte> bytes;
};

// Files of a node: a directory with its files in the node's memory, found
// through the directory variable, and optionally the file-transfer protocol
// through its request, status and position variables.
struct FilesSpec {
    static constexpr int DEFAULT_ADDRESS = 0x8000; // [D]
    bool present = false;
    int directoryNv = -1;
    int version = 2;
    int address = DEFAULT_ADDRESS;
    std::vector<FileSpec> entries; // by index, without gaps
    bool protocol = false;
    int requestNv = -1;
    int statusNv = -1;
    int positionNv = -1;
};

// The identity, place and tables of one node or router half.
struct SideSpec {
    byte neuronId[6] = {};
    byte programId[8] = {};
    Attach attach;
    int state = 2;
    bool selected = false;
    std::vector<DomainSpec> domains;
    std::vector<RouteSpec> routes;
};

struct NodeSpec {
    // [D] a field device's non-group receive timer outlasts its managers'
    // retries.
    static constexpr int DEFAULT_RECEIVE_TIMER_MS = 8192;

    std::string name;
    SideSpec side;
    int model = 0;
    int version = 19;
    byte fullVersion[5] = {19, 0, 0, 0, 0};
    int nmVersion = 1;
    int nmCapabilities = 0;
    int channelId = -1;
    bool hasCommParams = false;
    byte commParams[16] = {};
    int addressTable = 15;
    std::vector<AddressSpec> addresses;
    int aliases = 0;
    std::vector<NvSpec> nvs; // by index
    std::vector<BytesAt> readOnly;
    std::vector<BytesAt> memory;
    FilesSpec files;
    bool router = false;
    int routerType = 0;
    SideSpec far;
    int servicePinAtMs = -1;
    int servicePinEveryMs = 0;
    int resetMs = 50;
    int receiveTimerMs = DEFAULT_RECEIVE_TIMER_MS;
    std::vector<FaultSpec> faults;

    // The variable of that name; null when there is none.
    const NvSpec* findNv(const std::string& name) const;
};

struct Ip852Spec {
    std::string endpoint; // "address:port"
    std::vector<std::string> members;
    std::string cs;       // empty: none
    bool hasAuthKey = false;
    byte authKey[16] = {};
};

// A whole description: what the stack itself takes, and the simulated network.
struct NetworkSpec {
    LtNetworkSettings settings;
    bool allowUnverifiedForms = false;
    std::vector<Ip852Spec> ip852;
    std::vector<std::string> simPeers;
    std::vector<NodeSpec> nodes;
    bool keysIgnored = false; // the file was readable by others
};

// Reads a description, checking every field. False with one line that names
// the entry and the key at fault; never echoes a key.
bool readDescription(const LtDescriptionSource& source, NetworkSpec& out, std::string& error);
// One fault as the description writes it: {"code": "0x6A", "sub": 38, "do": "silence"}.
bool readFault(const std::string& json, FaultSpec& out, std::string& error);

} // namespace sim
} // namespace lonstack
