/*
 * Builds the request messages that carry a device command from the driver to the task that talks
 * to the bus. What a constructor needs from a DriverDevice is read out during construction, and no
 * reference to the device is kept. The constructors that take plain values pass timer, retries and
 * response time through DriverDevice::adjustTimerToResponseTime; those that take a device delegate
 * to them with zero timing, then load the device's own timing and adjust again.
 */
#include "OXA_driver/DeviceApplicationDownloadMessage.h"
#include "OXA_driver/DeviceApplicationStateMessage.h"
#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceQueryBindingMessage.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/RouterCommissionMessage.h"

namespace kest {
namespace lon_driver {

namespace {

// The device's channel id as it goes into its memory; none is 0.
uint16_t channelIdOf(const DriverDevice& device)
{
    // A negative id becomes 0, so -1 gives 0 while 300 stays 300. The cast keeps only the low 16
    // bits, which is why ids are expected to lie within 0 to 65535.
    const int32_t id = device.getChannelId();
    return id < 0 ? 0 : static_cast<uint16_t>(id);
}

// Hands back the device's values unadjusted, so each caller has to run adjustTimerToResponseTime
// afterwards.
void timingOf(const DriverDevice& device, int32_t& txTimer, int32_t& retries, int32_t& minResponseTime)
{
    device.getTransactionTimerAndRetries(txTimer, retries);
    minResponseTime = device.getMinResponseTime();
}

} // namespace

DeviceCommissionMessage::DeviceCommissionMessage(bool commissionFlag, const NeuronId& id, const DomainId& domainId,
                                                 const base::ProgId& progId, int32_t subnetOf, int32_t nodeOf,
                                                 int32_t timer, int32_t retryCount, int32_t responseTime,
                                                 uint16_t channel)
    : commission(commissionFlag),
      neuronId(id),
      domain(domainId),
      programId(progId),
      subnet(subnetOf),
      node(nodeOf),
      txTimer(timer),
      retries(retryCount),
      minResponseTime(responseTime),
      channelId(channel)
{
    // The parameters are named differently from the members, so this call works on the stored
    // values and not on the arguments.
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

DeviceCommissionMessage::DeviceCommissionMessage(bool commissionFlag, const DriverDevice& device)
    : DeviceCommissionMessage(commissionFlag, device.getUniqueId(), device.getDomainId(0), device.getProgId(),
                              device.getSubnet(0), device.getNodeId(0), 0, 0, 0, channelIdOf(device))
{
    // The delegated constructor ran its adjustment on three zeros. timingOf overwrites all of
    // them, so the adjustment has to run once more, and only after this line.
    timingOf(device, txTimer, retries, minResponseTime);
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
    expandedCommands = device.expandedCommands;
    // The sizes are taken for both directions because the task's write loops run up to these
    // counts, not over the entries present. A decommission needs them to reach the device's slots.
    addressTableSize = device.addressTable.getMaxCount();
    nvCount = device.nvConfigTable.getNvCount();
    aliasCount = device.nvConfigTable.getAliasCount();
    if (commission) {
        nvConfigTable = device.nvConfigTable;
        addressTable = device.addressTable;
    } else {
        // Sized but given no entries: the write loops treat a missing entry as unbound, and that
        // is how a decommission removes the bindings.
        nvConfigTable.setCounts(nvCount, aliasCount);
        addressTable.setMaxCount(addressTableSize);
    }
}

RouterCommissionMessage::RouterCommissionMessage(bool commissionFlag, const NeuronId& id, const DomainId& domainId,
                                                 int32_t nearSubnetOf, int32_t nearNodeOf, int32_t farSubnetOf,
                                                 int32_t farNodeOf, int32_t timer, int32_t retryCount,
                                                 int32_t responseTime, uint16_t nearChannel, uint16_t farChannel,
                                                 int32_t mode)
    : commission(commissionFlag),
      neuronId(id),
      domain(domainId),
      nearSubnet(nearSubnetOf),
      nearNode(nearNodeOf),
      farSubnet(farSubnetOf),
      farNode(farNodeOf),
      txTimer(timer),
      retries(retryCount),
      minResponseTime(responseTime),
      nearChannelId(nearChannel),
      farChannelId(farChannel),
      // The unknown mode 5 of the address goes out as a repeater.
      routerMode(mode == 5 ? Repeater : mode)
{
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

// Without a far side its subnet, node and channel id are 0. Timer, retries and response time come
// from the near side alone, and the task uses them for both sides.
RouterCommissionMessage::RouterCommissionMessage(bool commissionFlag, const DriverDevice& nearSide,
                                                 const DriverDevice* farSide, int32_t mode)
    : RouterCommissionMessage(commissionFlag, nearSide.getUniqueId(), nearSide.getDomainId(0),
                              nearSide.getSubnet(0), nearSide.getNodeId(0), farSide ? farSide->getSubnet(0) : 0,
                              farSide ? farSide->getNodeId(0) : 0, 0, 0, 0, channelIdOf(nearSide),
                              farSide ? channelIdOf(*farSide) : 0, mode)
{
    timingOf(nearSide, txTimer, retries, minResponseTime);
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

// Serves the log line of the commissioning task; a mode outside the four gives an empty string,
// never null, so it can go straight into a %s.
const char* RouterCommissionMessage::modeName(int32_t mode)
{
    switch (mode) {
    case Configured: return "Configured";
    case Learning: return "Learning";
    case Bridge: return "Bridge";
    case Repeater: return "Repeater";
    default: return "";
    }
}

DeviceQueryBindingMessage::DeviceQueryBindingMessage(const NeuronId& id, int32_t timer, int32_t retryCount,
                                                     int32_t responseTime, int32_t addressCount, int32_t nvs,
                                                     int32_t aliases)
    : neuronId(id),
      txTimer(timer),
      retries(retryCount),
      minResponseTime(responseTime),
      addressTableSize(addressCount),
      nvCount(nvs),
      aliasCount(aliases)
{
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

DeviceQueryBindingMessage::DeviceQueryBindingMessage(const DriverDevice& device)
    : DeviceQueryBindingMessage(device.getUniqueId(), 0, 0, 0, device.addressTable.getMaxCount(),
                                device.nvConfigTable.getNvCount(), device.nvConfigTable.getAliasCount())
{
    // Replaces the zeros given to the delegated constructor, so the adjustment has to follow it.
    timingOf(device, txTimer, retries, minResponseTime);
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

DeviceApplicationStateMessage::DeviceApplicationStateMessage(bool onlineFlag, bool authenticatedFlag,
                                                             bool farSideFlag, const NeuronId& id, int32_t timer,
                                                             int32_t retryCount, int32_t responseTime)
    : online(onlineFlag),
      authenticated(authenticatedFlag),
      farSide(farSideFlag),
      neuronId(id),
      txTimer(timer),
      retries(retryCount),
      minResponseTime(responseTime)
{
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

DeviceApplicationDownloadMessage::DeviceApplicationDownloadMessage(bool authenticated, const NeuronId& id,
                                                                   const std::string& path, int32_t timer,
                                                                   int32_t retryCount, int32_t responseTime)
    : flag(authenticated),
      neuronId(id),
      imagePath(path),
      txTimer(timer),
      retries(retryCount),
      minResponseTime(responseTime)
{
    DriverDevice::adjustTimerToResponseTime(txTimer, retries, minResponseTime);
}

} // namespace lon_driver
} // namespace kest
