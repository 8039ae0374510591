#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/AddressIp4.h"

#include <string>
#include <vector>

namespace kest {
namespace base {

// Queries about the machine's network interfaces. Not available on this
// platform: both report failure with a warning and leave their outputs alone.
class KEST_API NetworkInterface {
public:
    NetworkInterface() = delete;

    static bool getAddresses(const std::string& interfaceName, std::vector<AddressIp4>& addresses);
    static bool getInterface(const AddressIp4& address, std::string& interfaceName);
};

} // namespace base
} // namespace kest
