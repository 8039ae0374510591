#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/stack/LtApplication.h"
#include "platform/lonstack/values/ByteCodec.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <algorithm>
#include <set>

namespace lonstack {

namespace {

// Application indexes in use in this process.
struct Indexes {
    std::mutex mutex;
    std::set<int> used;
};

Indexes& indexes()
{
    static Indexes instance;
    return instance;
}

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

constexpr int kMaxAddressEntries = 4096;
constexpr int kMaxAliases = 8192;
constexpr int kMaxNvs = 8192;
constexpr int kDefaultMessageLimit = 16;

} // namespace

LonTalkNode::LonTalkNode(LtLogicalChannel* channel) : _channel(channel), _name("node")
{
    _outstandingLimit[0].store(kDefaultMessageLimit);
    _outstandingLimit[1].store(kDefaultMessageLimit);
}

LonTalkNode::~LonTalkNode() { stopNode(); }

bool LonTalkNode::post(std::function<void()> closure) { return _strand && _strand->post(std::move(closure)); }

LtErrorType LonTalkNode::startNode(int index, LtApplication* application, const Sizes& sizes,
                                   const LtProgramId& programId, bool persistTables)
{
    if (_started.load()) return LT_IN_USE;
    if (_channel == nullptr || _channel->getStartError() != LT_NO_ERROR || !_channel->getMedium())
        return LT_NO_INTERFACE;
    if (_channel->isSingleApplication() && _channel->getLre()->clientCount(_channel->getMedium().get()) > 0)
        return LT_IN_USE;
    LtUniqueId id;
    if (!LtPlatform::getUniqueId(index, id)) {
        vxlReportEvent("no Neuron ID for application index %d", index);
        return LT_NOT_FOUND;
    }
    {
        std::lock_guard<std::mutex> lock(indexes().mutex);
        if (!indexes().used.insert(index).second) return LT_IN_USE;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _index = index;
        _application = application;
        _persistTables = persistTables;
        _programId = programId;
        _tables.reset(clamp(sizes.domains, 1, NodeTables::MAX_DOMAINS), clamp(sizes.addressEntries, 0, kMaxAddressEntries),
                      clamp(sizes.aliases, 0, kMaxAliases));
        _nvCapacity = clamp(sizes.staticNvs, 0, kMaxNvs) + clamp(sizes.dynamicNvs, 0, kMaxNvs);
        _readOnly = LtReadOnlyData();
        _readOnly.setUniqueId(id);
        _readOnly.setProgramId(programId);
        LtCommParams params;
        if (LtXcvrId::getCommParams(_channel->getXcvrId(), params))
            std::copy(params.getData(), params.getData() + LtCommParams::SIZE,
                      _tables.config + NodeTables::CONFIG_COMM_PARAMS);
        _counters = LtStatus();
        _counters.setResetCause(0x01); // [S] power-up
    }
    const bool lost = !loadImage();
    _strand = Strand::create(_name);
    _lre = _channel->getLreShared();
    _client = std::make_shared<LtLreClient>(_strand, [this](const LtPacket& packet) { onPacket(packet); });
    _lre->attach(_channel->getMedium(), _client);
    _started.store(true);
    _channel->stackRegistered(index);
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
    if (!_started.exchange(false)) return;
    _lre->detach(_client.get());
    _strand->close();
    for (auto& active : _active)
        if (active) TimerService::instance().cancel(active->timerId);
    uint64_t persistTimer = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        persistTimer = _persistTimer;
        _persistTimer = 0;
    }
    TimerService::instance().cancel(persistTimer);
    persistNow();
    for (auto& active : _active) active.reset();
    for (auto& queue : _queue) queue.clear();
    std::deque<AppEvent> dropped;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        dropped.swap(_events);
        _eventArrivals = 0;
        _eventWake = true;
    }
    _eventReady.notify_all();
    for (AppEvent& event : dropped) {
        if (event.msgIn != nullptr) releaseIn(event.msgIn);
        if (event.respIn != nullptr) releaseResp(event.respIn);
    }
    std::lock_guard<std::mutex> lock(indexes().mutex);
    indexes().used.erase(_index);
}

// ---------------------------------------------------------------------------
// Synchronous state

int LonTalkNode::nodeStateByte() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tables.state | (_softOffline ? LtStatus::SOFT_OFFLINE : 0);
}

