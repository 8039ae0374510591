#pragma once

#include "platform/lonstack/engine/LtLre.h"
#include "platform/lonstack/engine/NodeTables.h"
#include "platform/lonstack/values/LtMsgIn.h"
#include "platform/lonstack/values/LtReadOnlyData.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace lonstack {

class LtApplication;
class LtLogicalChannel;
class LtNetworkVariable;
class Strand;
struct LtFrame;

// What a fault hook makes of a message before the node takes it: the
// simulator's faults, applied by the production engine. [D]
struct LtFault {
    enum Kind : int {
        NONE,
        SILENCE,   // taken, but neither handled nor answered: repeats are duplicates
        DELAY,     // handled; the acknowledgement or response leaves value ms later
        FAIL_CODE, // not handled; a request gets the failure code
        LENGTH,    // handled; the response data cut or padded with zeros to value bytes
        DROP,      // lost before the node saw it
        ACK_ONLY,  // handled; a request gets an acknowledgement instead of its response
    };
    Kind kind = NONE;
    int value = 0;
};
// Asked on the node's strand for every arriving message (code byte first).
using LtFaultHook = std::function<LtFault(const byte* apdu, int length)>;

// What a node's traffic observer sees: the hook behind call logs.
struct LtTrafficEvent {
    enum Kind : int {
        RECEIVED,     // a message taken and handled (once per transaction)
        DUPLICATE,    // a repeated message answered from the cache or dropped
        TRANSMITTED,  // a frame the node sent
        DOMAIN_UPDATED,
        WINK,
        RESET,
        FORWARDED,    // a router half passed a frame to its partner
        HELD,         // a router half kept a frame on its side
        DROPPED,      // a message the fault hook took off the wire
        STATE,        // the node state changed; code holds the new state byte
    };
    // What a transmitted frame carries.
    enum Pdu : int { MESSAGE, ACK, RESPONSE, CHALLENGE, AUTH_REPLY, REMINDER };
    Kind kind = RECEIVED;
    int service = 0;   // LtServiceType of a message; -1 for an acknowledgement or response
    Pdu pdu = MESSAGE;
    int code = -1;     // APDU code, -1 without one
    int tid = 0;
    bool priority = false;
    int sourceSubnet = 0;
    int sourceNode = 0;
    // How it was addressed: an LtAddressType (-1 unknown), the destination
    // subnet, and the node, or the group of a group address.
    int destinationType = -1;
    int destinationSubnet = 0;
    int destinationNode = 0;
    const byte* destinationId = nullptr; // the Neuron ID of a Neuron-ID address
    LtFault::Kind fault = LtFault::NONE; // applied to a message taken or dropped
    const byte* apdu = nullptr; // code byte and data; valid during the call only
    int apduLength = 0;
};
using LtTrafficObserver = std::function<void(const LtTrafficEvent&)>;

// The LonTalk engine of one node: its tables and state, the outgoing
// transactions, duplicate detection, the network-management and diagnostic
// server every node runs, network variables, and router forwarding. All
// protocol work runs on the node's strand; the synchronous calls of the
// stack read and write state under one short mutex that is never held
// across a callback, a send or a wait.
class LonTalkNode {
public:
    // Router types. [P routers]
    static constexpr int ROUTER_CONFIGURED = 0;
    static constexpr int ROUTER_LEARNING = 1;
    static constexpr int ROUTER_BRIDGE = 2;
    static constexpr int ROUTER_REPEATER = 3;
    // [D] receive timer of messages not sent to a group.
    static constexpr int DEFAULT_RECEIVE_TIMER_MS = 768;
    // [D] how long a reset node stays silent.
    static constexpr int DEFAULT_RESET_MS = 50;
    // [D] table writes are saved once they have been quiet this long.
    static constexpr int PERSIST_DELAY_MS = 200;
    // [D] version and capabilities the node reports.
    static constexpr int FIRMWARE_VERSION = 19;

