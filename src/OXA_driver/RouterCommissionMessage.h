#pragma once

#include "OXA_driver/DomainId.h"
#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <array>
#include <cstdint>

namespace kest {
namespace lon_driver {

class DriverDevice;

// Commissions (or decommissions) both sides of a router, named by its near side.
class RouterCommissionMessage : public LonMessage {
public:
    static constexpr int32_t tableBytes = 32;
    static constexpr int32_t tableCount = 8;
    // Near side: forward subnets of domain 0, of domain 1, forward groups of domain 0, of
    // domain 1; then the same four of the far side. 256 bits each.
    typedef std::array<uint8_t, tableBytes * tableCount> RoutingTables;

    enum RouterMode { Configured = 0, Learning = 1, Bridge = 2, Repeater = 3 };

    // The mode 5 (unknown) goes out as a repeater; the tables start all zero.
    RouterCommissionMessage(bool commission, const DriverDevice& nearSide, const DriverDevice* farSide,
                            int32_t mode);
    RouterCommissionMessage(bool commission, const NeuronId& neuronId, const DomainId& domain, int32_t nearSubnet,
                            int32_t nearNode, int32_t farSubnet, int32_t farNode, int32_t txTimer, int32_t retries,
                            int32_t minResponseTime, uint16_t nearChannelId, uint16_t farChannelId, int32_t mode);

    // "Configured" ... "Repeater"; empty for any other mode.
    static const char* modeName(int32_t mode);

    bool commission;
    NeuronId neuronId;
    DomainId domain;
    int32_t nearSubnet;
    int32_t nearNode;
    int32_t farSubnet;
    int32_t farNode;
    int32_t txTimer;
    int32_t retries;
    int32_t minResponseTime;
    uint16_t nearChannelId;
    uint16_t farChannelId;
    int32_t routerMode;
    RoutingTables routingTables{};
};

} // namespace lon_driver
} // namespace kest
