#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"
#include "kest/base/Timer.h"
#include "kest/driver/CallContext.h"
#include "kest/driver/DocumentType.h"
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
namespace database {
class Database;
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

class AbstractKeyDB;
class AppMessage;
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
class InOutProvider;
class Network;
class PendingRestRequestHandler;
class RelatedObjectListener;
class RelatedObjectTable;
class RestClient;
class SysLogger;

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
    // Created on first use.
    RestClient& getRestClient();
    PendingRestRequestHandler& getPendingRequests() { return *_pendingRequests; }
    SysLogger& getSysLogger() { return *_sysLogger; }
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
    // A state command of a document, sent by the driver: POST of the fragment, or
    // DELETE, to "/~/cmd/<document id>/state/<name>" through the REST client.
    void postStateCommand(const std::string& name, const std::string& documentId,
                          const schema::fragment::Cmd& fragment);
    void deleteStateCommand(const std::string& name, const std::string& documentId);
    // Takes ownership of the request and sets its URI.
    void sendStateCommand(const std::string& name, const std::string& documentId, rest::RestRequest* request);

    // --- initialisation ---
    void setDriverInited();
    void resetDriverInited();

    // --- object registry ---
    // Registers an object of the plug-in (null: a new one from the factory); the
    // driver owns it from then on. Without id it gets a temporary one (-2, -3, ...),
    // and an object the host does not know yet is announced at once. The result is the
    // id text; an empty text means refused (the id is taken by another object, or no
    // temporary id is left): the object stays the caller's.
    std::string addNetwork(Network* network);
    std::string addChannel(Channel* channel);
    std::string addDevice(Device* device);
    // Tells the host, runs the delete hooks and deletes the object.
    void deleteNetwork(Network* network);
    void deleteChannel(Channel* channel);
    void deleteDevice(Device* device);
    // Registration without announcement (the host's own documents).
    std::string addInternalNetwork(Network* network);
    std::string addInternalChannel(Channel* channel);
    std::string addInternalDevice(Device* device);
    // Moves the document to the new id and repairs links to it; false when nothing moved.
    bool processIdChange(int32_t newId, Document& document);
    void updateObjectLinkUri(const base::Uri& oldUri, const base::Uri& newUri);
    void updateObjectLinkUri(Document& document, const std::string& oldUri, const std::string& newUri);
    // Links of a late document to ids that moved meanwhile are set to the new ids.
    void checkObjectLinkForPreviousChanges(Document& document);

    // --- look-ups (ids that are not canonical decimals find nothing) ---
    Network* getNetwork(const std::string& id) const;
    Network* getNetwork(const base::Uri& uri) const;
    Channel* getChannel(const std::string& id) const;
    Channel* getChannel(const base::Uri& uri) const;
    Device* getDevice(const std::string& id) const;
    Device* getDevice(const base::Uri& uri) const;
    Device* getDevice(int32_t id) const;
    // The device of the URI's document id, then its function block or data point.
    Fb* getFb(const base::Uri& uri) const;
    Dp* getDp(const base::Uri& uri) const;
    // An empty id gives the driver's own document.
    Document* getDocument(const std::string& id);
    const Document* getDocument(const std::string& id) const;
    const Command* getCommand(const base::Uri& uri);
    Command* getCommandChangeable(const base::Uri& uri);
    // The request with that message id concerns the object with that id.
    void addPostMapping(int64_t msgId, int64_t rid) { _postMappings[msgId] = rid; }

