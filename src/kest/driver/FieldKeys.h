#pragma once

namespace kest {
namespace driver {

// Where networks, channels, devices, function blocks and data points tell the
// driver's key index that their keys may have changed (update) or that they go
// (remove). The index belongs to the driver plug-in; without one both do nothing.
struct FieldKeys {
    template <class T>
    static void update(T&)
    {
    }
    template <class T>
    static void remove(T&)
    {
    }
};

} // namespace driver
} // namespace kest
