#pragma once

#include "platform/lonstack/engine/ApplicationEvents.h"
#include "platform/lonstack/engine/LtLre.h"
#include "platform/lonstack/engine/LtTraffic.h"
#include "platform/lonstack/engine/NmServer.h"
#include "platform/lonstack/engine/NodeImage.h"
#include "platform/lonstack/engine/NodeTables.h"
#include "platform/lonstack/engine/NvTable.h"
#include "platform/lonstack/engine/ReceiveRecords.h"
#include "platform/lonstack/engine/TransactionEngine.h"
#include "platform/lonstack/values/LtMsgIn.h"
#include "platform/lonstack/values/LtReadOnlyData.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lonstack {

class LtApplication;
class LtLogicalChannel;
class LtNetworkVariable;
class Strand;
struct LtFrame;

// The LonTalk engine of one node, composed of its parts: the receive path
// (domain and address matching, authentication, replies) over its
// ReceiveRecords, a TransactionEngine for what it sends, the NmServer every
// node runs, its NvTable, its ApplicationEvents and its NodeImage, plus
// router forwarding for a router half.
// Threads and locks: protocol work runs on the node's strand, which owns the
// receive records, the transactions and the pending memory-window requests.
// The synchronous calls of the stack read and write the tables, the
// variables and the status under the short state mutex _mutex, never held
// across a callback, a send or a wait. Settings are atomics. The event queue
// and the image have locks of their own, taken before the state mutex.
class LonTalkNode {
public:
    // Router types. [P routers]
    static constexpr int ROUTER_CONFIGURED = 0;
    static constexpr int ROUTER_LEARNING = 1;
    static constexpr int ROUTER_BRIDGE = 2;
    static constexpr int ROUTER_REPEATER = 3;
    // [D] receive timer of messages not sent to a group.
    static constexpr int DEFAULT_RECEIVE_TIMER_MS = kDefaultReceiveTimerMs;
    // [D] how long a reset node stays silent.
    static constexpr int DEFAULT_RESET_MS = 50;
    // [D] table writes are saved once they have been quiet this long.
    static constexpr int PERSIST_DELAY_MS = NodeImage::SAVE_DELAY_MS;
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
    std::vector<DynamicNv> storedDynamicNvs() const { return _image.storedDynamicNvs(); }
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
    void setMessageLimits(int normal, int priority) { _transactions.setLimits(normal, priority); }
    void setTxIdLifetimeMs(int ms) { _transactions.setTidLifetimeMs(ms); }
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
    LtErrorType propagateNv(LtNetworkVariable* nv) { return sendNvMessage(nv, false); }
    LtErrorType pollNv(LtNetworkVariable* nv) { return sendNvMessage(nv, true); }
    void addMemoryWindow(int base, int size);
    void servicePin();
    // Forgets pending table writes and deletes the index's files.
    void deleteFiles() { _image.deleteFiles(); }

    // --- Events ---------------------------------------------------------------
    // Runs the queued events' callbacks on the calling thread; the number run.
    int pumpEvents();
    // True when an event is waiting, false after ms (-1: until one comes, or
    // until wakeEvents).
    bool waitEvents(int ms) { return _events.wait(ms); }
    void wakeEvents() { _events.wake(); }
    bool eventsWoken() const { return _events.woken(); }
    void resetEventWake() { _events.resetWake(); }
    void setEventLimits(int arrivals, int others) { _events.setLimits(arrivals, others); }
    // The application callback running now and since when (0: none).
    uint64_t callbackStartedMs() const { return _events.callbackStartedMs(); }

    // --- Router ----------------------------------------------------------------
    void setPartnerNode(LonTalkNode* partner);
    bool isRouterHalf() const { return _routerHalf; }
    void setRouterHalf(bool on) { _routerHalf = on; }

    const char* nodeName() const { return _name.c_str(); }
    void setNodeName(const std::string& name) { _name = name; }

private:
    class NmPort; // the server's view of the node (NodeNm.cpp)
    class TxPort; // the transaction engine's (NodeTransmit.cpp)

    bool post(std::function<void()> closure);

    // Receiving (NodeReceive.cpp)
    void receiveFrame(const LtPacket& packet, bool fromSelf);
    bool matchDomain(const LtFrame& f, RxContext& ctx, bool& flex) const;
    bool matchAddress(const LtFrame& f, RxContext& ctx, bool flex) const;
    // A frame that matched: its fault, then by PDU to where it goes.
    void takeFrame(const LtFrame& f, const LtPacket& packet, RxContext& ctx);
    void acceptMessage(const LtFrame& f, const LtPacket& packet, RxContext& ctx);
    void acceptProven(const LtFrame& f, RxContext& ctx);
    void handleAuthReply(const LtFrame& f, RxContext& ctx);
    void dispatch(const byte* apdu, int length, RxContext& ctx);
    void deliverToApplication(const byte* apdu, int length, const RxContext& ctx);
    // An acknowledgement or response to subnet 0, node 0 of the zero-length
    // domain, for a transaction of ours that went out from there.
    bool isAnswerToNoAddress(const LtFrame& f) const;
    void observe(LtTrafficEvent::Kind kind, int service, int tid, bool priority, int subnet, int node,
                 const byte* apdu, int length, const RxContext* ctx = nullptr);
    void observeState();
    static LtIncomingAddress incomingAddress(const RxContext& ctx);

