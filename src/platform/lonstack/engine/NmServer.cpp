// The network-management and diagnostic server every node runs: the host's
// own nodes are devices to the network too.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/values/ByteCodec.h"
#include "platform/lonstack/values/LtNetworkVariable.h"

#include <cstring>

namespace lonstack {

namespace {

// Request codes. [P nm-requests, S]
enum Code : int {
    QUERY_STATUS = 0x51,
    CLEAR_STATUS = 0x53,
    QUERY_FULL_VERSION = 0x59,
    EXTENDED = 0x60,
    QUERY_ID = 0x61,
    RESPOND_TO_QUERY = 0x62,
    UPDATE_DOMAIN = 0x63,
    UPDATE_ADDRESS = 0x66,
    QUERY_ADDRESS = 0x67,
    QUERY_NV_CONFIG = 0x68,
    QUERY_DOMAIN = 0x6A,
    UPDATE_NV_CONFIG = 0x6B,
    SET_NODE_MODE = 0x6C,
    READ_MEMORY = 0x6D,
    WRITE_MEMORY = 0x6E,
    CHECKSUM_RECALC = 0x6F,
    WINK_EXPANDED = 0x70,
    NV_FETCH = 0x73,
    ROUTER_MODE = 0x74,
    ROUTER_TABLE_UPDATE = 0x76,
    ROUTER_TABLE_QUERY = 0x7B,
    FAR_SIDE_ESCAPE = 0x7E,
};

// Sub-commands of 0x60 and 0x70. [P nm-requests]
constexpr int kQueryVersion = 1;
constexpr int kWriteNvByIndex = 2;
constexpr int kExpWriteNv = 8;
constexpr int kExpClear = 32;
constexpr int kExpUpdate = 37;
constexpr int kExpQuery = 38;
// Tables of the expanded commands. [D]
constexpr int kTableDomain = 2;
constexpr int kTableAddress = 3;
constexpr int kTableNv = 5;
constexpr int kTableAlias = 6;

// Memory modes. [S, P 7]
constexpr int kModeAbsolute = 0;
constexpr int kModeReadOnly = 1;
constexpr int kModeConfig = 2;
constexpr int kModeAbsoluteBlocks = 7;
constexpr int kBlockSize = 16;
constexpr int kPageSize = 256;
constexpr int kMemorySize = 0x10000;

constexpr int kResetCause = 0x14; // [P driver-utils] reset by a request

int successCode(int code) { return (code & 0x1F) | 0x20; } // [P nm-requests bit 0x20, S]
int failureCode(int code) { return code & 0x1F; }           // [S]

// A network-variable index: one byte, or 255 and two bytes. [P nm-requests]
bool readIndex(const byte* d, int length, int& index, int& used)
{
    if (length < 1) return false;
    if (d[0] != 0xFF) {
        index = d[0];
        used = 1;
        return true;
    }
    if (length < 3) return false;
    index = (d[1] << 8) | d[2];
    used = 3;
    return true;
}

} // namespace

void LonTalkNode::answer(const RxContext& ctx, int code, NmResult result, const std::vector<byte>& out)
{
    if (result == NM_OK)
        respond(ctx, successCode(code), out.data(), static_cast<int>(out.size()));
    else if (result == NM_FAIL)
        respond(ctx, failureCode(code), nullptr, 0);
}

void LonTalkNode::serveNm(const byte* apdu, int length, RxContext& ctx)
{
    std::vector<byte> out;
    const NmResult result = nmExecute(apdu, length, ctx, out);
    answer(ctx, apdu[0], result, out);
    if (_resetPending) {
        // The answer leaves before the node goes quiet.
        _resetPending = false;
        doReset();
    }
}

bool LonTalkNode::appOnline() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tables.state == LtStatus::STATE_CONFIGURED && !_softOffline;
}

