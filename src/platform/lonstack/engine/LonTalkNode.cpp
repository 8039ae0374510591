// The node's life cycle, what its application hands it, and the events it
// hands back.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/engine/NodePorts.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/stack/LtApplication.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <algorithm>
#include <set>

namespace lonstack {

namespace {

// Application indexes in use in this process.
struct Indexes {
    // Guards the set below, since nodes of one process may start and stop on different threads.
    std::mutex mutex;
    std::set<int> used;
};

// The set is built on first use and shared by every node of the process; the language makes that
// first construction thread-safe.
Indexes& indexes()
{
    static Indexes instance;
    return instance;
}

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

constexpr int kMaxAddressEntries = 4096;
constexpr int kMaxAliases = 8192;
constexpr int kMaxNvs = 8192;

} // namespace

// Members are built in the order the class declares them, so each port must stay declared before
// the engine that dereferences its pointer here. The ports receive the node while it is still
// under construction.
LonTalkNode::LonTalkNode(LtLogicalChannel* channel)
    : _channel(channel), _name("node"), _txPort(new TxPort(*this)), _transactions(*_txPort),
      _nmPort(new NmPort(*this)), _server(*_nmPort)
{
}

LonTalkNode::~LonTalkNode() { stopNode(); }

// False before the first start, when there is no strand yet, and when the strand does not take the
// closure. Callers that handed over something owned must deal with that result.
bool LonTalkNode::post(std::function<void()> closure) { return _strand && _strand->post(std::move(closure)); }

// The checks that can fail run first and the index is claimed last among them, so no error return
// has to give an index back. After the claim come identity and tables, the stored image, the
// strand, and then the channel, so that arriving frames find the tables loaded.
LtErrorType LonTalkNode::startNode(int index, LtApplication* application, const Sizes& sizes,
                                   const LtProgramId& programId, bool persistTables)
{
    if (_started.load()) return LT_IN_USE;
    if (_channel == nullptr || _channel->getStartError() != LT_NO_ERROR || !_channel->getMedium())
        return LT_NO_INTERFACE;
    // A single-application channel takes a node only while its medium has no client.
    if (_channel->isSingleApplication() && _channel->getLre()->clientCount(_channel->getMedium().get()) > 0)
        return LT_IN_USE;
    LtUniqueId id;
    if (!LtPlatform::getUniqueId(index, id)) {
        vxlReportEvent("no Neuron ID for application index %d", index);
        return LT_NOT_FOUND;
    }
    {
        std::lock_guard<std::mutex> lock(indexes().mutex);
        // The insert reports false when another node of this process already holds the index.
        if (!indexes().used.insert(index).second) return LT_IN_USE;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _index = index;
        _application = application;
        _programId = programId;
        // Sizes out of range are pulled in, not rejected: 0 domains become 1, and 5000 address
        // entries become 4096.
        _tables.reset(clamp(sizes.domains, 1, NodeTables::MAX_DOMAINS), clamp(sizes.addressEntries, 0, kMaxAddressEntries),
                      clamp(sizes.aliases, 0, kMaxAliases));
        // Static and dynamic counts are clamped separately, so the capacity can reach 8192 + 8192
        // = 16384.
        _nvs.setCapacity(clamp(sizes.staticNvs, 0, kMaxNvs) + clamp(sizes.dynamicNvs, 0, kMaxNvs));
        _readOnly = LtReadOnlyData();
        _readOnly.setUniqueId(id);
        _readOnly.setProgramId(programId);
        LtCommParams params;
        // For a transceiver ID without known parameters the configuration keeps the bytes the
        // table reset gave it.
        if (LtXcvrId::getCommParams(_channel->getXcvrId(), params))
            std::copy(params.getData(), params.getData() + LtCommParams::SIZE,
                      _tables.config + NodeTables::CONFIG_COMM_PARAMS);
        _counters = LtStatus();
        _counters.setResetCause(0x01); // [S] power-up
    }
    _image.configure(index, persistTables);
    // The callback takes the state mutex itself, which is why the block above has ended by now;
    // holding it across the load would deadlock.
    const bool lost = !_image.load([this](bool read, const std::vector<byte>& bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        const bool ok = read && _tables.fromImage(bytes.data(), static_cast<int>(bytes.size()), _programId);
        // An unreadable or unsuitable image leaves the node with freshly reset tables of the same
        // sizes, not with partly loaded ones.
        if (!ok) _tables.reset(static_cast<int>(_tables.domains.size()), _tables.addressCapacity, _tables.aliasCapacity);
        return ok;
    });
    _strand = Strand::create(_name);
    _events.setStrand(_strand);
    // The image gets only a weak reference, so its callback does not keep the strand alive; a save
    // asked for after the strand is gone is simply not posted.
    std::weak_ptr<Strand> strand = _strand;
    _image.begin([this, strand] {
        if (auto s = strand.lock()) s->post([this] { _image.save([this] { return imageFiles(); }); });
    });
    _lre = _channel->getLreShared();
    _client = std::make_shared<LtLreClient>(_strand, [this](const LtPacket& packet) { receiveFrame(packet, false); });
    _lre->attach(_channel->getMedium(), _client);
    _started.store(true);
    _channel->stackRegistered(index);
    // Reset is posted ahead of a persistence loss, so the application hears them in that order.
    // With direct callbacks on, both run inside this call.
    AppEvent reset;
    reset.kind = AppEvent::RESET;
    postEvent(reset);
    if (lost) {
        vxlReportEvent("persistence lost for index %d", index);
        AppEvent event;
        event.kind = AppEvent::PERSISTENCE_LOST;
        postEvent(event);
    }
    return LT_NO_ERROR;
}

void LonTalkNode::stopNode()
{
    // The exchange lets one caller through; a second stop, or the destructor after an explicit
    // stop, returns here.
    if (!_started.exchange(false)) return;
    // Sources go before what they feed: first the frames, then the strand's work, then the
    // transactions, and only then the last save of the tables.
    _lre->detach(_client.get());
    _strand->close();
    _transactions.drop();
    _image.end([this] { return imageFiles(); });
    // Messages and responses are raw pointers and have to be released by hand; a retired variable
    // goes with its event's shared pointer.
    for (AppEvent& event : _events.close()) {
        if (event.msgIn != nullptr) releaseIn(event.msgIn);
        if (event.respIn != nullptr) releaseResp(event.respIn);
    }
    // The index is freed last, so that another node cannot claim it while this one is still saving
    // its image.
    std::lock_guard<std::mutex> lock(indexes().mutex);
    indexes().used.erase(_index);
}

// ---------------------------------------------------------------------------
// Messages of the application

LtMsgOut* LonTalkNode::allocMessage(bool priority)
{
    // A slot is reserved before anything is allocated; null tells the caller that none was
    // granted.
    if (!_transactions.reserve(priority)) return nullptr;
    auto* message = new LtMsgOut;
    message->setPriority(priority);
    // The pool number later tells which slot to give back: 1 for priority, 0 for normal. A
    // negative number marks a message that holds none.
    message->setAllocationPool(priority ? 1 : 0);
    return message;
}

void LonTalkNode::freeMessage(LtMsgOut* message)
{
    if (message == nullptr) return;
    if (message->getAllocationPool() >= 0) _transactions.release(message->getAllocationPool());
    delete message;
}

void LonTalkNode::submitMessage(LtMsgOut* message)
{
    if (message == nullptr) return;
    // Both attempts below copy the closure, so the item sits behind a shared pointer; whichever
    // copy runs moves the contents out once.
    auto item = std::make_shared<OutItem>();
    item->message.reset(message);
    item->kind = OutItem::APP;
    item->countsOutstanding = message->getAllocationPool() >= 0;
    auto enqueue = [this, item] { _transactions.enqueue(std::move(*item)); };
    // With nothing queued on the strand the message goes out on the caller's thread:
    // no worker to wake, no hand-off before the datagram leaves.
    if (_strand && _strand->runHereIfIdle(enqueue)) return;
    if (!post(enqueue)) {
        // Not running: nothing will complete it.
        freeMessage(item->message.release());
    }
}

void LonTalkNode::submitResponse(LtRespOut* response)
{
    if (response == nullptr) return;
    // The shared pointer frees the response after it was sent, and also when the strand does not
    // take the closure.
    std::shared_ptr<LtRespOut> owned(response);
    post([this, owned] {
        respondRef(owned->getRequestAddress(), owned->getPriority(), owned->getRequestRef(), owned->getCode(),
                   owned->getData(), owned->getDataLength());
    });
}

void LonTalkNode::releaseIn(LtMsgIn* message)
{
    if (message == nullptr) return;
    _unreleased.fetch_sub(1);
    delete message;
}

void LonTalkNode::releaseResp(LtRespIn* response)
{
    if (response == nullptr) return;
    _unreleased.fetch_sub(1);
    delete response;
}

void LonTalkNode::setFlush(bool on)
{
    // Transactions belong to the strand, so the switch takes effect there, in order with work
    // posted earlier.
    post([this, on] { _transactions.setFlush(on); });
}

void LonTalkNode::addMemoryWindow(int base, int size)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _memoryBase = base;
    _memorySize = size;
}

