/*
 * Answers network-management requests by turning each into calls on the node. execute splits the
 * code byte from the data and passes both to the handler for that group of codes, which checks the
 * length, decodes the fields and reads or changes the node. The result tells the caller what to
 * send: OK with the bytes in out, FAIL, SILENT for no answer, or DEFERRED when the application or
 * the router partner answers later. Table entries are decoded completely before they are written,
 * so a malformed one leaves the table as it was.
 */
#include "platform/lonstack/engine/NmServer.h"

#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtUniqueId.h"

namespace lonstack {

namespace {

// Sub-commands of 0x60 and 0x70. [P nm-requests]
constexpr int kQueryVersion = 1;
constexpr int kWriteNvByIndex = 2;
constexpr int kExpWriteNv = 8;
constexpr int kExpClear = 32;
constexpr int kExpUpdate = 37;
constexpr int kExpQuery = 38;
constexpr int kBlockSize = 16; // [P nm-requests] mode 7 counts blocks
constexpr int kIdentityLength = LtUniqueId::LENGTH + LtProgramId::LENGTH;

// A network-variable index: one byte, or 255 and two bytes. [P nm-requests]
bool readIndex(const byte* d, int length, int& index, int& used)
{
    if (length < 1) return false;
    if (d[0] != 0xFF) {
        index = d[0];
        used = 1;
        return true;
    }
    // 0xFF marks the long form: FF 01 2C gives index 300 with used 3. Index 255 itself therefore
    // needs the long form, FF 00 FF.
    if (length < 3) return false;
    index = (d[1] << 8) | d[2];
    used = 3;
    return true;
}

// High byte first: 01 2C gives 300. The caller has checked that both bytes are there.
int u16(const byte* d) { return (d[0] << 8) | d[1]; }

} // namespace

NmServer::Result NmServer::execute(const byte* apdu, int length, RxContext& ctx, std::vector<byte>& out)
{
    // The request must hold at least its code byte. From here on d and n cover only the data after
    // it.
    const int code = apdu[0];
    const byte* d = apdu + 1;
    const int n = length - 1;
    switch (code) {
    case QUERY_STATUS:
    case CLEAR_STATUS:
    case QUERY_FULL_VERSION:
    case EXTENDED: return status(code, d, n, ctx, out);
    case QUERY_ID:
    case RESPOND_TO_QUERY: return identity(code, d, n, out);
    case UPDATE_DOMAIN:
    case QUERY_DOMAIN:
    case UPDATE_ADDRESS:
    case QUERY_ADDRESS: return tables(code, d, n, out);
    case QUERY_NV_CONFIG:
    case UPDATE_NV_CONFIG: return nvConfig(code, d, n, out);
    case SET_NODE_MODE: return setMode(d, n);
    case READ_MEMORY: return memoryRead(code, d, n, ctx, out);
    case WRITE_MEMORY: return memoryWrite(code, d, n, ctx);
    case CHECKSUM_RECALC: return OK;
    case WINK_EXPANDED:
        // One code serves two purposes: without data it is a wink, with data the first byte is a
        // sub-command.
        if (n > 0) return expanded(d, n, ctx, out);
        _node.wink(ctx, apdu, length);
        return OK;
    case NV_FETCH: {
        int index = 0;
        int used = 0;
        std::vector<byte> value;
        if (!readIndex(d, n, index, used) || !_node.fetchNv(index, value)) return FAIL;
        // [P nm-requests] the index echoed in the form it came, then the value
        out.assign(d, d + used);
        // Index 5 is answered as 05 and the value, index 300 as FF 01 2C and the value.
        out.insert(out.end(), value.begin(), value.end());
        return OK;
    }
    case ROUTER_MODE:
    case ROUTER_TABLE_UPDATE:
    case ROUTER_TABLE_QUERY: return router(code, d, n, out);
    case FAR_SIDE_ESCAPE:
        if (!_node.isRouterHalf() || n < 1) return FAIL;
        // The partner half answers, so nothing is put in out here.
        _node.escape(apdu, length, ctx);
        return DEFERRED;
    default: return FAIL;
    }
}

NmServer::Result NmServer::status(int code, const byte* d, int n, RxContext& ctx, std::vector<byte>& out)
{
    switch (code) {
    case QUERY_STATUS: {
        LtStatus status;
        _node.readStatus(status);
        out.resize(LtStatus::WIRE_SIZE);
        status.toLonTalk(out.data(), LtStatus::WIRE_SIZE);
        return OK;
    }
    case CLEAR_STATUS: _node.clearStatusCounters(); return OK;
    case QUERY_FULL_VERSION:
        // Sized first, because the node writes five bytes through the bare pointer.
        out.resize(5); // major, 2 bytes [D], minor, build
        _node.fullVersion(out.data());
        return OK;
    default: break;
    }
    // Only EXTENDED gets here; its first data byte picks the sub-command.
    if (n >= 1 && d[0] == kQueryVersion) {
        int version = 0;
        int caps = 0;
        _node.nmVersion(version, caps);
        out = {1, static_cast<byte>(version), static_cast<byte>(caps >> 8), static_cast<byte>(caps)};
        return OK; // [P nm-requests] 1, version, capabilities high, low
    }
    // The value starts after the sub-command and a two-byte index. With n equal to 3 the node is
    // handed an empty value and decides itself.
    if (n >= 3 && d[0] == kWriteNvByIndex) return _node.writeNvByIndex(u16(d + 1), d + 3, n - 3, ctx) ? OK : FAIL;
    return FAIL;
}

NmServer::Result NmServer::identity(int code, const byte* d, int n, std::vector<byte>& out)
{
    if (n < 1) return FAIL;
    if (code == RESPOND_TO_QUERY) {
        _node.setSelected(d[0] != 0);
        return OK;
    }
    const bool selected = _node.isSelected();
    // The mask removes the soft-offline bit, which would otherwise spoil the comparisons below.
    // STATE_APPLICATIONLESS_CONFIGURED does not count as unconfigured.
    const int state = _node.stateByte() & LtStatus::STATE_MASK;
    const bool unconfigured = state == LtStatus::STATE_UNCONFIGURED || state == LtStatus::STATE_APPLICATIONLESS;
    // [S] selector 0 unconfigured, 1 selected, 2 selected and unconfigured.
    const bool match = (d[0] == 0 && unconfigured) || (d[0] == 1 && selected) || (d[0] == 2 && selected && unconfigured);
    // No match is not a failure: the query was meant for other nodes. A selector above 2 matches
    // none.
    if (!match) return SILENT;
    out.resize(kIdentityLength);
    _node.identity(out.data());
    return OK;
}

NmServer::Result NmServer::tables(int code, const byte* d, int n, std::vector<byte>& out)
{
    switch (code) {
    case UPDATE_DOMAIN: {
        // One index byte comes before the entry.
        if (n < 1 + LtDomainConfiguration::STYLE0_SIZE) return FAIL;
        LtDomainConfiguration entry(d[0]);
        if (!entry.fromLonTalk(d + 1, n - 1)) return FAIL;
        return _node.writeDomain(d[0], entry) == LT_NO_ERROR ? OK : FAIL;
    }
    case QUERY_DOMAIN: {
        LtDomainConfiguration entry;
        if (n < 1 || _node.readDomain(d[0], entry) != LT_NO_ERROR) return FAIL;
        out.resize(LtDomainConfiguration::STYLE0_SIZE);
        return entry.toLonTalk(out.data(), LtDomainConfiguration::STYLE0_SIZE) > 0 ? OK : FAIL;
    }
    case UPDATE_ADDRESS: {
        // The entry is built before the length is checked, so the index byte is read only if there
        // is one.
        LtAddressConfiguration entry(n >= 1 ? d[0] : 0);
        if (n < 1 + LtAddressConfiguration::FORM1_SIZE || !entry.fromLonTalk(d + 1, n - 1, 1)) return FAIL;
        return _node.writeAddress(d[0], entry) == LT_NO_ERROR ? OK : FAIL;
    }
    // QUERY_ADDRESS, the one code left that execute sends here.
    default: {
        LtAddressConfiguration entry;
        if (n < 1 || _node.readAddress(d[0], entry) != LT_NO_ERROR) return FAIL;
        out.resize(LtAddressConfiguration::FORM1_SIZE);
        return entry.toLonTalk(out.data(), LtAddressConfiguration::FORM1_SIZE, 1) > 0 ? OK : FAIL;
    }
    }
}

NmServer::Result NmServer::nvConfig(int code, const byte* d, int n, std::vector<byte>& out)
{
    int index = 0;
    int used = 0;
    LtNetworkVariableConfiguration entry;
    // Read for an update too: this refuses an index the node cannot read, and the new bytes are
    // decoded over the present entry.
    if (!readIndex(d, n, index, used) || _node.readNvConfig(index, entry) != LT_NO_ERROR) return FAIL;
    if (code == UPDATE_NV_CONFIG) {
        if (!entry.fromLonTalk(d + used, n - used, 1, 0)) return FAIL;
        return _node.writeNvConfig(index, entry) == LT_NO_ERROR ? OK : FAIL;
    }
    // Eight bytes are room for the encoder; out is then cut to the size it reports.
    out.resize(8);
    const int size = entry.toLonTalk(out.data(), 8, 1, 1, 0);
    if (size < 0) return FAIL;
    out.resize(static_cast<size_t>(size));
    return OK;
}

NmServer::Result NmServer::setMode(const byte* d, int n)
{
    if (n < 1) return FAIL;
    switch (d[0]) { // [P nm-requests] 0 offline, 1 online, 2 reset, 3 change state
    case 0: _node.setSoftOffline(true); return OK;
    case 1: _node.setSoftOffline(false); return OK;
    // The node resets only after the answer has left, so OK still reaches the requester.
    case 2: _node.requestReset(); return OK;
    case 3: {
        if (n < 2) return FAIL;
        // The second byte carries both the state and the soft-offline flag: 0x0C means state 4
        // with soft offline set.
        int state = d[1] & LtStatus::STATE_MASK;
        // [D] a configured node made applicationless keeps its configuration
        // and says so with 7, so that a download can bring it back configured.
        const int current = _node.stateByte() & LtStatus::STATE_MASK;
        if (state == LtStatus::STATE_APPLICATIONLESS && current == LtStatus::STATE_CONFIGURED)
            state = LtStatus::STATE_APPLICATIONLESS_CONFIGURED;
        // State first, then the flag, which is set or cleared each time, so a request without the
        // bit also ends soft offline.
        _node.setState(state);
        _node.setSoftOffline((d[1] & LtStatus::SOFT_OFFLINE) != 0);
        return OK;
    }
    default: return FAIL;
    }
}

NmServer::Result NmServer::memoryRead(int code, const byte* d, int n, RxContext& ctx, std::vector<byte>& out)
{
    if (n < 4) return FAIL;
    const int mode = d[0];
    const int address = u16(d + 1);
    const int count = d[3];
    // The answer must fit in one APDU.
    if (count > LT_MAX_APDU_DATA) return FAIL;
    // In these modes the address is an offset into a structure, so the memory bounds and the
    // window do not apply; the node checks the end itself.
    if (mode == MODE_READ_ONLY || mode == MODE_CONFIG) return _node.readStructure(mode, address, count, out) ? OK : FAIL;
    // The last byte may be the top of memory: address 0xFFF0 with 16 bytes passes, with 17 it
    // fails.
    if (mode != MODE_ABSOLUTE || address + count > MEMORY_SIZE) return FAIL;
    const int window = _node.memoryWindow(address, count);
    // A range across the window's edge is refused whole, since neither the node nor the
    // application could serve all of it.
    if (window < 0) return FAIL;
    // For a read the vector's size tells the application how many bytes are wanted; its zeros
    // carry no data.
    if (window > 0)
        return _node.toApplication(WINDOW_READ, code, address, std::vector<byte>(static_cast<size_t>(count)), ctx)
                   ? DEFERRED
                   : FAIL;
    _node.readMemory(address, count, out);
    return OK;
}

NmServer::Result NmServer::memoryWrite(int code, const byte* d, int n, RxContext& ctx)
{
    if (n < 5) return FAIL;
    const int mode = d[0];
    const int address = u16(d + 1);
    // In block mode a count byte of 2 means 32 bytes. The checks below use this byte count, not
    // the raw field.
    const int count = mode == MODE_ABSOLUTE_BLOCKS ? d[3] * kBlockSize : d[3];
    const byte* data = d + 5;
    if (n - 5 < count) return FAIL; // refused without its data
    if (mode == MODE_READ_ONLY || mode == MODE_CONFIG) return _node.writeStructure(mode, address, data, count) ? OK : FAIL;
    if (mode != MODE_ABSOLUTE && mode != MODE_ABSOLUTE_BLOCKS) return FAIL;
    if (address + count > MEMORY_SIZE) return FAIL;
    const int window = _node.memoryWindow(address, count);
    if (window < 0) return FAIL;
    // The bytes are copied because the application handles them after this call has returned.
    if (window > 0)
        return _node.toApplication(WINDOW_WRITE, code, address, std::vector<byte>(data, data + count), ctx) ? DEFERRED
                                                                                                           : FAIL;
    _node.writeMemory(address, count, data);
    return OK;
}

NmServer::Result NmServer::expanded(const byte* d, int n, RxContext& ctx, std::vector<byte>& out)
{
    switch (d[0]) {
    case kExpWriteNv:
        if (n < 3) return FAIL;
        return _node.writeNvByIndex(u16(d + 1), d + 3, n - 3, ctx) ? OK : FAIL;
    case kExpClear:
        // Sub-command, table, then first and last entry in two bytes each.
        if (n < 6) return FAIL;
        return _node.clearTable(d[1], u16(d + 2), u16(d + 4)) ? OK : FAIL;
    case kExpUpdate: return expandedUpdate(d, n);
    case kExpQuery: {
        LtDomainConfiguration domain;
        // Only the domain table can be queried this way. The length test comes first and guards
        // the reads after it.
        if (n < 4 || d[1] != TABLE_DOMAIN || _node.readDomain(u16(d + 2), domain) != LT_NO_ERROR) return FAIL;
        out = {static_cast<byte>(kExpQuery), static_cast<byte>(TABLE_DOMAIN)}; // [D] answer prefix
        // Growing the vector keeps the two prefix bytes; the entry is written after them.
        out.resize(2 + LtDomainConfiguration::STYLE0_SIZE);
        domain.toLonTalk(out.data() + 2, LtDomainConfiguration::STYLE0_SIZE);
        return OK;
    }
    default: return FAIL;
    }
}

NmServer::Result NmServer::expandedUpdate(const byte* d, int n)
{
    // Sub-command, table and a two-byte index take four bytes; the rest is the entry.
    if (n < 4) return FAIL;
    const int table = d[1];
    const int index = u16(d + 2);
    const byte* entry = d + 4;
    const int size = n - 4;
    if (table == TABLE_DOMAIN) {
        LtDomainConfiguration domain(index);
        if (!domain.fromLonTalk(entry, size)) return FAIL;
        return _node.writeDomain(index, domain) == LT_NO_ERROR ? OK : FAIL;
    }
    if (table == TABLE_ADDRESS) {
        LtAddressConfiguration address(index);
        // Form 2 here, while UPDATE_ADDRESS takes form 1: the two requests lay out the same table
        // entry differently.
        if (!address.fromLonTalk(entry, size, 2)) return FAIL;
        return _node.writeAddress(index, address) == LT_NO_ERROR ? OK : FAIL;
    }
    if (table == TABLE_NV || table == TABLE_ALIAS) {
        // Aliases share the configuration indexes with the network variables and follow them: with
        // a capacity of 100, alias 3 is slot 103.
        const int slot = table == TABLE_ALIAS ? _node.nvCapacity() + index : index; // [D] aliases by their number
        LtNetworkVariableConfiguration config;
        // The present entry is read first, so a slot the node cannot read is refused before
        // anything is decoded.
        if (_node.readNvConfig(slot, config) != LT_NO_ERROR || !config.fromLonTalkForm2(entry, size)) return FAIL;
        return _node.writeNvConfig(slot, config) == LT_NO_ERROR ? OK : FAIL;
    }
    return FAIL;
}

NmServer::Result NmServer::router(int code, const byte* d, int n, std::vector<byte>& out)
{
    // Nodes that are not router halves refuse all three router codes. The length test covers the
    // read of d[0] in each branch.
    if (!_node.isRouterHalf() || n < 1) return FAIL;
    if (code == ROUTER_MODE) {
        _node.setRouterMode(d[0]);
        return OK;
    }
    // [P nm-requests] segment byte: bit 7 group table, bit 6 domain 1, bits 1-0
    // the 8-byte segment.
    const bool groups = (d[0] & 0x80) != 0;
    const int domain = (d[0] & 0x40) != 0 ? 1 : 0;
    // 0xC2 selects the group table of domain 1 at offset 16. The largest offset is 24, so four
    // segments cover a table of 32 bytes.
    const int offset = (d[0] & 0x03) * 8;
    if (code == ROUTER_TABLE_QUERY) {
        out.resize(8);
        _node.readRouteSegment(domain, groups, offset, out.data());
        return OK;
    }
    // The segment byte and the eight table bytes, which the node reads through a bare pointer.
    if (n < 9) return FAIL;
    _node.writeRouteSegment(domain, groups, offset, d + 1);
    return OK;
}

} // namespace lonstack