LonTalkNode::NmResult LonTalkNode::nmExecute(const byte* apdu, int length, RxContext& ctx, std::vector<byte>& out)
{
    const int code = apdu[0];
    const byte* d = apdu + 1;
    const int n = length - 1;
    switch (code) {
    case QUERY_STATUS: {
        LtStatus status;
        readStatus(status);
        out.resize(LtStatus::WIRE_SIZE);
        status.toLonTalk(out.data(), LtStatus::WIRE_SIZE);
        return NM_OK;
    }
    case CLEAR_STATUS: clearStatusCounters(); return NM_OK;
    case QUERY_FULL_VERSION:
    {
        std::lock_guard<std::mutex> lock(_mutex);
        out.assign(_fullVersion, _fullVersion + sizeof(_fullVersion)); // major, 2 bytes [D], minor, build
        return NM_OK;
    }
    case EXTENDED:
        if (n >= 1 && d[0] == kQueryVersion) {
            const int caps = _nmCapabilities.load();
            out = {1, static_cast<byte>(_nmVersion.load()), static_cast<byte>(caps >> 8), static_cast<byte>(caps)};
            return NM_OK; // [P nm-requests] 1, version, capabilities high, low
        }
        if (n >= 3 && d[0] == kWriteNvByIndex)
            return nvWriteByIndex((d[1] << 8) | d[2], d + 3, n - 3, ctx) ? NM_OK : NM_FAIL;
        return NM_FAIL;
    case QUERY_ID: {
        if (n < 1) return NM_FAIL;
        bool selected = false;
        bool unconfigured = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            selected = _tables.selected;
            unconfigured =
                _tables.state == LtStatus::STATE_UNCONFIGURED || _tables.state == LtStatus::STATE_APPLICATIONLESS;
        }
        // [S] selector 0 unconfigured, 1 selected, 2 selected and unconfigured.
        const bool match = (d[0] == 0 && unconfigured) || (d[0] == 1 && selected) ||
                           (d[0] == 2 && selected && unconfigured);
        if (!match) return NM_SILENT;
        out.resize(LtUniqueId::LENGTH + LtProgramId::LENGTH);
        std::lock_guard<std::mutex> lock(_mutex);
        LtUniqueId id;
        _readOnly.getUniqueId(id);
        id.getData(out.data());
        _programId.getData(out.data() + LtUniqueId::LENGTH);
        return NM_OK;
    }
    case RESPOND_TO_QUERY:
        if (n < 1) return NM_FAIL;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _tables.selected = d[0] != 0;
        }
        schedulePersist();
        return NM_OK;
    case UPDATE_DOMAIN: {
        if (n < 1 + LtDomainConfiguration::STYLE0_SIZE) return NM_FAIL;
        LtDomainConfiguration entry(d[0]);
        if (!entry.fromLonTalk(d + 1, n - 1)) return NM_FAIL;
        return writeDomain(d[0], entry, true) == LT_NO_ERROR ? NM_OK : NM_FAIL;
    }
    case QUERY_DOMAIN: {
        LtDomainConfiguration entry;
        if (n < 1 || readDomain(d[0], entry) != LT_NO_ERROR) return NM_FAIL;
        out.resize(LtDomainConfiguration::STYLE0_SIZE);
        return entry.toLonTalk(out.data(), LtDomainConfiguration::STYLE0_SIZE) > 0 ? NM_OK : NM_FAIL;
    }
    case UPDATE_ADDRESS: {
        LtAddressConfiguration entry(n >= 1 ? d[0] : 0);
        if (n < 1 + LtAddressConfiguration::FORM1_SIZE || !entry.fromLonTalk(d + 1, n - 1, 1)) return NM_FAIL;
        return writeAddress(d[0], entry) == LT_NO_ERROR ? NM_OK : NM_FAIL;
    }
    case QUERY_ADDRESS: {
        LtAddressConfiguration entry;
        if (n < 1 || readAddress(d[0], entry) != LT_NO_ERROR) return NM_FAIL;
        out.resize(LtAddressConfiguration::FORM1_SIZE);
        return entry.toLonTalk(out.data(), LtAddressConfiguration::FORM1_SIZE, 1) > 0 ? NM_OK : NM_FAIL;
    }
    case QUERY_NV_CONFIG: {
        int index = 0;
        int used = 0;
        LtNetworkVariableConfiguration entry;
        if (!readIndex(d, n, index, used) || readNvConfig(index, entry) != LT_NO_ERROR) return NM_FAIL;
        out.resize(8);
        const int size = entry.toLonTalk(out.data(), 8, 1, 1, 0);
        if (size < 0) return NM_FAIL;
        out.resize(static_cast<size_t>(size));
        return NM_OK;
    }
    case UPDATE_NV_CONFIG: {
        int index = 0;
        int used = 0;
        LtNetworkVariableConfiguration entry;
        if (!readIndex(d, n, index, used) || readNvConfig(index, entry) != LT_NO_ERROR) return NM_FAIL;
        if (!entry.fromLonTalk(d + used, n - used, 1, 0)) return NM_FAIL;
        return writeNvConfig(index, entry) == LT_NO_ERROR ? NM_OK : NM_FAIL;
    }
    case SET_NODE_MODE: return nmSetMode(d, n);
    case READ_MEMORY:
        if (n < 4) return NM_FAIL;
        return nmMemoryRead(code, d[0], (d[1] << 8) | d[2], d[3], ctx, out);
    case WRITE_MEMORY: {
        if (n < 5) return NM_FAIL;
        const int mode = d[0];
        const int count = mode == kModeAbsoluteBlocks ? d[3] * kBlockSize : d[3];
        if (n - 5 < count) return NM_FAIL; // refused without its data
        return nmMemoryWrite(code, mode, (d[1] << 8) | d[2], count, d + 5, ctx);
    }
    case CHECKSUM_RECALC: return NM_OK;
    case WINK_EXPANDED:
        if (n == 0) {
            observe(LtTrafficEvent::WINK, ctx.service, ctx.tid, ctx.priority, ctx.sourceSubnet, ctx.sourceNode, apdu,
                    length);
            return NM_OK;
        }
        return nmExpanded(d, n, ctx, out);
    case NV_FETCH: {
        int index = 0;
        int used = 0;
        std::vector<byte> value;
        if (!readIndex(d, n, index, used) || !nvFetch(index, value)) return NM_FAIL;
        // [P nm-requests] the index echoed in the form it came, then the value
        out.assign(d, d + used);
        out.insert(out.end(), value.begin(), value.end());
        return NM_OK;
    }
    case ROUTER_MODE:
    case ROUTER_TABLE_UPDATE:
    case ROUTER_TABLE_QUERY: return nmRouter(code, d, n, out);
    case FAR_SIDE_ESCAPE:
        if (!_routerHalf || n < 1) return NM_FAIL;
        escapeToPartner(apdu, length, ctx);
        return NM_DEFERRED;
    default: return NM_FAIL;
    }
}

