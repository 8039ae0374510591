#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/NodePorts.h"

#include "platform/lonstack/channel/LtLogicalChannel.h"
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

} // namespace

LonTalkNode::LonTalkNode(LtLogicalChannel* channel)
    : _channel(channel), _name("node"), _txPort(new TxPort(*this)), _transactions(*_txPort),
      _nmPort(new NmPort(*this)), _server(*_nmPort)
{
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
        _programId = programId;
        _tables.reset(clamp(sizes.domains, 1, NodeTables::MAX_DOMAINS), clamp(sizes.addressEntries, 0, kMaxAddressEntries),
                      clamp(sizes.aliases, 0, kMaxAliases));
        _nvs.setCapacity(clamp(sizes.staticNvs, 0, kMaxNvs) + clamp(sizes.dynamicNvs, 0, kMaxNvs));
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
    _image.configure(index, persistTables);
    const bool lost = !_image.load([this](bool read, const std::vector<byte>& bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        const bool ok = read && _tables.fromImage(bytes.data(), static_cast<int>(bytes.size()), _programId);
        if (!ok) _tables.reset(static_cast<int>(_tables.domains.size()), _tables.addressCapacity, _tables.aliasCapacity);
        return ok;
    });
    _strand = Strand::create(_name);
    _events.setStrand(_strand);
    std::weak_ptr<Strand> strand = _strand;
    _image.begin([this, strand] {
        if (auto s = strand.lock()) s->post([this] { _image.save([this] { return imageFiles(); }); });
    });
    _lre = _channel->getLreShared();
    _client = std::make_shared<LtLreClient>(_strand, [this](const LtPacket& packet) { receiveFrame(packet, false); });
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
    _transactions.drop();
    _image.end([this] { return imageFiles(); });
    for (AppEvent& event : _events.close()) {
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
    return _nvs.readConfig(index, out);
}

LtErrorType LonTalkNode::writeNvConfig(int index, const LtNetworkVariableConfiguration& config)
{
    LtNetworkVariable* nv = nullptr;
    LtNetworkVariableConfiguration entry = config;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const LtErrorType result = _nvs.writeConfig(index, entry, nv);
        if (result != LT_NO_ERROR) return result;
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
        _nvs.resetConfigs();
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
    if (!_transactions.reserve(priority)) return nullptr;
    auto* message = new LtMsgOut;
    message->setPriority(priority);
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
    auto item = std::make_shared<OutItem>();
    item->message.reset(message);
    item->kind = OutItem::APP;
    item->countsOutstanding = message->getAllocationPool() >= 0;
    if (!post([this, item] { _transactions.enqueue(std::move(*item)); })) {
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
            std::lock_guard<std::mutex> lock(_mutex);
            _counters.setLostMessages(_counters.getLostMessages() + 1);
        }
        if (event.msgIn != nullptr) releaseIn(event.msgIn);
        if (event.respIn != nullptr) releaseResp(event.respIn);
        if (posted == ApplicationEvents::FIRST_REFUSAL) vxlReportEvent("application queue full (%s)", _name.c_str());
        return false;
    }
    if (_directCallbacks.load()) pumpEvents();
    return true;
}

void LonTalkNode::giveBack(const AppEvent& event)
{
    if (event.countsOutstanding) _transactions.release(event.outstandingPriority ? 1 : 0);
    if (event.msgIn != nullptr) releaseIn(event.msgIn);
    if (event.respIn != nullptr) releaseResp(event.respIn);
}

int LonTalkNode::pumpEvents()
{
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

void LonTalkNode::schedulePersist()
{
    if (_started.load()) _image.changed();
}

NodeImage::Files LonTalkNode::imageFiles() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    NodeImage::Files files;
    files.image = _tables.toImage(_programId);
    files.nodeDefinition = NodeTables::toNodeDefinition(_nvs.dynamicRecords());
    return files;
}

} // namespace lonstack