    virtual ~LonTalkNode();
    LonTalkNode(const LonTalkNode&) = delete;
    LonTalkNode& operator=(const LonTalkNode&) = delete;

    int getRouterType() const;
    void setRouterType(int type);
    // 1: take the forwarding tables from the stored ones. [D]
    void setRouterMode(int mode);

    // Called on the node's strand with no lock held; set before traffic.
    void setTrafficObserver(LtTrafficObserver observer);
    // Called on the node's strand for every arriving message; set before traffic.
    void setFaultHook(LtFaultHook hook);
    // [D] how long a message's receive record lasts when it did not come to a
    // group; DEFAULT_RECEIVE_TIMER_MS unless set.
    void setReceiveTimer(int ms) { _receiveTimerMs.store(ms < 1 ? 1 : ms); }
    // What query status and query full version report: the firmware version,
    // and the five bytes major, two of the platform, minor, build. [D values]
    void setVersions(int version, const byte* fullVersion);
    // [D] how long a reset keeps the node silent.
    void setResetTime(int ms) { _resetMs.store(ms); }
    // What the node answers to query version: [D] version 1 and no
    // capabilities unless set, so that managers use the classic commands.
    void setNmVersion(int version, int capabilities)
    {
        _nmVersion.store(version & 0xFF);
        _nmCapabilities.store(capabilities & 0xFFFF);
    }

    // Messages the application received and has not released yet.
    int getUnreleasedCount() const { return _unreleased.load(); }
    // Runs done on the node's strand once everything the node received or
    // was given before this call has been handled. False when not running.
    bool runAfterPending(std::function<void()> done) { return post(std::move(done)); }
    // Runs done where the application's callbacks run, once the node has
    // handled what it was given before this call and the application has
    // been told of it. False when not running or without an application.
    bool runAfterEvents(std::function<void()> done);

protected:
    explicit LonTalkNode(LtLogicalChannel* channel);

    // Kinds of event the application thread delivers, in the order posted.
    struct AppEvent {
        enum Kind : int {
            RESET, OFFLINE, ONLINE, MSG_ARRIVES, MSG_COMPLETES, RESP_ARRIVES, NV_UPDATE, NV_COMPLETES,
            NV_ADDED, NV_CHANGED, NV_DELETED, PERSISTENCE_LOST, MEMORY_READ, MEMORY_WRITE, CALL,
        };
        Kind kind = RESET;
        LtMsgTag* tag = nullptr;
        bool success = false;
        LtMsgIn* msgIn = nullptr;
        LtRespIn* respIn = nullptr;
        LtNetworkVariable* nv = nullptr;
        std::shared_ptr<LtNetworkVariable> retired; // a deleted variable, freed once the application was told
        int arrayIndex = 0;
        int changeKind = 0;
        std::vector<byte> data;
        LtIncomingAddress address;
        int memoryAddress = 0;
        uint64_t memoryRequest = 0;
        bool outstandingPriority = false; // a completion gives back a priority message slot
        bool countsOutstanding = false;
        std::function<void()> call;
    };

    struct Sizes {
        int domains = 1;
        int addressEntries = 15;
        int staticNvs = 0;
        int dynamicNvs = 0;
        int aliases = 0;
    };

    // Registration of the node under an index: its identity, its tables and
    // their files, its strand, and its place on the channel.
    LtErrorType startNode(int index, LtApplication* application, const Sizes& sizes, const LtProgramId& programId,
                          bool persistTables);
    // No more traffic or callbacks; pending table writes are saved first.
    void stopNode();
    // The dynamic variables the node-definition file holds (none when it is
    // missing or damaged).
    using DynamicNv = NodeTables::DynamicNv;
    std::vector<DynamicNv> storedDynamicNvs() const;
    bool isStarted() const { return _started.load(); }
    int getIndex() const { return _index; }
    LtLogicalChannel* getChannel() const { return _channel; }

