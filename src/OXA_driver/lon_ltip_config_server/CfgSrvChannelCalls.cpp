/*
 * Forwards plain function calls to the served channel, one member call each, and keeps nothing
 * between them. Callers need only the header, which names the channel and its types without
 * including their definitions; those are included here. Most arguments pass straight through,
 * while job and command numbers are converted and a new model is moved.
 */
#include "OXA_driver/lon_ltip_config_server/CfgSrvChannelCalls.h"

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"

namespace kest {
namespace lon_ltip_config_server {
namespace channelcalls {

void createNewRouter(CfgSrvDriverChannel& channel, const UpdateMsg& message) { channel.createNewRouter(message); }

void disableDoubleIpAddress(CfgSrvDriverChannel& channel) { channel.disableDoubleIpAddress(); }

CLtipDev* getDeviceById(CfgSrvDriverChannel& channel, int id) { return channel.getDeviceById(id); }

bool getDeviceStatus(CfgSrvDriverChannel& channel, int id, Status& status)
{
    return channel.getDeviceStatus(id, status);
}

void markDeviceDisabled(CfgSrvDriverChannel& channel, int id) { channel.markDeviceDisabled(id); }

// The number goes on unchanged: jobTimeSync arrives in the channel as 4, so the values in Job must
// agree with the numbers that the channel's queue uses.
void addJob(CfgSrvDriverChannel& channel, Job job, int id) { channel.addJob(static_cast<int32_t>(job), id); }

void doDeleteDevice(CfgSrvDriverChannel& channel, int id) { channel.doDeleteDevice(id); }

void checkDeviceConfig(CfgSrvDriverChannel& channel, int id) { channel.checkDeviceConfig(id); }

bool updateConfiguration(CfgSrvDriverChannel& channel) { return channel.updateConfiguration(); }

void newIpDevice(CfgSrvDriverChannel& channel, const std::string& address, bool ignore)
{
    channel.newIpDevice(address, ignore);
}

void saveConfig(CfgSrvDriverChannel& channel) { channel.saveConfig(); }

CLtipChannel* getSavedModel(CfgSrvDriverChannel& channel) { return channel.getSavedModel(); }

// Takes ownership in either case: after a false the caller's pointer is empty too, and the model
// cannot be offered again.
bool replaceModel(CfgSrvDriverChannel& channel, std::unique_ptr<CLtipChannel> model)
{
    return channel.replaceModel(std::move(model));
}

void scanNetwork(CfgSrvDriverChannel& channel, const std::string& first, const std::string& last, uint32_t firstPort,
                 uint32_t lastPort)
{
    channel.scanNetwork(first, last, firstPort, lastPort);
}

void cancelScanNetwork(CfgSrvDriverChannel& channel) { channel.cancelScan(std::string()); }

void startTestRouters(CfgSrvDriverChannel& channel) { channel.startTestRouters(); }

bool checkConfigServerMode(CfgSrvDriverChannel& channel) { return channel.checkConfigServerMode(); }

void updateCSDeviceTable(CfgSrvDriverChannel& channel, CfgSrvDriverDevice& companion)
{
    channel.updateCSDeviceTable(companion);
}

void deleteDeviceFromBlackHole(CfgSrvDriverChannel& channel, CfgSrvDriverDevice& companion)
{
    channel.deleteDeviceFromBlackHole(companion);
}

void deleteDoubleDevices(CfgSrvDriverChannel& channel, CfgSrvDriverDevice& companion)
{
    channel.deleteDoubleDevices(companion);
}

// The command becomes unsigned on the way, so a negative number would arrive as a large one: -1 as
// 4294967295.
void setCmdForDev(CfgSrvDriverChannel& channel, int command, int id)
{
    channel.setCmdForDev(static_cast<uint32_t>(command), id);
}

} // namespace channelcalls
} // namespace lon_ltip_config_server
} // namespace kest