LonTalkNode::NmResult LonTalkNode::nmSetMode(const byte* d, int n)
{
    if (n < 1) return NM_FAIL;
    switch (d[0]) { // [P nm-requests] 0 offline, 1 online, 2 reset, 3 change state
    case 0: setSoftOffline(true); return NM_OK;
    case 1: setSoftOffline(false); return NM_OK;
    case 2: _resetPending = true; return NM_OK;
    case 3: {
        if (n < 2) return NM_FAIL;
        int state = d[1] & LtStatus::STATE_MASK;
        // [D] a configured node made applicationless keeps its configuration
        // and says so with 7, so that a download can bring it back configured.
        const int current = nodeStateByte() & LtStatus::STATE_MASK;
        if (state == LtStatus::STATE_APPLICATIONLESS && current == LtStatus::STATE_CONFIGURED)
            state = LtStatus::STATE_APPLICATIONLESS_CONFIGURED;
        setState(state);
        setSoftOffline((d[1] & LtStatus::SOFT_OFFLINE) != 0);
        return NM_OK;
    }
    default: return NM_FAIL;
    }
}

void LonTalkNode::doReset()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setResetCause(kResetCause);
        _softOffline = false;
    }
    _records.clear();
    failAll();
    _silentUntilMs = LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(_resetMs.load());
    observe(LtTrafficEvent::RESET, 0, 0, false, 0, 0, nullptr, 0);
    AppEvent event;
    event.kind = AppEvent::RESET;
    postEvent(event);
}