void LonTalkNode::setState(int state)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_tables.state == (state & LtStatus::STATE_MASK)) return;
        _tables.state = state & LtStatus::STATE_MASK;
    }
    schedulePersist();
    observeState();
}

void LonTalkNode::observeState()
{
    post([this] {
        if (!_observer) return;
        LtTrafficEvent event;
        event.kind = LtTrafficEvent::STATE;
        event.code = nodeStateByte();
        _observer(event);
    });
}

void LonTalkNode::setSoftOffline(bool offline)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_softOffline == offline) return;
        _softOffline = offline;
    }
    observeState();
    AppEvent event;
    event.kind = offline ? AppEvent::OFFLINE : AppEvent::ONLINE;
    postEvent(event);
}

LtErrorType LonTalkNode::readDomain(int index, LtDomainConfiguration& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (index < 0 || index >= static_cast<int>(_tables.domains.size())) return LT_NOT_FOUND;
    out = _tables.domains[static_cast<size_t>(index)];
    out.setUnassigned(!out.getDomain().inUse());
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::writeDomain(int index, const LtDomainConfiguration& domain, bool persist)
{
    const LtDomain& d = domain.getDomain();
    if (d.inUse() && d.getLength() != 0 && d.getLength() != 1 && d.getLength() != 3 && d.getLength() != 6)
        return LT_INVALID_PARAMETER; // [S] only these lengths exist on the wire
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (index < 0 || index >= static_cast<int>(_tables.domains.size())) return LT_NOT_FOUND;
        LtDomainConfiguration entry = domain;
        entry.setIndex(index);
        _tables.domains[static_cast<size_t>(index)] = entry;
    }
    if (persist) schedulePersist();
    LtTrafficEvent event;
    event.kind = LtTrafficEvent::DOMAIN_UPDATED;
    event.code = index;
    post([this, event] {
        if (_observer) _observer(event);
    });
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::readAddress(int index, LtAddressConfiguration& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (index < 0 || index >= _tables.addressCapacity) return LT_NOT_FOUND;
    auto it = _tables.addresses.find(index);
    out = it != _tables.addresses.end() ? it->second : LtAddressConfiguration(index);
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::writeAddress(int index, const LtAddressConfiguration& address)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (index < 0 || index >= _tables.addressCapacity) return LT_NOT_FOUND;
        LtAddressConfiguration entry = address;
        entry.setIndex(index);
        if (entry.getAddressType() == LT_ADDRESS_UNBOUND)
            _tables.addresses.erase(index);
        else
            _tables.addresses[index] = entry;
    }
    schedulePersist();
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::readNvConfig(int index, LtNetworkVariableConfiguration& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (index >= 0 && index < _nvCapacity) {
        auto it = _tables.nvConfigs.find(index);
        if (it == _tables.nvConfigs.end()) return LT_NOT_FOUND;
        out = it->second;
        return LT_NO_ERROR;
    }
    const int alias = index - _nvCapacity;
    if (index < 0 || alias >= _tables.aliasCapacity) return LT_NOT_FOUND;
    auto it = _tables.aliases.find(alias);
    out = it != _tables.aliases.end() ? it->second
                                       : LtNetworkVariableConfiguration(index, LtNetworkVariableConfigurationBase::ALIAS_KIND, 0);
    out.setIndex(index);
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::writeNvConfig(int index, const LtNetworkVariableConfiguration& config)
{
    LtNetworkVariable* nv = nullptr;
    LtNetworkVariableConfiguration entry = config;
    entry.setIndex(index);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (index >= 0 && index < _nvCapacity) {
            auto slot = _nvs.find(index);
            if (slot == _nvs.end()) return LT_NOT_FOUND;
            entry.setOutput(slot->second.nv->getIsOutput()); // the direction is the application's
            entry.setAlias(0);
            entry.setInUse(true);
            entry.setNvIndex(index);
            _tables.nvConfigs[index] = entry;
            if (slot->second.arrayIndex == 0) nv = slot->second.nv;
        } else {
            const int alias = index - _nvCapacity;
            if (index < 0 || alias >= _tables.aliasCapacity) return LT_NOT_FOUND;
            entry.setAlias(1);
            _tables.aliases[alias] = entry;
        }
    }
    if (nv != nullptr) nv->setConfig(entry);
    schedulePersist();
    return LT_NO_ERROR;
}

void LonTalkNode::readStatus(LtStatus& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    out = _counters;
    out.setNodeState(_tables.state | (_softOffline ? LtStatus::SOFT_OFFLINE : 0));
    out.setVersionNumber(_firmwareVersion);
    out.setModelNumber(_readOnly.getModelNumber());
}

void LonTalkNode::clearStatusCounters()
{
    // The reset cause goes too ("cleared"), so that a manager can tell the
    // next reset from the last one.
    std::lock_guard<std::mutex> lock(_mutex);
    _counters = LtStatus();
}

void LonTalkNode::setVersions(int version, const byte* fullVersion)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _firmwareVersion = version & 0xFF;
    if (fullVersion != nullptr) std::copy(fullVersion, fullVersion + sizeof(_fullVersion), _fullVersion);
}