    // --- Synchronous state (node mutex) -------------------------------------
    int nodeStateByte() const;
    void setState(int state);
    void setSoftOffline(bool offline);
    LtErrorType readDomain(int index, LtDomainConfiguration& out) const;
    LtErrorType writeDomain(int index, const LtDomainConfiguration& domain, bool persist);
    LtErrorType readAddress(int index, LtAddressConfiguration& out) const;
    LtErrorType writeAddress(int index, const LtAddressConfiguration& address);
    LtErrorType readNvConfig(int index, LtNetworkVariableConfiguration& out) const;
    LtErrorType writeNvConfig(int index, const LtNetworkVariableConfiguration& config);
    void readStatus(LtStatus& out) const;
    void clearStatusCounters();
    LtUniqueId uniqueId() const;
    void readOnlyData(byte* out) const;
    LtErrorType routeOf(int domainIndex, LtRoutingMap& out) const;
    // The forwarding tables of a router half's side; the domain is the half's own.
    LtErrorType writeRoute(int domainIndex, const LtRoutingMap& route);
    // Bytes of the configuration structure and of the read-only structure
    // (not the Neuron ID); false past their end.
    bool writeConfigBytes(int offset, const byte* data, int count);
    bool writeReadOnlyBytes(int offset, const byte* data, int count);
    // Whether the node answers query ID with selector 1 and 2.
    void setSelected(bool selected);
    void resetTables();

    // --- Application side ---------------------------------------------------
    LtMsgOut* allocMessage(bool priority);
    void freeMessage(LtMsgOut* message);
    // The message belongs to the node from here on; its completion follows.
    void submitMessage(LtMsgOut* message);
    void submitResponse(LtRespOut* response);
    void releaseIn(LtMsgIn* message);
    void releaseResp(LtRespIn* response);
    void setMessageLimits(int normal, int priority);
    void setTxIdLifetimeMs(int ms) { _tidLifetimeMs.store(ms < 0 ? 0 : ms); }
    void setReceiveAll(bool on) { _receiveAllBroadcasts.store(on); }
    void setDirectCallbacks(bool on) { _directCallbacks.store(on); }
    void setFlush(bool on);
    // A registered variable (index -1: the next static index) or a dynamic
    // one at its index, announced with nvAdded. The node owns it.
    LtErrorType addNetworkVariable(LtNetworkVariable* nv, int index, bool dynamic);
    // Takes a dynamic variable off the node; nvDeleted follows, and the
    // record is freed after it.
    LtErrorType removeNetworkVariable(int index);
    // The variable served at index (any element of an array); null for none.
    LtNetworkVariable* networkVariableAt(int index) const;
    LtErrorType propagateNv(LtNetworkVariable* nv);
    LtErrorType pollNv(LtNetworkVariable* nv);
    void addMemoryWindow(int base, int size);
    void servicePin();
    // Forgets pending table writes and deletes the index's files.
    void deleteFiles();

    // --- Events ---------------------------------------------------------------
    // Runs the queued events' callbacks on the calling thread; the number run.
    int pumpEvents();
    // True when an event is waiting, false after ms (-1: until one comes, or
    // until wakeEvents).
    bool waitEvents(int ms);
    void wakeEvents();
    bool eventsWoken() const;
    void resetEventWake();
    void setEventLimits(int arrivals, int others);
    // The application callback running now and since when (0: none).
    uint64_t callbackStartedMs() const { return _callbackStartedMs.load(); }

    // --- Router ----------------------------------------------------------------
    void setPartnerNode(LonTalkNode* partner);
    bool isRouterHalf() const { return _routerHalf; }
    void setRouterHalf(bool on) { _routerHalf = on; }

    const char* nodeName() const { return _name.c_str(); }
    void setNodeName(const std::string& name) { _name = name; }

private:
    // With _eventMutex held: whether a sleeping waiter needs a notify.
    bool wakeWaiterLocked();
    static void endOfTurn(void* node);

