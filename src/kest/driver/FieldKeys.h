#pragma once

#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Fb.h"

#include <cstdint>

namespace kest {
namespace driver {

// Where networks, channels, devices, function blocks and data points tell the
// driver's key index that their keys may have changed (update) or that they go
// (remove). Without a driver nothing happens.
struct FieldKeys {
    template <class T>
    static void update(T& object)
    {
        if (Driver* driver = object.getDriver()) driver->getImpl()->handleKeysUpdate(object);
    }
    template <class T>
    static void remove(T& object)
    {
        if (Driver* driver = object.getDriver()) driver->getImpl()->handleKeysDelete(object);
    }
    // The owner an object of the device (and of the block, when given) is indexed
    // within, for an owner kind of the key index; null for any other kind.
    static base::Unique* owner(int32_t kind, Device& device, Fb* fb)
    {
        switch (kind) {
        case AbstractKeyDB::OwnerDriver: return device.getDriver();
        case AbstractKeyDB::OwnerChannel: return device.getChannel();
        case AbstractKeyDB::OwnerDevice: return &device;
        case AbstractKeyDB::OwnerFb: return fb;
        default: return nullptr;
        }
    }
};

} // namespace driver
} // namespace kest