LonTalkNode::NmResult LonTalkNode::nmExpanded(const byte* d, int n, RxContext& ctx, std::vector<byte>& out)
{
    switch (d[0]) {
    case kExpWriteNv:
        if (n < 3) return NM_FAIL;
        return nvWriteByIndex((d[1] << 8) | d[2], d + 3, n - 3, ctx) ? NM_OK : NM_FAIL;
    case kExpClear: {
        if (n < 6) return NM_FAIL;
        const int table = d[1];
        const int first = (d[2] << 8) | d[3];
        const int last = (d[4] << 8) | d[5];
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (table == kTableAddress) {
                for (auto it = _tables.addresses.begin(); it != _tables.addresses.end();)
                    it = it->first >= first && it->first <= last ? _tables.addresses.erase(it) : std::next(it);
            } else if (table == kTableAlias) {
                for (auto it = _tables.aliases.begin(); it != _tables.aliases.end();)
                    it = it->first >= first && it->first <= last ? _tables.aliases.erase(it) : std::next(it);
            } else if (table == kTableNv) {
                for (auto& entry : _tables.nvConfigs) {
                    if (entry.first < first || entry.first > last) continue;
                    LtNetworkVariableConfiguration fresh(entry.first, LtNetworkVariableConfigurationBase::NV_KIND, 0);
                    fresh.setOutput(entry.second.getOutput());
                    entry.second = fresh;
                    auto slot = _nvs.find(entry.first);
                    if (slot != _nvs.end() && slot->second.arrayIndex == 0) slot->second.nv->setConfig(fresh);
                }
            } else if (table == kTableDomain) {
                for (LtDomainConfiguration& domain : _tables.domains)
                    if (domain.getIndex() >= first && domain.getIndex() <= last) domain = LtDomainConfiguration(domain.getIndex());
            } else {
                return NM_FAIL;
            }
        }
        schedulePersist();
        return NM_OK;
    }
    case kExpUpdate: {
        if (n < 4) return NM_FAIL;
        const int table = d[1];
        const int index = (d[2] << 8) | d[3];
        const byte* entry = d + 4;
        const int size = n - 4;
        if (table == kTableDomain) {
            LtDomainConfiguration domain(index);
            if (!domain.fromLonTalk(entry, size)) return NM_FAIL;
            return writeDomain(index, domain, true) == LT_NO_ERROR ? NM_OK : NM_FAIL;
        }
        if (table == kTableAddress) {
            LtAddressConfiguration address(index);
            if (!address.fromLonTalk(entry, size, 2)) return NM_FAIL;
            return writeAddress(index, address) == LT_NO_ERROR ? NM_OK : NM_FAIL;
        }
        if (table == kTableNv || table == kTableAlias) {
            const int slot = table == kTableAlias ? _nvCapacity + index : index; // [D] aliases by their number
            LtNetworkVariableConfiguration config;
            if (readNvConfig(slot, config) != LT_NO_ERROR || !config.fromLonTalkForm2(entry, size)) return NM_FAIL;
            return writeNvConfig(slot, config) == LT_NO_ERROR ? NM_OK : NM_FAIL;
        }
        return NM_FAIL;
    }
    case kExpQuery: {
        LtDomainConfiguration domain;
        if (n < 4 || d[1] != kTableDomain || readDomain((d[2] << 8) | d[3], domain) != LT_NO_ERROR) return NM_FAIL;
        out = {static_cast<byte>(kExpQuery), static_cast<byte>(kTableDomain)}; // [D] answer prefix
        out.resize(2 + LtDomainConfiguration::STYLE0_SIZE);
        domain.toLonTalk(out.data() + 2, LtDomainConfiguration::STYLE0_SIZE);
        return NM_OK;
    }
    default: return NM_FAIL;
    }
}

