/*
 * Finds an import's documents by NSS handle through maps filled from the driver's channels and
 * devices. Channels go in first, because a device is taken only when its channel is already in the
 * set. Documents added later pass through the same add methods, so they meet the same handle
 * checks. The maps hold plain pointers and delete nothing, so a document must outlive its use
 * here.
 */
#include "OXA_driver/NssImportIndex.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Uri.h"

namespace kest {
namespace lon_driver {

namespace {

const std::string sLinkNetwork = "network";
const std::string sTypeRouter = DriverUtil::str_typeLon + "/Router";

// The mapped type must be a pointer, as a missing key gives nullptr.
template <class Map>
typename Map::mapped_type firstOf(const Map& map, typename Map::key_type key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

} // namespace

void NssImportIndex::fill(LonDriver& driver, DriverNetwork& network)
{
    _network = &network;
    for (const auto& entry : driver.getChannels()) {
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        std::string link;
        if (channel && channel->getLink(sLinkNetwork, link) && driver.getNetwork(base::Uri(link)) == &network)
            add(*channel);
    }
    for (const auto& entry : driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device) continue;
        const auto* channel = dynamic_cast<const DriverChannel*>(driver.getChannel(base::Uri(device->getChannelLink())));
        if (channel && _channelSet.count(channel) != 0) add(*device);
    }
}

DriverChannel* NssImportIndex::channel(int32_t handle) const { return handle > 0 ? firstOf(_channels, handle) : nullptr; }

DriverDevice* NssImportIndex::device(int32_t handle) const
{
    if (handle <= 0) return nullptr;
    // The earliest added of equal handles: the first in the driver's key order.
    const auto found = _devices.lower_bound(handle);
    // lower_bound may stop at a larger handle: with 5 and 9 stored, 7 lands on 9 and must give
    // nullptr.
    return found == _devices.end() || found->first != handle ? nullptr : found->second;
}

DriverDevice* NssImportIndex::routerSide(int32_t routerHandle, int32_t channelId) const
{
    if (routerHandle <= 0) return nullptr;
    const auto found = _routerSides.find({routerHandle, channelId});
    return found == _routerSides.end() ? nullptr : found->second;
}

DriverDevice* NssImportIndex::routerSideWithHandle(int32_t sideHandle) const
{
    return sideHandle > 0 ? firstOf(_routerSideHandles, sideHandle) : nullptr;
}

void NssImportIndex::add(DriverChannel& channel)
{
    // Entered even without a usable handle, so that fill still accepts the channel's devices.
    _channelSet.insert(&channel);
    const int32_t handle = channel.getHandle();
    // The first in the driver's key order is the one a look-up gives.
    if (handle > 0) _channels.emplace(handle, &channel);
}

void NssImportIndex::add(DriverDevice& device)
{
    const int32_t handle = device.getHandle();
    if (handle <= 0) return;
    if (device.getDeviceType() != sTypeRouter) {
        _devices.emplace(handle, &device);
        return;
    }
    // Two neighbouring side handles decode to one router: 65546 and 65547 both give 5. Anything
    // below 65538 gives 0 or less and is not indexed.
    const int32_t routerHandle = routerHandleOf(handle);
    if (routerHandle <= 0) return;
    _routersByNss.emplace(routerHandle, &device);
    // A second side with the same router and channel is not stored here, though _routersByNss
    // keeps both.
    _routerSides.emplace(std::make_pair(routerHandle, device.getChannelId()), &device);
    _routerSideHandles.emplace(handle, &device);
}

} // namespace lon_driver
} // namespace kest
