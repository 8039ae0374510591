// The node's synchronous state calls: its tables, status and identity under
// the state mutex, each change saved through the node's image and told to
// the traffic observer where it watches for it.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/values/LtCommParams.h"
#include "platform/lonstack/values/LtNetworkVariable.h"

#include <algorithm>

namespace lonstack {

// The soft-offline flag is held apart from the configuration state and joined to it only here and
// in readStatus. Takes _mutex, so a caller must not hold it.
int LonTalkNode::nodeStateByte() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tables.state | (_softOffline ? LtStatus::SOFT_OFFLINE : 0);
}

// Setting the state it already has neither saves nor reports anything. The lock is released before
// the change is saved and announced.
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

// The state is read when the posted task runs, not when it is posted, so two quick changes may
// both be reported with the later state.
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

// Only a real change is reported, to the observer and to the application. Nothing is saved, since
// the flag is not part of the tables.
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
    // The unassigned mark is derived afresh from the domain on each read, so it does not depend on
    // what was stored.
    out.setUnassigned(!out.getDomain().inUse());
    return LT_NO_ERROR;
}

// Replaces the whole entry, key included. With persist false only the table in memory changes,
// until something else schedules a save. The observer is told in either case, even if the new
// entry equals the old one.
LtErrorType LonTalkNode::writeDomain(int index, const LtDomainConfiguration& domain, bool persist)
{
    const LtDomain& d = domain.getDomain();
    // An entry that is not in use passes whatever its length; one in use with length 2 is refused
    // before the table is touched.
    if (d.inUse() && d.getLength() != 0 && d.getLength() != 1 && d.getLength() != 3 && d.getLength() != 6)
        return LT_INVALID_PARAMETER; // [S] only these lengths exist on the wire
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (index < 0 || index >= static_cast<int>(_tables.domains.size())) return LT_NOT_FOUND;
        LtDomainConfiguration entry = domain;
        // The stored index must equal the position in the vector, because the image record takes
        // its number from the entry and not from the position.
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

// The table is sparse: an index within the capacity that has no entry succeeds and returns a fresh
// configuration for that index.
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
        // Writing an unbound entry removes it, so neither the map nor the saved image carries it;
        // readAddress then builds a fresh one.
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

// The table is changed under the mutex, but the variable gets its configuration only after the
// lock is released, so setConfig runs without it. On an error neither the variable nor the saved
// image is touched.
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
    // The counters are copied first because the assignment overwrites all of out; the live state,
    // version and model are then laid over them.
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

// Keeps the low byte of the version, so 0x123 becomes 0x23. A null fullVersion leaves the previous
// one in place; otherwise it must point to as many bytes as _fullVersion holds.
void LonTalkNode::setVersions(int version, const byte* fullVersion)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _firmwareVersion = version & 0xFF;
    if (fullVersion != nullptr) std::copy(fullVersion, fullVersion + sizeof(_fullVersion), _fullVersion);
}

// Only the subnet and group tables are taken over. The route's domain is not stored, since routeOf
// fills it in from the domain table.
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

// A range that does not fit is refused whole, with nothing written. A count of 0 is accepted and
// still schedules a save.
bool LonTalkNode::writeConfigBytes(int offset, const byte* data, int count)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (offset < 0 || count < 0 || offset + count > NodeTables::CONFIG_SIZE) return false;
        std::copy(data, data + count, _tables.config + offset);
        // The router type is also held in a field of its own, which must follow the byte. Two
        // bytes written from one offset before it cover it; one byte does not.
        if (offset <= NodeTables::CONFIG_ROUTER_TYPE && offset + count > NodeTables::CONFIG_ROUTER_TYPE)
            _tables.routerType = _tables.config[NodeTables::CONFIG_ROUTER_TYPE] & 0x03;
    }
    schedulePersist();
    return true;
}

// Offsets inside the unique id are refused, so it cannot be changed here. The data is patched by
// way of its flat form: written out, overlaid with the new bytes and read back.
bool LonTalkNode::writeReadOnlyBytes(int offset, const byte* data, int count)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (offset < LtUniqueId::LENGTH || count < 0 || offset + count > LtReadOnlyData::SIZE) return false;
    byte image[LtReadOnlyData::SIZE];
    _readOnly.toLonTalk(image, LtReadOnlyData::SIZE);
    std::copy(data, data + count, image + offset);
    _readOnly.fromLonTalk(image, LtReadOnlyData::SIZE);
    // The write may have covered the program id, so the separate copy is taken again.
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

// Both limits count: the routes are a fixed array of MAX_DOMAINS, while the node may have fewer
// domains. With one domain, index 1 is not found.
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

// Empties the tables but keeps their sizes and the communication parameters. Those are copied out
// first because reset clears the whole config array. The variables' configurations are reset under
// the same lock, so no reader that takes it sees one half without the other.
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

// The type is kept in two places, the field and the config byte, and both are set here. Only two
// bits count, so 5 becomes 1. What was learned about subnets is dropped, so that learning starts
// afresh.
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

// The observer is replaced in a strand task, where the events that use it are also delivered. If
// the post is refused it is set directly; the lambda held its own copy, so the argument can still
// be moved from.
void LonTalkNode::setTrafficObserver(LtTrafficObserver observer)
{
    if (!post([this, observer] { _observer = observer; })) _observer = std::move(observer);
}

// The call takes the way of an application event, a strand task and then postEvent. When this
// returns false, done will not be run.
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

// Links one direction only, so joining two halves takes a call on each. The partner's strand is
// held by a shared pointer beside the raw one, and forwardOut copies the pair under the same lock.
// A null partner clears both.
void LonTalkNode::setPartnerNode(LonTalkNode* partner)
{
    std::shared_ptr<Strand> strand = partner != nullptr ? partner->_strand : nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    _partner = partner;
    _partnerStrand = strand;
}

} // namespace lonstack