LonTalkNode::NmResult LonTalkNode::nmMemoryRead(int code, int mode, int address, int count, RxContext& ctx,
                                                std::vector<byte>& out)
{
    if (count < 0 || count > LT_MAX_APDU_DATA) return NM_FAIL;
    std::unique_lock<std::mutex> lock(_mutex);
    if (mode == kModeReadOnly || mode == kModeConfig) {
        byte image[NodeTables::CONFIG_SIZE];
        int size = NodeTables::CONFIG_SIZE;
        if (mode == kModeReadOnly) {
            size = LtReadOnlyData::SIZE;
            _readOnly.toLonTalk(image, size);
        } else {
            std::memcpy(image, _tables.config, NodeTables::CONFIG_SIZE);
        }
        if (address + count > size) return NM_FAIL;
        out.assign(image + address, image + address + count);
        return NM_OK;
    }
    if (mode != kModeAbsolute || address + count > kMemorySize) return NM_FAIL;
    const int window = inWindow(address, count);
    if (window < 0) return NM_FAIL;
    if (window > 0) return toApplication(lock, AppEvent::MEMORY_READ, code, address, std::vector<byte>(static_cast<size_t>(count)), ctx);
    out.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        auto page = _memory.find((address + i) / kPageSize);
        if (page != _memory.end()) out[static_cast<size_t>(i)] = page->second[static_cast<size_t>((address + i) % kPageSize)];
    }
    return NM_OK;
}

LonTalkNode::NmResult LonTalkNode::nmMemoryWrite(int code, int mode, int address, int count, const byte* data,
                                                 RxContext& ctx)
{
    bool persist = false;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (mode == kModeReadOnly) {
            byte image[LtReadOnlyData::SIZE];
            _readOnly.toLonTalk(image, LtReadOnlyData::SIZE);
            // [D] the Neuron ID is not writable.
            if (address < LtUniqueId::LENGTH || address + count > LtReadOnlyData::SIZE) return NM_FAIL;
            std::memcpy(image + address, data, static_cast<size_t>(count));
            _readOnly.fromLonTalk(image, LtReadOnlyData::SIZE);
            _readOnly.getProgramId(_programId);
            persist = true;
        } else if (mode == kModeConfig) {
            if (address + count > NodeTables::CONFIG_SIZE) return NM_FAIL;
            std::memcpy(_tables.config + address, data, static_cast<size_t>(count));
            if (address <= NodeTables::CONFIG_ROUTER_TYPE && address + count > NodeTables::CONFIG_ROUTER_TYPE)
                _tables.routerType = _tables.config[NodeTables::CONFIG_ROUTER_TYPE] & 0x03;
            persist = true;
        } else if (mode == kModeAbsolute || mode == kModeAbsoluteBlocks) {
            if (address + count > kMemorySize) return NM_FAIL;
            const int window = inWindow(address, count);
            if (window < 0) return NM_FAIL;
            if (window > 0)
                return toApplication(lock, AppEvent::MEMORY_WRITE, code, address, std::vector<byte>(data, data + count),
                                     ctx);
            for (int i = 0; i < count; ++i) {
                auto& page = _memory[(address + i) / kPageSize];
                if (page.empty()) page.assign(kPageSize, 0);
                page[static_cast<size_t>((address + i) % kPageSize)] = data[i];
            }
        } else {
            return NM_FAIL;
        }
    }
    if (persist) schedulePersist();
    return NM_OK;
}

