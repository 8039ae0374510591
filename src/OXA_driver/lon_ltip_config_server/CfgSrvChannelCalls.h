#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CLtipChannel;
class CLtipDev;

namespace kest {
namespace lon_ltip_config_server {

class CfgSrvDriverChannel;
class CfgSrvDriverDevice;
class Status;
class UpdateMsg;

// What the driver glue and the member documents ask of the served channel, in one place.
namespace channelcalls {

// Member jobs (the channel's job queue).
enum Job : int {
    jobDisableDevice = 1,
    jobDeleteDevice = 2,
    jobEnableDevice = 3,
    jobTimeSync = 4,
    jobTimeSyncDevice = 5,
    jobCheckDeviceConfig = 6,
};

void createNewRouter(CfgSrvDriverChannel& channel, const UpdateMsg& message);
void disableDoubleIpAddress(CfgSrvDriverChannel& channel);
CLtipDev* getDeviceById(CfgSrvDriverChannel& channel, int id);
bool getDeviceStatus(CfgSrvDriverChannel& channel, int id, Status& status);
void markDeviceDisabled(CfgSrvDriverChannel& channel, int id);
void addJob(CfgSrvDriverChannel& channel, Job job, int id);
void doDeleteDevice(CfgSrvDriverChannel& channel, int id);
void checkDeviceConfig(CfgSrvDriverChannel& channel, int id);
bool updateConfiguration(CfgSrvDriverChannel& channel);
void newIpDevice(CfgSrvDriverChannel& channel, const std::string& address, bool ignore);
void saveConfig(CfgSrvDriverChannel& channel);
CLtipChannel* getSavedModel(CfgSrvDriverChannel& channel);
// The loaded model becomes the active one; false when the channel cannot take it.
bool replaceModel(CfgSrvDriverChannel& channel, std::unique_ptr<CLtipChannel> model);
void scanNetwork(CfgSrvDriverChannel& channel, const std::string& first, const std::string& last, uint32_t firstPort,
                 uint32_t lastPort);
void cancelScanNetwork(CfgSrvDriverChannel& channel);
void startTestRouters(CfgSrvDriverChannel& channel);
bool checkConfigServerMode(CfgSrvDriverChannel& channel);
void updateCSDeviceTable(CfgSrvDriverChannel& channel, CfgSrvDriverDevice& companion);
void deleteDeviceFromBlackHole(CfgSrvDriverChannel& channel, CfgSrvDriverDevice& companion);
void deleteDoubleDevices(CfgSrvDriverChannel& channel, CfgSrvDriverDevice& companion);
void setCmdForDev(CfgSrvDriverChannel& channel, int command, int id);

} // namespace channelcalls
} // namespace lon_ltip_config_server
} // namespace kest