    // ---- Types used on the strand ----
    struct RxKey {
        byte domain[6];
        int domainLength;
        int subnet;
        int node;
        bool priority;
        bool operator==(const RxKey& o) const;
    };
    struct RxKeyHash {
        size_t operator()(const RxKey& k) const;
    };
    struct RxRecord {
        uint64_t id = 0;
        int tid = 0;
        uint64_t expiresMs = 0;
        int lifetimeMs = DEFAULT_RECEIVE_TIMER_MS;
        bool request = false;
        bool done = false;       // the handler ran; a reply is cached when there is one
        bool hasReply = false;
        LtPacket reply;
        bool authPending = false;
        byte challenge[8] = {};
        LtPacket original;       // the frame waiting for its authentication reply
        LtFault fault;           // applied to the transaction's answer
    };
    // Where a received message came from and how to answer it.
    struct RxContext {
        int service = 0;          // LtServiceType
        bool priority = false;
        bool authenticated = false;
        int domainIndex = 0;      // LtIncomingAddress::FLEX_DOMAIN for the flex domain
        byte domain[6] = {};
        int domainLength = 0;
        int sourceSubnet = 0;
        int sourceNode = 0;
        int destinationType = 0;  // LtAddressType of how it was addressed
        int destinationSubnet = 0;
        int group = -1;           // >= 0 when it came to one of our groups
        int member = 0;
        int tid = 0;
        bool fromSelf = false;
        int receiveTimerMs = DEFAULT_RECEIVE_TIMER_MS;
        int destinationNode = 0;
        LtFault fault;            // what the fault hook made of the message
        RxKey key{};
        uint64_t record = 0;
    };
    struct OutItem {
        enum Kind : int { APP, NV_UPDATE, NV_POLL, INTERNAL };
        std::unique_ptr<LtMsgOut> message;
        Kind kind = APP;
        int nvIndex = -1;
        int arrayIndex = 0;
        bool countsOutstanding = false;
    };
    struct Transaction {
        OutItem item;
        bool priority = false;
        int service = 0;
        int tid = 0;
        int domainIndex = 0;
        LtPacket frame;
        int attemptsLeft = 0;
        int txTimerMs = 0;
        uint64_t timerId = 0;
        uint64_t serial = 0;
        bool unicast = true;
        bool groupAddressed = false;
        int wanted = 0;           // acknowledgements or responses that complete it; 0: all that come
        std::vector<int> replied; // who has answered
        bool turnaround = false;
        bool authenticated = false;
        bool fromNoAddress = false;
    };

    // ---- Strand work ----
    bool post(std::function<void()> closure);
    void onPacket(const LtPacket& packet);
    void receiveFrame(const LtPacket& packet, bool fromSelf);
    bool matchDomain(const LtFrame& f, RxContext& ctx, bool& flex) const;
    bool matchAddress(const LtFrame& f, RxContext& ctx, bool flex) const;
    RxRecord* findRecord(const RxKey& key, uint64_t id = 0);
    static RxKey keyOf(const RxContext& ctx);
    void acceptMessage(const LtFrame& f, const LtPacket& packet, RxContext& ctx, bool authenticatedNow);
    void sendChallenge(const RxContext& ctx, const byte* challenge, int pduFormat);
    void fillReplyAddress(const RxContext& ctx, LtFrame& f) const;
    void domainKey(int domainIndex, byte* key) const;
    void dispatch(const byte* apdu, int length, RxContext& ctx);
    void deliverToApplication(const byte* apdu, int length, const RxContext& ctx);
    // An acknowledgement or response to subnet 0, node 0 of the zero-length
    // domain, for a transaction of ours that went out from there.
    bool isAnswerToNoAddress(const LtFrame& f) const;
    void handleAck(const LtFrame& f);
    void handleResponse(const LtFrame& f);
    void handleChallenge(const LtFrame& f);
    void handleAuthReply(const LtFrame& f, RxContext& ctx);
    void sendAck(const RxContext& ctx);
    // The answer to a taken message leaves, now or after a delay fault, and
    // is kept for repeats from the moment it leaves.
    void sendReply(const RxContext& ctx, const LtPacket& packet, const LtFault& fault);
    void cacheReply(const RxContext& ctx, const LtPacket& packet);
    LtFault faultOf(const RxContext& ctx);
    static LtIncomingAddress incomingAddress(const RxContext& ctx);
    // Sends (and caches) the response of a request; failure code when code < 0.
    void respond(const RxContext& ctx, int code, const byte* data, int length);
    void respondRef(const LtIncomingAddress& address, bool priority, const LtRequestRef& ref, int code,
                    const byte* data, int length);

