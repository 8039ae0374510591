#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"
#include "kest/base/Timer.h"
#include "kest/driver/CallContext.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/About.h"
#include "kest/schema/Driver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
class Message;
class TimerService;
}
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace schema {
class Channel;
class Device;
class Network;
namespace fragment {
class Cmd;
class DeviceDp;
class DeviceFb;
}
}
namespace driver {

class BusCallbackMessage;
class BusCallbackMessage_continueCalls;
class BusCallbackMessage_valueReceived;
class BusCallbackMessage_writeAcknowledge;
class BusCommunicationStrategy;
class BusInterface;
class Channel;
class Command;
class ControlMessage;
class ControlMessage_terminate;
class Device;
class DriverImpl;
class Dp;
class Fb;
class Network;
class RelatedObjectListener;
class RelatedObjectTable;

// The generic driver every field-bus plug-in derives from. One object is the task
// that handles every message of the driver on its own thread, the listener of its own
// timers, the driver's own live document, and the owner of the networks, channels
// and devices, the bus interface and the strategy in front of it.
//
// Every message ends in a commit: the documents that changed send their differences
// to the host through the task's router.
class KEST_API Driver : public base::Task, public base::ITimerListener, public TDocument<schema::Driver> {
public:
    enum DriverInterfaceMode : int32_t {
        DIM_Standard = 0,
        DIM_Corvex = 1,
    };

    enum DriverFlag : uint32_t {
        DF_EnableFormatting = 1,
        DF_EnableInheritFbs = 2,
        DF_DisableMinPropagationThreshold = 4,
        DF_EnableReturnRawValueChanges = 8,
    };

    struct KEST_API DriverConfig {
        DriverInterfaceMode interfaceMode = DIM_Standard;
        std::string confDir;
        std::string dbDir;
        std::string resDir;
    };

    typedef std::map<std::string, Network*> NetworkMap;
    typedef std::map<std::string, Channel*> ChannelMap;
    typedef std::map<std::string, Device*> DeviceMap;

    static const std::string str_unknown; // "unknown", the driver type when none is known

    Driver();
    ~Driver() override;

    // The one driver of the process (the last constructed that still lives).
    static Driver* _getInstance();

    // --- configuration ---
    void setDriverConfig(const DriverConfig& config) { _config = config; }
    std::string getConfDir() const { return _config.confDir; }
    std::string getDbDir() const { return _config.dbDir; }
    std::string getResDir() const { return _config.resDir; }
    DriverInterfaceMode getInterfaceMode() const { return _config.interfaceMode; }
    void setInterfaceMode(DriverInterfaceMode mode) { _config.interfaceMode = mode; }
    bool isInterfaceMode(DriverInterfaceMode mode) const { return _config.interfaceMode == mode; }
    void setDriverType(const std::string& type) { _driverType = type; }
    const std::string& getDriverType() const { return _driverType; }

    static const char* toString(DriverFlag flag);
    bool hasDriverFlag(DriverFlag flag) const { return (_driverFlags & flag) != 0; }
    void setDriverFlag(DriverFlag flag, bool on);
    uint32_t getDriverFlags() const { return _driverFlags; }

    // --- the task ---
    void init() override;
    void process(base::Message& message) override;

    // --- accessors ---
    DriverImpl* getImpl() { return _impl.get(); }
    NetworkMap& getNetworks() { return _networks; }
    ChannelMap& getChannels() { return _channels; }
    DeviceMap& getDevices() { return _devices; }
    const NetworkMap& getNetworks() const { return _networks; }
    const ChannelMap& getChannels() const { return _channels; }
    const DeviceMap& getDevices() const { return _devices; }
    BusInterface* getBusInterface() { return _busInterface; }
    BusCommunicationStrategy* getBusCommunicationStrategy() { return _busCommunicationStrategy; }
    CallContext& getCallContext() { return _callContext; }
    RelatedObjectTable& getRelatedObjectTable() { return *_relatedObjectTable; }
    RelatedObjectListener& getRelatedObjectListener() { return *_relatedObjectListener; }
    const std::map<std::string, base::JsonSchema*>& getRelatedObjectCache() const;
    schema::About& getAboutObject() { return _about; }
    int32_t getCommandRetryTime() const { return _commandRetryTime; }
    bool isDriverInitialized() const { return _driverInitialized; }

