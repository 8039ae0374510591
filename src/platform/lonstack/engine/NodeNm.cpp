// The node under its network-management server: the answers, the reset,
// memory-window requests the application serves, and the far-side escape of
// a router half.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/NodePorts.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <cstring>

namespace lonstack {

namespace {

constexpr int kResetCause = 0x14; // [P driver-utils] reset by a request
constexpr int kPageSize = 256;

} // namespace

// Sends a response for OK and FAIL only. With any other result, such as DEFERRED, nothing goes out
// here; for a memory window the answer follows from completeMemory.
void LonTalkNode::answer(const RxContext& ctx, int code, NmServer::Result result, const std::vector<byte>& out)
{
    if (result == NmServer::OK)
        respond(ctx, NmServer::successCode(code), out.data(), static_cast<int>(out.size()));
    else if (result == NmServer::FAIL)
        respond(ctx, NmServer::failureCode(code), nullptr, 0);
}

// A command that asks for a reset only sets _resetPending, through NmPort::requestReset, while the
// server executes it. The flag is looked at after the answer, because doReset clears the receive
// records and fails the open transactions.
void LonTalkNode::serveNm(const byte* apdu, int length, RxContext& ctx)
{
    std::vector<byte> out;
    const NmServer::Result result = _server.execute(apdu, length, ctx, out);
    answer(ctx, apdu[0], result, out);
    if (_resetPending) {
        // The answer leaves before the node goes quiet.
        _resetPending = false;
        doReset();
    }
}

// Drops what the protocol engine has in hand, then opens a quiet period in which receiveFrame
// ignores incoming frames, and last tells the observer and the application. It takes _mutex
// itself, so the caller must not hold it.
void LonTalkNode::doReset()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setResetCause(kResetCause);
        _softOffline = false;
    }
    _records.clear();
    _transactions.failAll();
    // With the clock at 10000 ms and _resetMs at 500, frames are ignored until the clock reads
    // 10500.
    _silentUntilMs = LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(_resetMs.load());
    observe(LtTrafficEvent::RESET, 0, 0, false, 0, 0, nullptr, 0);
    AppEvent event;
    event.kind = AppEvent::RESET;
    postEvent(event);
}

bool LonTalkNode::toApplication(NmServer::WindowRequest kind, int code, int address, std::vector<byte> data,
                                const RxContext& ctx)
{
    // The application serves the window; the answer waits for it.
    const uint64_t request = _nextMemoryRequest++;
    // Stored before the event is posted, so that completeMemory finds the entry however soon the
    // application answers.
    _memoryRequests[request] = {code, ctx};
    AppEvent event;
    event.kind = kind == NmServer::WINDOW_READ ? AppEvent::MEMORY_READ : AppEvent::MEMORY_WRITE;
    event.memoryAddress = address;
    event.memoryRequest = request;
    event.data = std::move(data);
    if (!postEvent(std::move(event))) {
        // Beyond the bound the request fails at once and is not kept.
        _memoryRequests.erase(request);
        return false;
    }
    return true;
}

// Second half of toApplication: the request number leads back to the code and context of the
// request that waits. An unknown number is ignored.
void LonTalkNode::completeMemory(uint64_t request, bool success, const std::vector<byte>& data)
{
    auto it = _memoryRequests.find(request);
    if (it == _memoryRequests.end()) return;
    const MemoryRequest pending = it->second;
    // Removed before the answer goes out, so a second completion with the same number finds
    // nothing and sends no second answer.
    _memoryRequests.erase(it);
    answer(pending.ctx, pending.code, success ? NmServer::OK : NmServer::FAIL, data);
}