    void transmit(const LtPacket& packet, bool loopToSelf);
    // ctx, when given, adds how the message was addressed and its fault.
    void observe(LtTrafficEvent::Kind kind, int service, int tid, bool priority, int subnet, int node,
                 const byte* apdu, int length, const RxContext* ctx = nullptr);
    void observeState();

    // Outgoing
    void enqueue(OutItem item);
    void startNext(int priority);
    bool buildTransaction(Transaction& tx);
    int chooseTid(int priority, const LtOutgoingAddress& address);
    void armTimer(Transaction& tx);
    void onTimer(int priority, uint64_t serial);
    void complete(int priority, bool success);
    void failAll();

    // Network management and diagnostics
    enum NmResult : int { NM_OK, NM_FAIL, NM_SILENT, NM_DEFERRED };
    void serveNm(const byte* apdu, int length, RxContext& ctx);
    // Carries out one request; out receives the data of a success response.
    NmResult nmExecute(const byte* apdu, int length, RxContext& ctx, std::vector<byte>& out);
    NmResult nmExpanded(const byte* data, int length, RxContext& ctx, std::vector<byte>& out);
    NmResult nmMemoryRead(int code, int mode, int address, int count, RxContext& ctx, std::vector<byte>& out);
    NmResult nmMemoryWrite(int code, int mode, int address, int count, const byte* data, RxContext& ctx);
    NmResult nmRouter(int code, const byte* data, int length, std::vector<byte>& out);
    // 1: inside the application's memory window, 0: outside, -1: across its edge.
    int inWindow(int address, int count) const;
    NmResult toApplication(std::unique_lock<std::mutex>& lock, int kind, int code, int address, std::vector<byte> data,
                           const RxContext& ctx);
    NmResult nmSetMode(const byte* data, int length);
    void answer(const RxContext& ctx, int code, NmResult result, const std::vector<byte>& out);
    void doReset();
    void escapeToPartner(const byte* apdu, int length, RxContext& ctx);

    // Network variables
    void nvMessage(const byte* apdu, int length, RxContext& ctx);
    bool nvWriteByIndex(int index, const byte* value, int length, const RxContext& ctx);
    bool nvFetch(int index, std::vector<byte>& value) const;
    bool appOnline() const;
    bool outgoingAddress(int addressIndex, LtOutgoingAddress& out) const;
    LtErrorType sendNvMessage(LtNetworkVariable* nv, bool poll);
    void nvCompleted(const OutItem& item, bool success);
    void nvPollResponse(const Transaction& tx, const LtFrame& f);

    // Router
    void routerForward(const LtFrame& f, const LtPacket& packet, bool toMe);
    void forwardOut(const LtPacket& packet);
    std::shared_ptr<Strand> strand() const { return _strand; }

    // Persistence
    void schedulePersist();
    void persistNow();
    bool loadImage();

    // Events
    // False when refused (the queue of its kind is full) or nobody listens.
    bool postEvent(AppEvent event);
    void runEvent(AppEvent& event);
    void completeMemory(uint64_t request, bool success, const std::vector<byte>& data);

    LtDomainConfiguration domainFor(int index) const;
    bool domainInUse(int index) const;