// ---------------------------------------------------------------------------
// Events

bool LonTalkNode::postEvent(AppEvent event)
{
    if (_application == nullptr) {
        giveBack(event); // nobody to tell
        return false;
    }
    const ApplicationEvents::Posted posted = _events.post(event);
    if (posted != ApplicationEvents::QUEUED) {
        {
            // The lock covers the counter alone and is gone before the releases and the report.
            std::lock_guard<std::mutex> lock(_mutex);
            _counters.setLostMessages(_counters.getLostMessages() + 1);
        }
        if (event.msgIn != nullptr) releaseIn(event.msgIn);
        if (event.respIn != nullptr) releaseResp(event.respIn);
        if (posted == ApplicationEvents::FIRST_REFUSAL) vxlReportEvent("application queue full (%s)", _name.c_str());
        return false;
    }
    // Callbacks then run on the posting thread, so callers must not hold the state mutex here.
    if (_directCallbacks.load()) pumpEvents();
    return true;
}

void LonTalkNode::giveBack(const AppEvent& event)
{
    // Matches the release in runEvent: an event either runs or is given back, so its slot is
    // returned once.
    if (event.countsOutstanding) _transactions.release(event.outstandingPriority ? 1 : 0);
    if (event.msgIn != nullptr) releaseIn(event.msgIn);
    if (event.respIn != nullptr) releaseResp(event.respIn);
}

