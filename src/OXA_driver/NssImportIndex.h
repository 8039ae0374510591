#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace kest {
namespace lon_driver {

class DriverChannel;
class DriverDevice;
class DriverNetwork;
class LonDriver;

// The documents of the one NSS network an import walks whole, by handle, so that each record
// finds its document without a walk over the driver, and a second network with the same
// handles never lands in this one's documents. Filled when the network's record comes and
// kept up to date as the import adds documents; it lives for one import.
class NssImportIndex {
public:
    // The NSS handle a router side's handle stands for.
    static int32_t routerHandleOf(int32_t sideHandle) { return (sideHandle - 65536) / 2; }

    explicit NssImportIndex(const std::string& networkName) : _networkName(networkName) {}

    const std::string& networkName() const { return _networkName; }
    // The network the import walks, with what is linked to it now.
    void fill(LonDriver& driver, DriverNetwork& network);
    DriverNetwork* network() const { return _network; }

    // Only handles above 0 are indexed or looked up: without one a document matches nothing.
    DriverChannel* channel(int32_t handle) const;
    DriverDevice* device(int32_t handle) const;
    DriverDevice* routerSide(int32_t routerHandle, int32_t channelId) const;
    // The side stored with exactly this handle.
    DriverDevice* routerSideWithHandle(int32_t sideHandle) const;
    // Every device, or both sides of every router, with the NSS handle.
    template <class Visit>
    void forEachMember(int32_t handle, bool isRouter, Visit&& visit) const
    {
        if (handle <= 0) return;
        const auto& map = isRouter ? _routersByNss : _devices;
        const auto range = map.equal_range(handle);
        for (auto it = range.first; it != range.second; ++it) visit(*it->second);
    }

    void add(DriverChannel& channel);
    // A router side goes by its handle, decoded and with its "channelId"; any other device by
    // its handle.
    void add(DriverDevice& device);

private:
    std::string _networkName;
    DriverNetwork* _network = nullptr;
    std::set<const DriverChannel*> _channelSet;
    std::map<int32_t, DriverChannel*> _channels;
    std::multimap<int32_t, DriverDevice*> _devices;
    std::multimap<int32_t, DriverDevice*> _routersByNss;
    std::map<std::pair<int32_t, int32_t>, DriverDevice*> _routerSides;
    std::map<int32_t, DriverDevice*> _routerSideHandles;
};

} // namespace lon_driver
} // namespace kest