LtErrorType LonTalkNode::writeRoute(int domainIndex, const LtRoutingMap& route)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (domainIndex < 0 || domainIndex >= NodeTables::MAX_DOMAINS) return LT_NOT_FOUND;
        _tables.routes[domainIndex].setSubnets(route.getSubnets());
        _tables.routes[domainIndex].setGroups(route.getGroups());
    }
    schedulePersist();
    return LT_NO_ERROR;
}

bool LonTalkNode::writeConfigBytes(int offset, const byte* data, int count)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (offset < 0 || count < 0 || offset + count > NodeTables::CONFIG_SIZE) return false;
        std::copy(data, data + count, _tables.config + offset);
        if (offset <= NodeTables::CONFIG_ROUTER_TYPE && offset + count > NodeTables::CONFIG_ROUTER_TYPE)
            _tables.routerType = _tables.config[NodeTables::CONFIG_ROUTER_TYPE] & 0x03;
    }
    schedulePersist();
    return true;
}

bool LonTalkNode::writeReadOnlyBytes(int offset, const byte* data, int count)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (offset < LtUniqueId::LENGTH || count < 0 || offset + count > LtReadOnlyData::SIZE) return false;
    byte image[LtReadOnlyData::SIZE];
    _readOnly.toLonTalk(image, LtReadOnlyData::SIZE);
    std::copy(data, data + count, image + offset);
    _readOnly.fromLonTalk(image, LtReadOnlyData::SIZE);
    _readOnly.getProgramId(_programId);
    return true;
}

void LonTalkNode::setSelected(bool selected)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tables.selected = selected;
    }
    schedulePersist();
}

LtUniqueId LonTalkNode::uniqueId() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    LtUniqueId id;
    _readOnly.getUniqueId(id);
    return id;
}

void LonTalkNode::readOnlyData(byte* out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    _readOnly.toLonTalk(out, LtReadOnlyData::SIZE);
}

LtErrorType LonTalkNode::routeOf(int domainIndex, LtRoutingMap& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (domainIndex < 0 || domainIndex >= NodeTables::MAX_DOMAINS ||
        domainIndex >= static_cast<int>(_tables.domains.size()))
        return LT_NOT_FOUND;
    out = _tables.routes[domainIndex];
    out.setDomain(_tables.domains[static_cast<size_t>(domainIndex)].getDomain());
    return LT_NO_ERROR;
}

void LonTalkNode::resetTables()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        byte commParams[LtCommParams::SIZE];
        std::copy(_tables.config + NodeTables::CONFIG_COMM_PARAMS,
                  _tables.config + NodeTables::CONFIG_COMM_PARAMS + LtCommParams::SIZE, commParams);
        _tables.reset(static_cast<int>(_tables.domains.size()), _tables.addressCapacity, _tables.aliasCapacity);
        std::copy(commParams, commParams + LtCommParams::SIZE, _tables.config + NodeTables::CONFIG_COMM_PARAMS);
        for (auto& slot : _nvs) {
            LtNetworkVariableConfiguration config(slot.first, LtNetworkVariableConfigurationBase::NV_KIND, 0);
            config.setOutput(slot.second.nv->getIsOutput());
            _tables.nvConfigs[slot.first] = config;
        }
    }
    schedulePersist();
}

int LonTalkNode::getRouterType() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tables.routerType;
}

void LonTalkNode::setRouterType(int type)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tables.routerType = type & 0x03;
        _tables.config[NodeTables::CONFIG_ROUTER_TYPE] = static_cast<byte>(_tables.routerType);
        for (auto& learned : _learned) learned.clear();
    }
    schedulePersist();
}

