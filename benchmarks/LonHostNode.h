#pragma once

// The driver's host network interface of the LON benchmarks: index 1 on the interface LON1
// of the virtual network the benchmark loaded, configured in domain 11 as 1/126.

#include "OXA_driver/HostNI.h"
#include "platform/lonstack/LonStack.h"

#include <memory>

namespace kest {
namespace bench {

struct LonHostNode {
    LonHostNode()
    {
        lonstack::LtUniqueId id;
        id.set(0x0100000001ull);
        lonstack::LtPlatform::setUniqueId(id, 1);
        channel = std::make_unique<lonstack::LtLtLogicalChannel>("LON1", nullptr, nullptr, 1, false);
        ni = std::make_unique<HostNI>(1, channel.get(), nullptr);
        lonstack::LtDomain domain;
        const lonstack::byte eleven = 0x11;
        domain.setDomain(&eleven, 1);
        ni->updateDomainConfiguration(0, lonstack::LtDomainConfiguration(0, &domain, nullptr, 1, 126, 0), false, false);
        ni->goConfigured();
        ni->setOffline(false);
    }
    ~LonHostNode()
    {
        ni.reset();
        channel.reset();
        lonstack::LtPlatform::clearUniqueId(1);
    }
    LonHostNode(const LonHostNode&) = delete;
    LonHostNode& operator=(const LonHostNode&) = delete;

    std::unique_ptr<lonstack::LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
};

} // namespace bench
} // namespace kest