    // Replies (NodeReply.cpp)
    void fillReplyAddress(const RxContext& ctx, LtFrame& f) const;
    void domainKey(int domainIndex, byte* key) const;
    void sendChallenge(const RxContext& ctx, const byte* challenge, int pduFormat);
    void answerChallenge(const LtFrame& f);
    void sendAck(const RxContext& ctx);
    // The answer to a taken message leaves, now or after a delay fault, and
    // is kept for repeats from the moment it leaves.
    void sendReply(const RxContext& ctx, const LtPacket& packet, const LtFault& fault);
    LtFault faultOf(const RxContext& ctx) { return _records.faultOf(ctx.key, ctx.record, ctx.fault); }
    // Sends (and caches) the response of a request.
    void respond(const RxContext& ctx, int code, const byte* data, int length);
    void respondRef(const LtIncomingAddress& address, bool priority, const LtRequestRef& ref, int code,
                    const byte* data, int length);

    // Transmitting (NodeTransmit.cpp)
    void transmit(const LtPacket& packet, bool loopToSelf);
    bool frameDomain(const LtOutgoingAddress& address, Transaction& tx, LtFrame& f);
    void responseArrived(const Transaction& tx, const LtFrame& f);
    void completed(OutItem& item, bool success);

    // Network management (NodeNm.cpp)
    void serveNm(const byte* apdu, int length, RxContext& ctx);
    void answer(const RxContext& ctx, int code, NmServer::Result result, const std::vector<byte>& out);
    void doReset();
    bool toApplication(NmServer::WindowRequest kind, int code, int address, std::vector<byte> data,
                       const RxContext& ctx);
    void completeMemory(uint64_t request, bool success, const std::vector<byte>& data);
    void escapeToPartner(const byte* apdu, int length, const RxContext& ctx);
    bool clearTable(int table, int first, int last);
    void schedulePersist();
    NodeImage::Files imageFiles() const;

    // Network variables (NodeNv.cpp)
    void nvMessage(const byte* apdu, int length, RxContext& ctx);
    bool nvWriteByIndex(int index, const byte* value, int length, const RxContext& ctx);
    bool appOnline() const;
    LtErrorType sendNvMessage(LtNetworkVariable* nv, bool poll);
    void nvCompleted(const OutItem& item, bool success);
    void nvPollResponse(const Transaction& tx, const LtFrame& f);

    // Router (NodeRouter.cpp)
    void routerForward(const LtFrame& f, const LtPacket& packet, bool toMe);
    // With _mutex held: whether a frame of one of the half's domains goes on.
    bool forwardsIn(int domain, const LtFrame& f);
    void forwardOut(const LtPacket& packet);

    // Events
    // False when refused (the queue of its kind is full) or nobody listens.
    bool postEvent(AppEvent event);
    void giveBack(const AppEvent& event);
    void runEvent(AppEvent& event);

    // ---- Identity and collaborators (set at start, before traffic) ----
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
    LtTrafficObserver _observer;  // strand
    LtFaultHook _faultHook;       // strand

    // ---- State under _mutex ----
    mutable std::mutex _mutex;
    NodeTables _tables;
    LtReadOnlyData _readOnly;
    LtProgramId _programId;
    NvTable _nvs{_tables};
    bool _softOffline = false;
    LtStatus _counters; // the counters, reset cause and error of the status
    int _firmwareVersion = FIRMWARE_VERSION;
    byte _fullVersion[5] = {FIRMWARE_VERSION, 0, 0, 0, 0};
    int _memoryBase = -1;
    int _memorySize = 0;
    std::map<int, std::vector<byte>> _memory; // sparse absolute image, 256-byte pages
    std::map<int, uint64_t> _learned[NodeTables::MAX_DOMAINS]; // learning router: subnets seen on this side

    // ---- Strand-only state ----
    ReceiveRecords _records;
    std::unique_ptr<TxPort> _txPort;
    TransactionEngine _transactions;
    std::unique_ptr<NmPort> _nmPort;
    NmServer _server;
    uint64_t _silentUntilMs = 0;
    struct MemoryRequest {
        int code = 0;
        RxContext ctx;
    };
    std::map<uint64_t, MemoryRequest> _memoryRequests;
    bool _resetPending = false;
    uint64_t _nextMemoryRequest = 1;

    // ---- Settings and counters any thread may use ----
    std::atomic<bool> _receiveAllBroadcasts{false};
    std::atomic<bool> _directCallbacks{false};
    std::atomic<int> _resetMs{DEFAULT_RESET_MS};
    std::atomic<int> _receiveTimerMs{DEFAULT_RECEIVE_TIMER_MS};
    std::atomic<int> _nmVersion{1};
    std::atomic<int> _nmCapabilities{0};
    std::atomic<int> _unreleased{0};

    // ---- Parts with locks of their own ----
    ApplicationEvents _events;
    NodeImage _image;
};

} // namespace lonstack