void LonTalkNode::setRouterMode(int mode)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tables.routerMode = mode & 0xFF;
    }
    // [D] the tables in use are always the stored ones: mode 1 only makes
    // sure the stored ones are on disk.
    schedulePersist();
}

void LonTalkNode::setTrafficObserver(LtTrafficObserver observer)
{
    if (!post([this, observer] { _observer = observer; })) _observer = std::move(observer);
}

bool LonTalkNode::runAfterEvents(std::function<void()> done)
{
    if (_application == nullptr) return false;
    return post([this, done] {
        AppEvent event;
        event.kind = AppEvent::CALL;
        event.call = done;
        postEvent(std::move(event));
    });
}

void LonTalkNode::setFaultHook(LtFaultHook hook)
{
    if (!post([this, hook] { _faultHook = hook; })) _faultHook = std::move(hook);
}

void LonTalkNode::setPartnerNode(LonTalkNode* partner)
{
    std::shared_ptr<Strand> strand = partner != nullptr ? partner->_strand : nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    _partner = partner;
    _partnerStrand = strand;
}

// ---------------------------------------------------------------------------
// Messages of the application

LtMsgOut* LonTalkNode::allocMessage(bool priority)
{
    const int pool = priority ? 1 : 0;
    int current = _outstanding[pool].load();
    do {
        if (current >= _outstandingLimit[pool].load()) return nullptr;
    } while (!_outstanding[pool].compare_exchange_weak(current, current + 1));
    auto* message = new LtMsgOut;
    message->setPriority(priority);
    message->setAllocationPool(pool);
    return message;
}

void LonTalkNode::freeMessage(LtMsgOut* message)
{
    if (message == nullptr) return;
    if (message->getAllocationPool() >= 0) _outstanding[message->getAllocationPool()].fetch_sub(1);
    delete message;
}

void LonTalkNode::setMessageLimits(int normal, int priority)
{
    _outstandingLimit[0].store(normal < 1 ? 1 : normal);
    _outstandingLimit[1].store(priority < 1 ? 1 : priority);
}

void LonTalkNode::submitMessage(LtMsgOut* message)
{
    if (message == nullptr) return;
    auto item = std::make_shared<OutItem>();
    item->message.reset(message);
    item->kind = OutItem::APP;
    item->countsOutstanding = message->getAllocationPool() >= 0;
    if (!post([this, item] { enqueue(std::move(*item)); })) {
        // Not running: nothing will complete it.
        freeMessage(item->message.release());
    }
}

void LonTalkNode::submitResponse(LtRespOut* response)
{
    if (response == nullptr) return;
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
    post([this, on] {
        _flushing = on;
        if (!on) {
            startNext(1);
            startNext(0);
        }
    });
}

void LonTalkNode::addMemoryWindow(int base, int size)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _memoryBase = base;
    _memorySize = size;
}

// ---------------------------------------------------------------------------
// Events

void LonTalkNode::setEventLimits(int arrivals, int others)
{
    std::lock_guard<std::mutex> lock(_eventMutex);
    _arrivalLimit = arrivals < 1 ? 1 : arrivals;
    _otherLimit = others < 1 ? 1 : others;
}