// Runs a request on the partner half's server and sends the result back through this half. The
// work hops from this strand to the partner's and back, so each half's sending and resetting stays
// on its own strand. If there is no partner strand or it refuses the work, the escape itself is
// answered as failed.
void LonTalkNode::escapeToPartner(const byte* apdu, int length, const RxContext& ctx)
{
    LonTalkNode* partner = nullptr;
    std::shared_ptr<Strand> far;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        partner = _partner;
        far = _partnerStrand;
    }
    // Held weakly so that work waiting on the far strand does not keep this half's strand alive;
    // if the strand is gone by then, the answer is dropped.
    std::weak_ptr<Strand> near = _strand;
    // The first byte is the escape code and the inner request starts at the second, so length must
    // be at least 2.
    const std::vector<byte> inner(apdu + 1, apdu + length);
    // The far half carries the inner request out; its answer goes back the
    // way the request came, through this half.
    if (!far || !far->post([this, partner, near, inner, ctx]() mutable {
            std::vector<byte> out;
            RxContext farCtx = ctx;
            // An escape inside an escape fails here instead of being passed back and forth between
            // the halves.
            NmServer::Result result =
                inner[0] == NmServer::FAR_SIDE_ESCAPE
                    ? NmServer::FAIL
                    : partner->_server.execute(inner.data(), static_cast<int>(inner.size()), farCtx, out);
            if (result == NmServer::DEFERRED) result = NmServer::FAIL; // a window of the far half is not served this way
            // The partner's server sets the partner's own flag, which serveNm of this half does
            // not look at, so it is handled here on the far strand.
            if (partner->_resetPending) {
                partner->_resetPending = false;
                partner->doReset();
            }
            // The answer is built from the inner request's code, not from the escape code.
            const int code = inner[0];
            if (auto s = near.lock()) s->post([this, ctx, code, result, out] { answer(ctx, code, result, out); });
        }))
        respond(ctx, NmServer::failureCode(NmServer::FAR_SIDE_ESCAPE), nullptr, 0);
}

// Clears the entries whose index lies from first to last, both included: with 2 and 4, the entries
// 2, 3 and 4 go and 5 stays. A table it does not know gives false and schedules no save.
bool LonTalkNode::clearTable(int table, int first, int last)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (table == NmServer::TABLE_ADDRESS) {
            for (auto it = _tables.addresses.begin(); it != _tables.addresses.end();)
                it = it->first >= first && it->first <= last ? _tables.addresses.erase(it) : std::next(it);
        } else if (table == NmServer::TABLE_ALIAS) {
            for (auto it = _tables.aliases.begin(); it != _tables.aliases.end();)
                it = it->first >= first && it->first <= last ? _tables.aliases.erase(it) : std::next(it);
        } else if (table == NmServer::TABLE_NV) {
            _nvs.clearConfigs(first, last);
        } else if (table == NmServer::TABLE_DOMAIN) {
            // Domains are blanked in place instead of erased, since matchDomain uses the position
            // in this list as the domain index and an erase would shift the later ones.
            for (LtDomainConfiguration& domain : _tables.domains)
                if (domain.getIndex() >= first && domain.getIndex() <= last) domain = LtDomainConfiguration(domain.getIndex());
        } else {
            return false;
        }
    }
    // Called with the state mutex released, in keeping with the lock order NodeImage asks for.
    schedulePersist();
    return true;
}

// ---------------------------------------------------------------------------
// The server's view

void LonTalkNode::NmPort::fullVersion(byte* five) const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    std::memcpy(five, _node._fullVersion, sizeof(_node._fullVersion));
}

void LonTalkNode::NmPort::nmVersion(int& version, int& capabilities) const
{
    version = _node._nmVersion.load();
    capabilities = _node._nmCapabilities.load();
}

bool LonTalkNode::NmPort::isSelected() const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    return _node._tables.selected;
}

// Writes the unique id and, right behind it, the program id; the caller's buffer must have room
// for both. One lock covers the two.
void LonTalkNode::NmPort::identity(byte* fourteen) const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    LtUniqueId id;
    _node._readOnly.getUniqueId(id);
    id.getData(fourteen);
    _node._programId.getData(fourteen + LtUniqueId::LENGTH);
}

int LonTalkNode::NmPort::nvCapacity() const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    return _node._nvs.capacity();
}