int LonTalkNode::pumpEvents()
{
    // The batch leaves the queue before any callback runs, so an event posted from inside a
    // callback is not part of this batch.
    std::deque<AppEvent> events =
        _events.take([this] { return (nodeStateByte() & LtStatus::SOFT_OFFLINE) != 0; });
    for (AppEvent& event : events) {
        _events.callbackStarted(LtPlatform::getClock().monotonicMs());
        runEvent(event);
        _events.callbackEnded();
    }
    return static_cast<int>(events.size());
}

void LonTalkNode::runEvent(AppEvent& e)
{
    LtApplication* app = _application;
    switch (e.kind) {
    case AppEvent::RESET: app->reset(); break;
    case AppEvent::OFFLINE: app->offline(); break;
    case AppEvent::ONLINE: app->online(); break;
    case AppEvent::MSG_ARRIVES: app->msgArrives(e.msgIn); break;
    case AppEvent::MSG_COMPLETES:
        // The slot is free before the application hears of it, so that it may
        // allocate again from inside its completion.
        if (e.countsOutstanding) _transactions.release(e.outstandingPriority ? 1 : 0);
        app->msgCompletes(e.tag, e.success);
        break;
    case AppEvent::RESP_ARRIVES: app->respArrives(e.tag, e.respIn); break;
    case AppEvent::NV_UPDATE:
        // The length is set before the value, so the application finds both matching in its
        // callback.
        if (e.nv->isChangeableLength()) e.nv->setCurLength(static_cast<int>(e.data.size()));
        e.nv->setNvData(e.data.data(), static_cast<int>(e.data.size()), e.arrayIndex);
        app->nvUpdateOccurs(e.nv, e.arrayIndex, &e.address);
        break;
    case AppEvent::NV_COMPLETES: app->nvUpdateCompletes(e.nv, e.arrayIndex, e.success); break;
    case AppEvent::NV_ADDED: app->nvAdded(e.nv); break;
    case AppEvent::NV_CHANGED: app->nvChanged(e.nv, e.changeKind); break;
    case AppEvent::NV_DELETED:
        app->nvDeleted(e.nv);
        // The event's reference keeps the variable alive through the callback above; dropping it
        // earlier could leave the application with a dangling pointer.
        e.retired.reset();
        break;
    case AppEvent::PERSISTENCE_LOST: app->persistenceLost(); break;
    case AppEvent::MEMORY_READ: {
        // For a read, the size of the event's data is the number of bytes wanted: 16 bytes of data
        // ask for 16 bytes of memory.
        std::vector<byte> data(e.data.size());
        const bool ok = app->readMemory(e.memoryAddress, data.data(), static_cast<int>(data.size()));
        // Copied out because the event may be gone when the strand runs the closure. The answer
        // goes through the strand, which owns the pending requests.
        const uint64_t request = e.memoryRequest;
        post([this, request, ok, data] { completeMemory(request, ok, data); });
        break;
    }
    case AppEvent::CALL: e.call(); break;
    case AppEvent::MEMORY_WRITE: {
        const bool ok = app->writeMemory(e.memoryAddress, e.data.data(), static_cast<int>(e.data.size()));
        const uint64_t request = e.memoryRequest;
        post([this, request, ok] { completeMemory(request, ok, {}); });
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// Persistence

void LonTalkNode::schedulePersist()
{
    // Changes made while the node is not started schedule no save.
    if (_started.load()) _image.changed();
}

NodeImage::Files LonTalkNode::imageFiles() const
{
    // One lock spans both files, so they describe the same moment. The mutex is not recursive, so
    // callers must not hold it.
    std::lock_guard<std::mutex> lock(_mutex);
    NodeImage::Files files;
    files.image = _tables.toImage(_programId);
    files.nodeDefinition = NodeTables::toNodeDefinition(_nvs.dynamicRecords());
    return files;
}

} // namespace lonstack
