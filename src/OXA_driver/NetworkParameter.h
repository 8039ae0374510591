#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// One NSS network as the database reader hands it to the network callback.
class NetworkParameter {
public:
    virtual ~NetworkParameter() = default;

    std::string name;
    // Hexadecimal digits; read only for the network being imported, like the handle.
    std::string domainId;
    int handle = -1;
};

} // namespace lon_driver
} // namespace kest
