#pragma once

#include "kest/base/Logger.h"
#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Fb.h"

#include <cstdint>
#include <string>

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
    // The live object the key index holds under the first key the template's document
    // carries, within the owner of the document's kind; null when none. `log` begins
    // the debug lines ("[Device::inheritFbsToTemplate]Dev: <name>"), `handle` ends them.
    template <class Document>
    static auto matchByKey(AbstractKeyDB& keyDb, Device& device, Fb* fb, const Document& offered,
                           const std::string& log, int32_t handle)
        -> decltype(keyDb.findByDocumentKey(device, 0, offered))
    {
        const bool debug = base::Logger::_logLevel >= base::Logger::DEBUG;
        const int32_t count = keyDb.getKeyCount(offered);
        if (debug) base::Logger::debug("%s, Keycount: %d for Handle: %d\n", log.c_str(), count, handle);
        if (count < 1) return nullptr;
        const int32_t domain = keyDb.getOwnerKind(offered);
        if (debug) base::Logger::debug("%s, Domain: %d for Handle: %d\n", log.c_str(), domain, handle);
        base::Unique* within = owner(domain, device, fb);
        if (!within) return nullptr;
        int32_t prio = 0;
        while (prio < count && !keyDb.hasKey(prio, offered)) ++prio;
        if (debug) base::Logger::debug("%s, prio: %d for Handle: %d\n", log.c_str(), prio, handle);
        return prio < count ? keyDb.findByDocumentKey(*within, prio, offered) : nullptr;
    }
};

} // namespace driver
} // namespace kest
