#pragma once

#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtRoutingMap.h"
#include "platform/lonstack/values/LtStatus.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lonstack {

// What a node keeps across restarts: its tables, its state and its
// configuration structure, with the byte form of its image file.
struct NodeTables {
    // [D] configuration structure: 0-1 channel id, 2-7 location, 8-23 comm
    // params, 55 router type [P offsets]; the rest is kept as written.
    static constexpr int CONFIG_SIZE = 64;
    static constexpr int CONFIG_COMM_PARAMS = 8;
    static constexpr int CONFIG_ROUTER_TYPE = 55;
    static constexpr int MAX_DOMAINS = 2;

    std::vector<LtDomainConfiguration> domains;
    int addressCapacity = 15;
    std::map<int, LtAddressConfiguration> addresses; // entries that are not unbound
    std::map<int, LtNetworkVariableConfiguration> nvConfigs; // by network-variable index
    int aliasCapacity = 0;
    std::map<int, LtNetworkVariableConfiguration> aliases; // by alias number
    int state = LtStatus::STATE_UNCONFIGURED; // without the soft-offline bit
    bool selected = false;
    byte config[CONFIG_SIZE] = {};
    int routerType = 0;
    int routerMode = 0;
    LtRoutingMap routes[MAX_DOMAINS];

    // Sizes the tables; every entry back to its default.
    void reset(int domainCount, int addressEntries, int aliasEntries);

    // The image file: the program id it belongs to, then every table.
    std::vector<byte> toImage(const LtProgramId& programId) const;
    // False, and nothing changed, for a damaged image or one of another
    // program. Table sizes stay those of the registration.
    bool fromImage(const byte* data, int length, const LtProgramId& programId);

    // One dynamic variable of the node-definition file.
    struct DynamicNv {
        int index = 0;
        int type = 0;
        int length = 0;
        uint32_t flags = 0;
        std::string name; // at most 255 bytes are kept
        bool operator==(const DynamicNv& o) const
        {
            return index == o.index && type == o.type && length == o.length && flags == o.flags && name == o.name;
        }
    };
    static std::vector<byte> toNodeDefinition(const std::vector<DynamicNv>& nvs);
    // False, and out empty, for a damaged file or a record that is not one
    // variable of at most 228 bytes.
    static bool fromNodeDefinition(const byte* data, int length, std::vector<DynamicNv>& out);
};

} // namespace lonstack