    // --- timers ---
    void startContinueTimer();
    void stopContinueTimer();
    void setContinueCallsTimeout(int32_t ms);
    int32_t getContinueCallsTimeout() const { return _continueCallsTimeout; }
    base::Timer& getContinueTimer() { return _continueTimer; }
    void setCommandRetryTime(int32_t ms);
    bool beforeTimer(base::Timer& timer) override;
    void onTimer(base::Timer& timer) override;

    // --- bus ---
    // Owned; the previous one is deleted. Neither initialises nor connects it.
    void setBusInterface(BusInterface* busInterface);
    void setBusCommunicationStrategy(BusCommunicationStrategy* strategy);
    void readFromBus(Dp& dp, bool lowPrio);
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);

    // --- sending ---
    // Hands the message to the task's router. A message the router does not take
    // (or a missing router) is deleted here; the result tells which happened.
    bool sendMessage(base::Message* message);
    // A new message for the host: method, URI and HTTP status; the caller owns it.
    static rest::RestRequest* createMessage(int32_t method, const base::Uri& uri, int32_t status);
    // DIM_Corvex only: tells the host the outcome of its request (200: a DELETE of the
    // request URI, else a PUT with that status). Nothing in DIM_Standard mode.
    void sendRestResponse(const rest::RestRequest& request, int32_t status);
    // The service command's answer: PUT of its fragment to
    // "/~/cmd/<id>/service/<name>". False without fragment.
    bool sendServiceCommandResponse(Command& command);

    // --- initialisation ---
    void setDriverInited();
    void resetDriverInited();

    // --- object registry ---
    // Moves the document to the new id; false when nothing moved.
    bool processIdChange(int32_t newId, Document& document);

    // --- life cycle of the driver document ---
    void keysUpdated() override;
    // The commit after every message: the driver's own document (not in DIM_Corvex
    // mode), every network, every channel, and the devices when any is changed.
    void commit() override;
    void commitCfg();
    void commitNetworks();
    void commitChannels();
    void commitDevices();

    // --- overridable operations ---
    virtual void processRestRequest(rest::RestRequest& request);
    virtual void processBusCallback(BusCallbackMessage& message);
    virtual void processBusCallback_continueCalls(BusCallbackMessage_continueCalls& message);
    virtual void processBusCallback_writeAcknowledge(BusCallbackMessage_writeAcknowledge& message);
    virtual void processBusCallback_valueReceived(BusCallbackMessage_valueReceived& message);
    virtual void processControlMessage(ControlMessage& message);
    virtual void onDriverInitialized();
    virtual void handleTerminate(ControlMessage_terminate& message);
    virtual BusCommunicationStrategy* createBusCommunicationStrategy();
    virtual BusInterface* createBusInterface();
    virtual Network* createNetwork(const schema::Network* document);
    virtual Channel* createChannel(const schema::Channel* document);
    virtual Device* createDevice(const schema::Device* document);
    virtual Fb* createFb(Device& device, const std::string& name, const schema::fragment::DeviceFb* fragment);
    virtual Dp* createDp(Fb& fb, const std::string& name, const schema::fragment::DeviceDp* fragment);
    virtual Command* createCommand(const std::string& name, const schema::fragment::Cmd* fragment);
    virtual void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object);
    virtual void onUnrelatedObjectDelete(const base::Uri& uri);
    virtual void onTerminate(ControlMessage_terminate& message);

private:
    void processTimedRestRequest(rest::RestRequest& request);
    // Runs `step`; any exception is logged (with the request, masked) and ends it.
    template <class F>
    bool guarded(F step, const rest::RestRequest* request);

    static Driver* s_instance;

    std::unique_ptr<DriverImpl> _impl;
    std::string _driverType;
    NetworkMap _networks;
    ChannelMap _channels;
    DeviceMap _devices;
    base::TimerService* _timerService;
    BusCommunicationStrategy* _busCommunicationStrategy = nullptr;
    BusInterface* _busInterface = nullptr;
    CallContext _callContext;
    std::unique_ptr<RelatedObjectTable> _relatedObjectTable;
    std::unique_ptr<RelatedObjectListener> _relatedObjectListener;
    int32_t _commandRetryTime = 0;
    int32_t _continueCallsTimeout = 10;
    base::Timer _continueTimer;
    bool _driverInitialized = false;
    DriverConfig _config;
    uint32_t _driverFlags = 0;
    schema::About _about;
};

} // namespace driver
} // namespace kest