int LonTalkNode::inWindow(int address, int count) const
{
    if (_memoryBase < 0 || address >= _memoryBase + _memorySize || address + count <= _memoryBase) return 0;
    return address >= _memoryBase && address + count <= _memoryBase + _memorySize ? 1 : -1;
}

LonTalkNode::NmResult LonTalkNode::toApplication(std::unique_lock<std::mutex>& lock, int kind, int code, int address,
                                                 std::vector<byte> data, const RxContext& ctx)
{
    // The application serves the window; the answer waits for it.
    const uint64_t request = _nextMemoryRequest++;
    _memoryRequests[request] = {code, ctx};
    AppEvent event;
    event.kind = static_cast<AppEvent::Kind>(kind);
    event.memoryAddress = address;
    event.memoryRequest = request;
    event.data = std::move(data);
    lock.unlock();
    if (!postEvent(std::move(event))) {
        // Beyond the bound the request fails at once and is not kept.
        _memoryRequests.erase(request);
        return NM_FAIL;
    }
    return NM_DEFERRED;
}

void LonTalkNode::completeMemory(uint64_t request, bool success, const std::vector<byte>& data)
{
    auto it = _memoryRequests.find(request);
    if (it == _memoryRequests.end()) return;
    const MemoryRequest pending = it->second;
    _memoryRequests.erase(it);
    answer(pending.ctx, pending.code, success ? NM_OK : NM_FAIL, data);
}

LonTalkNode::NmResult LonTalkNode::nmRouter(int code, const byte* d, int n, std::vector<byte>& out)
{
    if (!_routerHalf || n < 1) return NM_FAIL;
    if (code == ROUTER_MODE) {
        setRouterMode(d[0]);
        return NM_OK;
    }
    // [P nm-requests] segment byte: bit 7 group table, bit 6 domain 1, bits 1-0
    // the 8-byte segment.
    const bool groups = (d[0] & 0x80) != 0;
    const int domain = (d[0] & 0x40) != 0 ? 1 : 0;
    const int offset = (d[0] & 0x03) * 8;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        LtRoutingMap& route = _tables.routes[domain];
        byte table[LtRoutingMap::TABLE_SIZE];
        std::memcpy(table, groups ? route.getGroups() : route.getSubnets(), LtRoutingMap::TABLE_SIZE);
        if (code == ROUTER_TABLE_QUERY) {
            out.assign(table + offset, table + offset + 8);
            return NM_OK;
        }
        if (n < 9) return NM_FAIL;
        std::memcpy(table + offset, d + 1, 8);
        if (groups)
            route.setGroups(table);
        else
            route.setSubnets(table);
    }
    schedulePersist();
    return NM_OK;
}

void LonTalkNode::escapeToPartner(const byte* apdu, int length, RxContext& ctx)
{
    LonTalkNode* partner = nullptr;
    std::shared_ptr<Strand> far;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        partner = _partner;
        far = _partnerStrand;
    }
    std::weak_ptr<Strand> near = _strand;
    const std::vector<byte> inner(apdu + 1, apdu + length);
    // The far half carries the inner request out; its answer goes back the
    // way the request came, through this half.
    if (!far || !far->post([this, partner, near, inner, ctx]() mutable {
            std::vector<byte> out;
            RxContext farCtx = ctx;
            NmResult result = inner[0] == FAR_SIDE_ESCAPE
                                  ? NM_FAIL
                                  : partner->nmExecute(inner.data(), static_cast<int>(inner.size()), farCtx, out);
            if (result == NM_DEFERRED) result = NM_FAIL; // a window of the far half is not served this way
            if (partner->_resetPending) {
                partner->_resetPending = false;
                partner->doReset();
            }
            const int code = inner[0];
            if (auto s = near.lock()) s->post([this, ctx, code, result, out] { answer(ctx, code, result, out); });
        }))
        respond(ctx, failureCode(FAR_SIDE_ESCAPE), nullptr, 0);
}

} // namespace lonstack