bool LonTalkNode::postEvent(AppEvent event)
{
    if (_application == nullptr) {
        // Nobody to tell; give back what the event holds.
        if (event.countsOutstanding) _outstanding[event.outstandingPriority ? 1 : 0].fetch_sub(1);
        if (event.msgIn != nullptr) releaseIn(event.msgIn);
        if (event.respIn != nullptr) releaseResp(event.respIn);
        return false;
    }
    // What the network brings counts against a bound while the application
    // does not take it: arrivals against one, answers, window requests and
    // state changes against the other. Completions are not refused, so that
    // every tag gets its one completion; the outstanding maximum bounds them,
    // as the variables bound what tells of them.
    const bool arrival = event.kind == AppEvent::MSG_ARRIVES || event.kind == AppEvent::NV_UPDATE;
    const bool state = event.kind == AppEvent::RESET || event.kind == AppEvent::OFFLINE ||
                       event.kind == AppEvent::ONLINE;
    const bool other = state || event.kind == AppEvent::RESP_ARRIVES || event.kind == AppEvent::MEMORY_READ ||
                       event.kind == AppEvent::MEMORY_WRITE;
    bool refused = false;
    bool firstRefusal = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        if ((arrival && _eventArrivals >= _arrivalLimit) || (other && _eventOthers >= _otherLimit)) {
            refused = true;
            firstRefusal = !_refusing; // one report until the application takes its events
            _refusing = true;
            // A state change is not lost: the application hears the state
            // it ends in once it takes its events again.
            if (state) _stateLost = true;
            if (event.kind == AppEvent::RESET) _resetLost = true;
        } else {
            if (arrival) ++_eventArrivals;
            if (other) ++_eventOthers;
            _events.push_back(std::move(event));
            // On the node's strand the wake waits for the end of its turn,
            // so a run of events costs the application thread one wake.
            if (!_eventWakeDeferred) {
                if (_strand && _strand->deferToTurnEnd(&LonTalkNode::endOfTurn, this))
                    _eventWakeDeferred = true;
                else
                    wake = wakeWaiterLocked();
            }
        }
    }
    if (refused) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _counters.setLostMessages(_counters.getLostMessages() + 1);
        }
        if (event.msgIn != nullptr) releaseIn(event.msgIn);
        if (event.respIn != nullptr) releaseResp(event.respIn);
        if (firstRefusal) vxlReportEvent("application queue full (%s)", _name.c_str());
        return false;
    }
    if (wake) _eventReady.notify_one();
    if (_directCallbacks.load()) pumpEvents();
    return true;
}

bool LonTalkNode::wakeWaiterLocked()
{
    // A waiter already signalled, or one not asleep, finds the events when it
    // looks; decided under the lock that the waiter checks.
    const bool wake = _eventWaiters > 0 && !_eventSignalled && !_events.empty();
    if (wake) _eventSignalled = true;
    return wake;
}

void LonTalkNode::endOfTurn(void* node)
{
    auto* self = static_cast<LonTalkNode*>(node);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(self->_eventMutex);
        self->_eventWakeDeferred = false;
        wake = self->wakeWaiterLocked();
    }
    if (wake) self->_eventReady.notify_one();
}

int LonTalkNode::pumpEvents()
{
    std::deque<AppEvent> events;
    bool stateLost = false;
    bool resetLost = false;
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        events.swap(_events);
        _eventArrivals = 0;
        _eventOthers = 0;
        _refusing = false;
        stateLost = _stateLost;
        resetLost = _resetLost;
        _stateLost = _resetLost = false;
    }
    if (stateLost) {
        // After what was queued: a reset refused, then the state as it is now.
        if (resetLost) events.emplace_back().kind = AppEvent::RESET;
        events.emplace_back().kind =
            (nodeStateByte() & LtStatus::SOFT_OFFLINE) != 0 ? AppEvent::OFFLINE : AppEvent::ONLINE;
    }
    for (AppEvent& event : events) {
        const uint64_t now = LtPlatform::getClock().monotonicMs();
        _callbackStartedMs.store(now == 0 ? 1 : now);
        runEvent(event);
        _callbackStartedMs.store(0);
    }
    return static_cast<int>(events.size());
}

bool LonTalkNode::waitEvents(int ms)
{
    std::unique_lock<std::mutex> lock(_eventMutex);
    auto ready = [this] { return !_events.empty() || _eventWake; };
    if (!ready() && ms != 0) {
        // Each wake, with an event or without, takes the signal, so that
        // the next event signals again.
        auto woken = [this, &ready] {
            _eventSignalled = false;
            return ready();
        };
        ++_eventWaiters;
        if (ms < 0) {
            _eventReady.wait(lock, woken);
        } else {
            const uint64_t deadline = LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(ms);
            LtPlatform::getClock().waitUntil(lock, _eventReady, deadline, woken);
        }
        --_eventWaiters;
    }
    return !_events.empty();
}

void LonTalkNode::wakeEvents()
{
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        _eventWake = true;
    }
    _eventReady.notify_all();
}

bool LonTalkNode::eventsWoken() const
{
    std::lock_guard<std::mutex> lock(_eventMutex);
    return _eventWake;
}