    // --- commands ---
    // Takes a state command into the document; takes ownership of the fragment.
    void addCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& document);

    // --- answers ---
    void respondError(const rest::RestRequest& request, const std::string& error, int32_t status);
    // Sends the response (owned); one without reqID is dropped. A response without
    // status gets 200.
    void respondResult(rest::RestRequest* response);

    // --- REST helpers ---
    DocumentType getDocumentType(const base::Uri& uri, const json::Value* body, int32_t discriminator);
    bool isForeignDoc(const base::JsonSchema* object) const;
    bool isManagedObj(const base::Uri& uri, const base::JsonSchema* object) const;
    bool isRelatedObject(const rest::RestRequest& request) const;
    bool checkDoubleIfaceHardwarePath(const base::JsonSchema* object);
    void fixServiceHostSubscription(const rest::RestRequest& request);
    bool processRestPutRelatedObject(rest::RestRequest& request);
    bool processRestDeleteRelatedObject(rest::RestRequest& request);
    void setDefaultId(const std::string& id, base::JsonSchema* object);
    // The document's meta takes the id of the URI it is held under.
    static void setIdFromUri(const base::Uri& uri, base::JsonSchema* object);

    // The driver document follows its host.
    void getRelatedObjects(RelatedObjects& related) override;
    // The driver's own service commands; others go to the document's handling.
    void afterServiceCommand(Command& command) override;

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
    // The plug-in's index of its objects by bus keys; none in the base.
    virtual AbstractKeyDB* getKeyDB();
    virtual void processRestRequest(rest::RestRequest& request);
    virtual void processRestList(rest::RestRequest& request);
    virtual void processRestGet(rest::RestRequest& request);
    virtual void processRestGetInvalid(rest::RestRequest& request);
    virtual void processRestGetAbout(rest::RestRequest& request);
    virtual bool processRestGetRelatedObject(rest::RestRequest& request);
    virtual void processRestGetNetwork(rest::RestRequest& request);
    virtual void processRestGetDriver(rest::RestRequest& request);
    virtual void processRestGetChannel(rest::RestRequest& request);
    virtual void processRestGetDevice(rest::RestRequest& request);
    virtual void processRestGetCommand(rest::RestRequest& request);
    virtual void processRestPut(rest::RestRequest& request);
    virtual void processRestPutInvalid(rest::RestRequest& request);
    virtual void processRestPutAbout(rest::RestRequest& request);
    virtual void processRestPutNetwork(rest::RestRequest& request);
    virtual void processRestPutDriver(rest::RestRequest& request);
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestPutChannel(rest::RestRequest& request);
    virtual void processRestPutDevice(rest::RestRequest& request);
    virtual void processRestPutCommand(rest::RestRequest& request);
    virtual void processRestDelete(rest::RestRequest& request);
    virtual void processRestDeleteAbout(rest::RestRequest& request);
    virtual void processRestDeleteNetwork(rest::RestRequest& request);
    virtual void processRestDeleteDriver(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);
    virtual void processRestDeleteChannel(rest::RestRequest& request);
    virtual void processRestDeleteDevice(rest::RestRequest& request);
    virtual void processRestDeleteCommand(rest::RestRequest& request);
    virtual void processBusCallback(BusCallbackMessage& message);
    virtual void processBusCallback_continueCalls(BusCallbackMessage_continueCalls& message);
    virtual void processBusCallback_writeAcknowledge(BusCallbackMessage_writeAcknowledge& message);
    virtual void processBusCallback_valueReceived(BusCallbackMessage_valueReceived& message);
    virtual void processControlMessage(ControlMessage& message);
    virtual void onDriverInitialized();
    virtual void handleTerminate(ControlMessage_terminate& message);
    virtual BusCommunicationStrategy* createBusCommunicationStrategy();
    virtual BusInterface* createBusInterface();
    // The in and out tasks of the run mode; the caller owns the provider.
    virtual InOutProvider* createInOutProvider(bool standalone, bool mqtt);
    virtual Network* createNetwork(const schema::Network* document);
    virtual Channel* createChannel(const schema::Channel* document);
    virtual Device* createDevice(const schema::Device* document);
    virtual Fb* createFb(Device& device, const std::string& name, const schema::fragment::DeviceFb* fragment);
    virtual Dp* createDp(Fb& fb, const std::string& name, const schema::fragment::DeviceDp* fragment);
    virtual Command* createCommand(const std::string& name, const schema::fragment::Cmd* fragment);
    virtual void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object);
    virtual void onUnrelatedObjectDelete(const base::Uri& uri);
    // The persistence task of the corvex run mode (the caller owns it); none in the base.
    virtual database::Database* createDatabase();
    virtual void onTerminate(ControlMessage_terminate& message);

private:
    class OwnRouter;

    void processTimedRestRequest(rest::RestRequest& request);
    // True when the request is done: an answer to a request of the driver, or no URI.
    bool processRestRequestWithMsgId(rest::RestRequest& request);
    template <class T>
    std::string registerObject(T* object);
    template <class T>
    void announce(T* object, const std::string& id);
    template <class T>
    void removeObject(T* object, int32_t status);
    template <class T>
    void putObject(rest::RestRequest& request);
    template <class T>
    void deleteObject(rest::RestRequest& request);
    void sendToHost(int32_t method, const base::Uri& uri, int32_t status, const json::Value* body);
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
    std::map<int64_t, int64_t> _postMappings;
    CallContext _callContext;
    std::unique_ptr<OwnRouter> _ownRouter;
    std::unique_ptr<PendingRestRequestHandler> _pendingRequests;
    std::unique_ptr<RestClient> _restClient;
    std::unique_ptr<RelatedObjectTable> _relatedObjectTable;
    std::unique_ptr<RelatedObjectListener> _relatedObjectListener;
    int32_t _commandRetryTime = 0;
    int32_t _continueCallsTimeout = 10;
    base::Timer _continueTimer;
    std::unique_ptr<SysLogger> _sysLogger;
    bool _driverInitialized = false;
    DriverConfig _config;
    uint32_t _driverFlags = 0;
    schema::About _about;
};

} // namespace driver
} // namespace kest