// Any mode but MODE_READ_ONLY reads the configuration. The structure is copied under the lock and
// cut to the asked range afterwards.
bool LonTalkNode::NmPort::readStructure(int mode, int offset, int count, std::vector<byte>& out) const
{
    byte image[NodeTables::CONFIG_SIZE];
    int size = NodeTables::CONFIG_SIZE;
    {
        std::lock_guard<std::mutex> lock(_node._mutex);
        if (mode == NmServer::MODE_READ_ONLY) {
            size = LtReadOnlyData::SIZE;
            _node._readOnly.toLonTalk(image, size);
        } else {
            std::memcpy(image, _node._tables.config, NodeTables::CONFIG_SIZE);
        }
    }
    // A range may end exactly at the end: were size 40, offset 36 with count 4 would pass and with
    // count 5 would fail.
    if (offset + count > size) return false;
    out.assign(image + offset, image + offset + count);
    return true;
}

bool LonTalkNode::NmPort::writeStructure(int mode, int offset, const byte* data, int count)
{
    if (mode == NmServer::MODE_CONFIG) return _node.writeConfigBytes(offset, data, count);
    if (!_node.writeReadOnlyBytes(offset, data, count)) return false;
    _node.schedulePersist(); // the program id is in the image
    return true;
}

// Gives 1 when the range lies wholly in the application's window, 0 when it lies outside or there
// is no window (a base below 0), and -1 when it straddles an edge. With base 0x4000 and size
// 0x100, 16 bytes at 0x40F0 give 1, 32 bytes there give -1, and 0x4100 gives 0.
int LonTalkNode::NmPort::memoryWindow(int address, int count) const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    const int base = _node._memoryBase;
    const int size = _node._memorySize;
    if (base < 0 || address >= base + size || address + count <= base) return 0;
    return address >= base && address + count <= base + size ? 1 : -1;
}

// Memory is kept as sparse pages, and bytes of a page not yet written read as 0. The page is
// looked up for each byte, so a range may cross pages: 4 bytes at 510 come from offsets 254 and
// 255 of page 1, then 0 and 1 of page 2.
void LonTalkNode::NmPort::readMemory(int address, int count, std::vector<byte>& out) const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    out.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        // find instead of the index operator, so that reading creates no pages.
        auto page = _node._memory.find((address + i) / kPageSize);
        if (page != _node._memory.end())
            out[static_cast<size_t>(i)] = page->second[static_cast<size_t>((address + i) % kPageSize)];
    }
}

void LonTalkNode::NmPort::writeMemory(int address, int count, const byte* data)
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    for (int i = 0; i < count; ++i) {
        auto& page = _node._memory[(address + i) / kPageSize];
        // A page just created by the lookup is empty; it gets its full size before a byte is
        // stored in it.
        if (page.empty()) page.assign(kPageSize, 0);
        page[static_cast<size_t>((address + i) % kPageSize)] = data[i];
    }
}

bool LonTalkNode::NmPort::fetchNv(int index, std::vector<byte>& value) const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    return _node._nvs.fetch(index, value);
}

void LonTalkNode::NmPort::wink(const RxContext& ctx, const byte* apdu, int length)
{
    _node.observe(LtTrafficEvent::WINK, ctx.service, ctx.tid, ctx.priority, ctx.sourceSubnet, ctx.sourceNode, apdu,
                  length);
}

// domain and offset are used as they come: the domain must have a route entry, and offset plus 8
// must stay within the routing table.
void LonTalkNode::NmPort::readRouteSegment(int domain, bool groups, int offset, byte* eight) const
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    const LtRoutingMap& route = _node._tables.routes[domain];
    std::memcpy(eight, (groups ? route.getGroups() : route.getSubnets()) + offset, 8);
}

void LonTalkNode::NmPort::writeRouteSegment(int domain, bool groups, int offset, const byte* eight)
{
    {
        std::lock_guard<std::mutex> lock(_node._mutex);
        LtRoutingMap& route = _node._tables.routes[domain];
        byte table[LtRoutingMap::TABLE_SIZE];
        // The setters take a whole table, so the current one is copied, eight bytes are replaced
        // and all of it is put back. The lock spans the three steps, or a change made in between
        // would be lost.
        std::memcpy(table, groups ? route.getGroups() : route.getSubnets(), LtRoutingMap::TABLE_SIZE);
        std::memcpy(table + offset, eight, 8);
        if (groups)
            route.setGroups(table);
        else
            route.setSubnets(table);
    }
    _node.schedulePersist();
}

} // namespace lonstack