void LonTalkNode::resetEventWake()
{
    std::lock_guard<std::mutex> lock(_eventMutex);
    _eventWake = false;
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
        if (e.countsOutstanding) _outstanding[e.outstandingPriority ? 1 : 0].fetch_sub(1);
        app->msgCompletes(e.tag, e.success);
        break;
    case AppEvent::RESP_ARRIVES: app->respArrives(e.tag, e.respIn); break;
    case AppEvent::NV_UPDATE:
        if (e.nv->isChangeableLength()) e.nv->setCurLength(static_cast<int>(e.data.size()));
        e.nv->setNvData(e.data.data(), static_cast<int>(e.data.size()), e.arrayIndex);
        app->nvUpdateOccurs(e.nv, e.arrayIndex, &e.address);
        break;
    case AppEvent::NV_COMPLETES: app->nvUpdateCompletes(e.nv, e.arrayIndex, e.success); break;
    case AppEvent::NV_ADDED: app->nvAdded(e.nv); break;
    case AppEvent::NV_CHANGED: app->nvChanged(e.nv, e.changeKind); break;
    case AppEvent::NV_DELETED:
        app->nvDeleted(e.nv);
        e.retired.reset();
        break;
    case AppEvent::PERSISTENCE_LOST: app->persistenceLost(); break;
    case AppEvent::MEMORY_READ: {
        std::vector<byte> data(e.data.size());
        const bool ok = app->readMemory(e.memoryAddress, data.data(), static_cast<int>(data.size()));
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

bool LonTalkNode::loadImage()
{
    if (!_persistTables || LtPlatform::getPersistPath().empty()) return true;
    const std::string path = LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, _index);
    if (!LtIpFileExists(path.c_str())) return true; // a first start loses nothing
    std::vector<byte> bytes;
    bool ok = LtPlatform::readFile(path, bytes);
    std::lock_guard<std::mutex> lock(_mutex);
    ok = ok && _tables.fromImage(bytes.data(), static_cast<int>(bytes.size()), _programId);
    if (!ok) _tables.reset(static_cast<int>(_tables.domains.size()), _tables.addressCapacity, _tables.aliasCapacity);
    return ok;
}

void LonTalkNode::schedulePersist()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_persistTables || !_started.load()) return;
    _persistDirty = true;
    if (_persistScheduled) return;
    _persistScheduled = true;
    std::weak_ptr<Strand> strand = _strand;
    _persistTimer = TimerService::instance().schedule(
        LtPlatform::getClock().monotonicMs() + PERSIST_DELAY_MS, [this, strand] {
            if (auto s = strand.lock()) s->post([this] { persistNow(); });
        });
}

void LonTalkNode::persistNow()
{
    std::vector<byte> image;
    std::vector<byte> nodeDef;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _persistScheduled = false;
        _persistTimer = 0;
        if (!_persistDirty || !_persistTables) return;
        _persistDirty = false;
        image = _tables.toImage(_programId);
        std::vector<DynamicNv> dynamic;
        for (const auto& slot : _nvs) {
            if (slot.second.arrayIndex != 0 || !slot.second.dynamic) continue;
            const LtNetworkVariable& nv = *slot.second.nv;
            DynamicNv record;
            record.index = slot.first;
            record.type = nv.getStandardTypeIndex();
            record.length = nv.getDefinedLength();
            record.flags = nv.getFlags();
            record.name = nv.getName();
            dynamic.push_back(record);
        }
        nodeDef = NodeTables::toNodeDefinition(dynamic);
    }
    if (LtPlatform::getPersistPath().empty() || !LtPlatform::ensurePersistPath()) return;
    if (!LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, _index), image) ||
        !LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::NODEDEF_FILE, _index), nodeDef))
        vxlReportEvent("Urgent: tables of index %d could not be saved", _index);
}

void LonTalkNode::deleteFiles()
{
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _persistDirty = false;
        index = _index;
    }
    if (index < 0 || LtPlatform::getPersistPath().empty()) return;
    for (const char* format : {LtPlatform::IMAGE_FILE, LtPlatform::NODEDEF_FILE, LtPlatform::ROUTER_CONFIG_FILE}) {
        const std::string path = LtPlatform::getPersistFile(format, index);
        LtIpDeleteFile(path.c_str());
    }
}

std::vector<LonTalkNode::DynamicNv> LonTalkNode::storedDynamicNvs() const
{
    std::vector<DynamicNv> out;
    if (!_persistTables || LtPlatform::getPersistPath().empty()) return out;
    std::vector<byte> bytes;
    if (!LtPlatform::readFile(LtPlatform::getPersistFile(LtPlatform::NODEDEF_FILE, _index), bytes)) return out;
    NodeTables::fromNodeDefinition(bytes.data(), static_cast<int>(bytes.size()), out);
    return out;
}

} // namespace lonstack
