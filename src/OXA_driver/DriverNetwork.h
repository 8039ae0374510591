#pragma once

#include "OXA_driver/DomainId.h"
#include "kest/driver/Network.h"

namespace kest {
namespace lon_driver {

// A LON network document: its domain and network-management settings.
class DriverNetwork : public driver::Network {
public:
    DriverNetwork();
    ~DriverNetwork() override;

    // The LON domain the network's devices share.
    DomainId getDomain() const { return _domain; }

private:
    DomainId _domain;
};

} // namespace lon_driver
} // namespace kest