    // ---- Identity and collaborators ----
    LtLogicalChannel* _channel;
    std::string _name;
    int _index = -1;
    LtApplication* _application = nullptr;
    std::shared_ptr<Strand> _strand;
    std::shared_ptr<LtLre> _lre;
    std::shared_ptr<LtLreClient> _client;
    std::atomic<bool> _started{false};
    LonTalkNode* _partner = nullptr;           // the other router half; used only on its strand
    std::shared_ptr<Strand> _partnerStrand;
    bool _routerHalf = false;
    LtTrafficObserver _observer;
    LtFaultHook _faultHook;
    bool _persistTables = true;

    // ---- State under _mutex ----
    mutable std::mutex _mutex;
    NodeTables _tables;
    LtReadOnlyData _readOnly;
    LtProgramId _programId;
    bool _softOffline = false;
    LtStatus _counters; // the counters, reset cause and error of the status
    int _firmwareVersion = FIRMWARE_VERSION;
    byte _fullVersion[5] = {FIRMWARE_VERSION, 0, 0, 0, 0};
    int _nvCapacity = 0;
    struct NvSlot {
        LtNetworkVariable* nv = nullptr;
        std::shared_ptr<LtNetworkVariable> retired; // a deleted variable, freed once the application was told
        int arrayIndex = 0;
        bool inTransit = false;
        bool dynamic = false;
    };
    std::map<int, NvSlot> _nvs;
    std::vector<std::unique_ptr<LtNetworkVariable>> _ownedNvs;
    int _nextStaticNv = 0;
    int _memoryBase = -1;
    int _memorySize = 0;
    std::map<int, std::vector<byte>> _memory; // sparse absolute image, 256-byte pages
    bool _persistScheduled = false;
    uint64_t _persistTimer = 0;
    bool _persistDirty = false;
    std::map<int, uint64_t> _learned[NodeTables::MAX_DOMAINS]; // learning router: subnets seen on this side

    // ---- Strand-only state ----
    std::unordered_map<RxKey, RxRecord, RxKeyHash> _records;
    uint64_t _nextRecord = 1;
    std::deque<OutItem> _queue[2];
    std::unique_ptr<Transaction> _active[2];
    uint64_t _nextSerial = 1;
    int _nextTid[2] = {1, 1};
    struct TidUse {
        int tid;
        uint64_t atMs;
    };
    std::map<uint64_t, TidUse> _tidUses[2];
    bool _flushing = false;
    uint64_t _silentUntilMs = 0;
    struct MemoryRequest {
        int code = 0;
        RxContext ctx;
    };
    std::map<uint64_t, MemoryRequest> _memoryRequests;
    bool _resetPending = false;
    uint64_t _nextMemoryRequest = 1;
    uint64_t _randomState = 0;

    // ---- Shared counters and settings ----
    std::atomic<int> _tidLifetimeMs{0};
    std::atomic<bool> _receiveAllBroadcasts{false};
    std::atomic<bool> _directCallbacks{false};
    std::atomic<int> _resetMs{DEFAULT_RESET_MS};
    std::atomic<int> _receiveTimerMs{DEFAULT_RECEIVE_TIMER_MS};
    std::atomic<int> _nmVersion{1};
    std::atomic<int> _nmCapabilities{0};
    std::atomic<int> _outstanding[2] = {};
    std::atomic<int> _outstandingLimit[2];
    std::atomic<int> _unreleased{0};

    // ---- Application events ----
    mutable std::mutex _eventMutex;
    std::condition_variable _eventReady;
    std::deque<AppEvent> _events;
    int _eventArrivals = 0;
    int _eventOthers = 0;
    int _arrivalLimit = 200;
    int _otherLimit = 200;
    bool _stateLost = false; // a state change was refused: the application hears the current state
    bool _resetLost = false;
    bool _eventWake = false;
    bool _refusing = false;
    int _eventWaiters = 0;           // threads asleep in waitEvents
    bool _eventSignalled = false;    // a notify is on its way to one of them
    bool _eventWakeDeferred = false; // the end of the strand's turn wakes them
    std::atomic<uint64_t> _callbackStartedMs{0};
};

} // namespace lonstack
