#pragma once

#include "OXA_driver/ChannelParameter.h"
#include "OXA_driver/DeviceParameter.h"
#include "OXA_driver/NetworkParameter.h"
#include "OXA_driver/RouterParameter.h"
#include "OXA_driver/UpdateSubsystemParameter.h"
#include "kest/json/Value.h"

namespace kest {
namespace lon_driver {

// The callbacks of a walk: each gets the context given to the reader and a record that lives
// for the call. The network and channel callbacks return the id the records after them carry.
using NetworkCallback = int (*)(void* context, NetworkParameter* record);
using ChannelCallback = int (*)(void* context, ChannelParameter* record);
using DeviceCallback = int (*)(void* context, DeviceParameter* record);
using RouterCallback = int (*)(void* context, RouterParameter* record);
using UpdateSubsystemCallback = int (*)(void* context, UpdateSubsystemParameter* record);

// The NSS network database as the LON driver reads it.
class NssDbManagerInterface {
public:
    // What init returns.
    static constexpr int INIT_DONE = 0;
    static constexpr int INIT_ALREADY = -1; // initialised before; nothing was done
    static constexpr int INIT_FAILED = -2;  // the object server did not start; the next init tries again

    virtual ~NssDbManagerInterface() = default;

    // Writes every network's channels and subsystems to the trace log.
    virtual void demo() = 0;
    // Appends the dotted paths of the subsystems of every network named networkName
    // (exactly); ALL and Discovered at the top are left out. 0, or -1 when a walk failed part
    // way (what was appended stays).
    virtual int getSubsystems(const char* networkName, json::Value::Array& list) = 0;

    // Appends the names of the resource files the last walk collected, in byte order; 0.
    virtual int getResourceFiles(json::Value::Array& list) = 0;
    virtual int init() = 0;
    // Reports every network by name; the one named networkName (exactly) is walked whole.
    // 0, or -1 when the reader is not initialised or a network's walk failed part way.
    virtual int getNetworks(const char* networkName) = 0;
    // Each stores its callback in place of the one before and returns it.
    virtual NetworkCallback setNetworkCallback(NetworkCallback callback) = 0;
    virtual ChannelCallback setChannelCallback(ChannelCallback callback) = 0;
    virtual DeviceCallback setDeviceCallback(DeviceCallback callback) = 0;
    virtual RouterCallback setRouterCallback(RouterCallback callback) = 0;
    virtual UpdateSubsystemCallback setUpdateSubsystemCallback(UpdateSubsystemCallback callback) = 0;
};

} // namespace lon_driver
} // namespace kest
