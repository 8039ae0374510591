#pragma once

// Meta parts of LON devices as the address allocation reads them: Neuron ID, program id,
// subnet and node of the first domain entry, and an interface with its IP port.

#include <string>

namespace kest {
namespace testing {

inline std::string uniqueIdMeta(const std::string& id) { return "\"uniqueId\":\"" + id + "\""; }

inline std::string programIdMeta(const std::string& id) { return "\"programId\":\"" + id + "\""; }

inline std::string addressMeta(int subnet, int node)
{
    return "\"address\":{\"domain\":[{\"subnet\":" + std::to_string(subnet) + ",\"nodeId\":" + std::to_string(node) +
           "}]}";
}

// A device the driver runs itself (it has an interface) on the port, given as a number or
// as a decimal text.
inline std::string interfaceMeta(int port, bool asText = false)
{
    const std::string value = asText ? "\"" + std::to_string(port) + "\"" : std::to_string(port);
    return "\"interface\":\"LON1\",\"address\":{\"ipPort\":" + value + "}";
}

// The port without an interface: the device is on the bus, not the driver's.
inline std::string portOnlyMeta(int port) { return "\"address\":{\"ipPort\":\"" + std::to_string(port) + "\"}"; }

} // namespace testing
} // namespace kest
