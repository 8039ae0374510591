/*
 * Converts a node's tables to and from a byte image made of tagged records, and does the same for
 * the definitions of its dynamic variables. Small helpers pack and unpack one record each, and a
 * writer and its reader must agree on field order and size. Loading builds a separate set of
 * tables and takes it over only when the whole image has been accepted, so a refused image changes
 * nothing. The table sizes come from the object being loaded, not from the image, so reset must
 * have set them beforehand. Nothing here locks; that is left to the caller.
 */
#include "platform/lonstack/engine/NodeTables.h"

#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/values/ByteCodec.h"

#include <algorithm>

namespace lonstack {

namespace {

// [D] record tags of the image file.
enum Tag : int {
    // These numbers are written into saved images, so a tag must keep its value and meaning or
    // images already on disk will be misread.
    TAG_PROGRAM_ID = 1,
    TAG_STATE = 2,
    TAG_DOMAIN = 4,
    TAG_ADDRESS = 5,
    TAG_NV_CONFIG = 6,
    TAG_ALIAS = 7,
    TAG_CONFIG = 8,
    TAG_ROUTER = 9,
    TAG_ROUTE = 10,
};

// One index byte, the domain's wire form, then the key on its own behind it.
constexpr int kDomainRecord = 1 + LtDomainConfiguration::STYLE0_SIZE + LtDomainConfiguration::KEY_LENGTH;
// The terms follow the fields in the order addressRecord writes them and add up to 20 bytes. A new
// field must be added here, in addressRecord and in readAddress.
constexpr int kAddressRecord = 2 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 2 + 2 + 2 + 1 + 1 + 1;
// The index, three 16-bit fields, flags, service type and address index: 12 bytes, used for
// variables and aliases alike.
constexpr int kNvRecord = 2 + 2 + 2 + 2 + 1 + 1 + 2;
constexpr int kRouteRecord = 1 + 2 * LtRoutingMap::TABLE_SIZE;

std::vector<byte> bytesOf(const byte* data, int length) { return std::vector<byte>(data, data + length); }

std::vector<byte> domainRecord(const LtDomainConfiguration& d)
{
    std::vector<byte> out(kDomainRecord);
    out[0] = static_cast<byte>(d.getIndex());
    d.toLonTalk(out.data() + 1, LtDomainConfiguration::STYLE0_SIZE);
    d.getKey(out.data() + 1 + LtDomainConfiguration::STYLE0_SIZE);
    return out;
}

std::vector<byte> addressRecord(int index, const LtAddressConfiguration& a)
{
    std::vector<byte> out(kAddressRecord);
    ByteWriter w(out.data(), kAddressRecord);
    w.u16(static_cast<unsigned>(index));
    w.u8(static_cast<unsigned>(a.getAddressType()));
    w.u8(static_cast<unsigned>(a.getDomainIndex()));
    w.u16(static_cast<unsigned>(a.getNode()));
    w.u8(static_cast<unsigned>(a.getSubnet()));
    w.u8(static_cast<unsigned>(a.getGroup()));
    w.u8(static_cast<unsigned>(a.getMember()));
    w.u8(static_cast<unsigned>(a.getGroupSize()));
    w.u8(static_cast<unsigned>(a.getRetry()));
    w.u16(static_cast<unsigned>(a.getRptTimer()));
    w.u16(static_cast<unsigned>(a.getRcvTimer()));
    w.u16(static_cast<unsigned>(a.getTxTimer()));
    w.u8(static_cast<unsigned>(a.getMaxResponses()));
    w.u8(static_cast<unsigned>(a.getBacklog()));
    w.u8(static_cast<unsigned>(a.getProxies()));
    return out;
}

// Reads the fields in the order addressRecord writes them. A record that is too short or has bytes
// left over is refused, but index and a have been written by then, so they count only when the
// result is true.
bool readAddress(const std::vector<byte>& r, int& index, LtAddressConfiguration& a)
{
    ByteReader in(r.data(), static_cast<int>(r.size()));
    index = in.u16();
    a.setIndex(index);
    a.setAddressType(in.u8());
    a.setDomainIndex(in.u8());
    a.setNode(in.u16());
    a.setSubnet(in.u8());
    a.setGroup(in.u8());
    a.setMember(in.u8());
    a.setGroupSize(in.u8());
    a.setRetry(in.u8());
    a.setRptTimer(in.u16());
    a.setRcvTimer(in.u16());
    a.setTxTimer(in.u16());
    a.setMaxResponses(in.u8());
    a.setBacklog(in.u8());
    a.setProxies(in.u8());
    return in.ok() && in.remaining() == 0;
}

std::vector<byte> nvRecord(int index, const LtNetworkVariableConfiguration& c)
{
    std::vector<byte> out(kNvRecord);
    ByteWriter w(out.data(), kNvRecord);
    w.u16(static_cast<unsigned>(index));
    // The mask keeps the low 16 bits, so an index of -1 is stored as 0xFFFF.
    w.u16(static_cast<unsigned>(c.getNvIndex()) & 0xFFFFu);
    w.u16(static_cast<unsigned>(c.getSecondIndex()) & 0xFFFFu);
    w.u16(static_cast<unsigned>(c.getSelector()));
    // Six yes-or-no properties share one byte. An output alias with priority that is in use gives
    // 0x01 + 0x02 + 0x10 + 0x20 = 0x33. readNv tests the same bits.
    w.u8((c.getOutput() ? 0x01u : 0u) | (c.getPriority() ? 0x02u : 0u) | (c.getTurnaround() ? 0x04u : 0u) |
         (c.getAuthenticated() ? 0x08u : 0u) | (c.isAlias() ? 0x10u : 0u) | (c.inUse() ? 0x20u : 0u));
    w.u8(static_cast<unsigned>(c.getServiceType()));
    w.u16(static_cast<unsigned>(c.getAddressTableIndex()) & 0xFFFFu);
    return out;
}

bool readNv(const std::vector<byte>& r, int& index, LtNetworkVariableConfiguration& c)
{
    ByteReader in(r.data(), static_cast<int>(r.size()));
    index = in.u16();
    const int nvIndex = in.u16();
    const int second = in.u16();
    const int selector = in.u16();
    const byte flags = in.u8();
    const int service = in.u8();
    const int address = in.u16();
    // Everything is read before c is touched, so a bad record leaves the caller's configuration as
    // it was. Service types above 2 are refused.
    if (!in.ok() || in.remaining() != 0 || service > 2) return false;
    c = LtNetworkVariableConfiguration();
    c.setIndex(index);
    // The alias bit decides how the entry is initialised; the second index is used only for an
    // alias.
    if ((flags & 0x10) != 0)
        c.init(nvIndex, second, LtNetworkVariableConfigurationBase::ALIAS_KIND);
    else
        c.init(LtNetworkVariableConfigurationBase::NV_KIND);
    c.setNvIndex(nvIndex);
    c.setSelector(selector);
    c.setOutput((flags & 0x01) != 0);
    c.setPriority((flags & 0x02) != 0);
    c.setTurnaround((flags & 0x04) != 0);
    c.setAuthenticated((flags & 0x08) != 0);
    c.setInUse((flags & 0x20) != 0);
    c.setServiceType(service);
    c.setAddressTableIndex(address);
    return true;
}

} // namespace

// Puts the tables into the unconfigured state with the given sizes. Domains exist from the start,
// numbered by position, so a count of 2 gives entries 0 and 1; addresses, variables and aliases
// start empty and only have limits, if any.
void NodeTables::reset(int domainCount, int addressEntries, int aliasEntries)
{
    domains.clear();
    for (int i = 0; i < domainCount; ++i) domains.emplace_back(i);
    addressCapacity = addressEntries;
    addresses.clear();
    nvConfigs.clear();
    aliasCapacity = aliasEntries;
    aliases.clear();
    state = LtStatus::STATE_UNCONFIGURED;
    selected = false;
    for (byte& b : config) b = 0;
    routerType = 0;
    routerMode = 0;
    for (LtRoutingMap& route : routes) route = LtRoutingMap();
}

// Writes domains and routes in full, but addresses, variables and aliases only where an entry
// exists. The program id goes in because fromImage accepts only an image that carries the expected
// one.
std::vector<byte> NodeTables::toImage(const LtProgramId& programId) const
{
    LtPersistFile file;
    file.add(TAG_PROGRAM_ID, bytesOf(programId.getData(), LtProgramId::LENGTH));
    file.add(TAG_STATE, {static_cast<byte>(state), static_cast<byte>(selected ? 1 : 0)});
    for (const LtDomainConfiguration& d : domains) file.add(TAG_DOMAIN, domainRecord(d));
    for (const auto& a : addresses) file.add(TAG_ADDRESS, addressRecord(a.first, a.second));
    for (const auto& c : nvConfigs) file.add(TAG_NV_CONFIG, nvRecord(c.first, c.second));
    for (const auto& c : aliases) file.add(TAG_ALIAS, nvRecord(c.first, c.second));
    file.add(TAG_CONFIG, bytesOf(config, CONFIG_SIZE));
    file.add(TAG_ROUTER, {static_cast<byte>(routerType), static_cast<byte>(routerMode)});
    // All MAX_DOMAINS routes are written, however many domains the node has, each with its number
    // in the first byte.
    for (int i = 0; i < MAX_DOMAINS; ++i) {
        std::vector<byte> r(kRouteRecord);
        r[0] = static_cast<byte>(i);
        std::copy(routes[i].getSubnets(), routes[i].getSubnets() + LtRoutingMap::TABLE_SIZE, r.begin() + 1);
        std::copy(routes[i].getGroups(), routes[i].getGroups() + LtRoutingMap::TABLE_SIZE,
                  r.begin() + 1 + LtRoutingMap::TABLE_SIZE);
        file.add(TAG_ROUTE, r);
    }
    return file.build();
}

// Returns false for an image that cannot be parsed, belongs to another program or holds a
// malformed record. Entries that are well formed but beyond the present domain, address or alias
// limits are left out, and the load goes on.
bool NodeTables::fromImage(const byte* data, int length, const LtProgramId& programId)
{
    std::vector<LtPersistFile::Record> records;
    if (!LtPersistFile::parse(data, length, records)) return false;
    NodeTables next;
    // The sizes are carried over from this object before any record is read, since the checks
    // below compare indexes with them.
    next.reset(static_cast<int>(domains.size()), addressCapacity, aliasCapacity);
    bool programFound = false;
    for (const auto& r : records) {
        const int size = static_cast<int>(r.bytes.size());
        switch (r.tag) {
        case TAG_PROGRAM_ID:
            // Tables saved for a different program are not taken over, even if every other record
            // would fit.
            if (size != LtProgramId::LENGTH || LtProgramId(r.bytes.data()) != programId) return false;
            programFound = true;
            break;
        case TAG_STATE:
            if (size != 2) return false;
            next.state = r.bytes[0] & LtStatus::STATE_MASK;
            next.selected = r.bytes[1] != 0;
            break;
        case TAG_DOMAIN: {
            if (size != kDomainRecord) return false;
            const int index = r.bytes[0];
            if (index >= static_cast<int>(next.domains.size())) break; // registered with fewer domains now
            LtDomainConfiguration d(index);
            if (!d.fromLonTalk(r.bytes.data() + 1, LtDomainConfiguration::STYLE0_SIZE)) return false;
            d.setKey(r.bytes.data() + 1 + LtDomainConfiguration::STYLE0_SIZE);
            d.setIndex(index);
            next.domains[static_cast<size_t>(index)] = d;
            break;
        }
        case TAG_ADDRESS: {
            int index = 0;
            LtAddressConfiguration a;
            if (!readAddress(r.bytes, index, a)) return false;
            // With a capacity of 15, entries 0 to 14 are kept and entry 15 is dropped without
            // failing the load.
            if (index < next.addressCapacity) next.addresses[index] = a;
            break;
        }
        case TAG_NV_CONFIG:
        case TAG_ALIAS: {
            int index = 0;
            LtNetworkVariableConfiguration c;
            if (!readNv(r.bytes, index, c)) return false;
            // Both tags share one layout, and the tag decides the table. Only aliases have a
            // capacity here, so variable entries are kept whatever their index.
            if (r.tag == TAG_NV_CONFIG)
                next.nvConfigs[index] = c;
            else if (index < next.aliasCapacity)
                next.aliases[index] = c;
            break;
        }
        case TAG_CONFIG:
            if (size != CONFIG_SIZE) return false;
            std::copy(r.bytes.begin(), r.bytes.end(), next.config);
            break;
        case TAG_ROUTER:
            if (size != 2) return false;
            next.routerType = r.bytes[0] & 0x03;
            next.routerMode = r.bytes[1];
            break;
        case TAG_ROUTE: {
            // The domain number is checked before it is used as an array index. Unlike a domain
            // record beyond the present count, a route beyond MAX_DOMAINS makes the whole image
            // invalid.
            if (size != kRouteRecord || r.bytes[0] >= MAX_DOMAINS) return false;
            LtRoutingMap& route = next.routes[r.bytes[0]];
            route.setSubnets(r.bytes.data() + 1);
            route.setGroups(r.bytes.data() + 1 + LtRoutingMap::TABLE_SIZE);
            break;
        }
        default: break; // a later version's record: skipped
        }
    }
    // An image may parse without holding a program record at all; it is refused, since nothing
    // shows which program it belongs to.
    if (!programFound) return false;
    *this = next;
    return true;
}

namespace {

// [D] record tag of a dynamic variable in the node-definition file.
constexpr int kTagDynamicNv = 1;

} // namespace

// Writes one record per dynamic variable, with the name last because its length varies.
std::vector<byte> NodeTables::toNodeDefinition(const std::vector<DynamicNv>& nvs)
{
    LtPersistFile file;
    for (const DynamicNv& nv : nvs) {
        // The name's length is stored in one byte, so a longer name is cut to 255 bytes.
        const int nameLength = static_cast<int>(std::min<size_t>(nv.name.size(), 255));
        // The fixed part is 2 + 2 + 1 + 4 + 1 = 10 bytes, so a variable named "temp" takes 14.
        std::vector<byte> record(static_cast<size_t>(10 + nameLength));
        ByteWriter w(record.data(), static_cast<int>(record.size()));
        w.u16(static_cast<unsigned>(nv.index));
        w.u16(static_cast<unsigned>(nv.type) & 0xFFFFu);
        w.u8(static_cast<unsigned>(nv.length));
        w.u32(nv.flags);
        w.u8(static_cast<unsigned>(nameLength));
        w.bytes(reinterpret_cast<const byte*>(nv.name.data()), nameLength);
        if (w.ok()) file.add(kTagDynamicNv, record);
    }
    return file.build();
}

// Replaces the contents of out. One bad record empties the list again, so the caller gets all the
// variables or none.
bool NodeTables::fromNodeDefinition(const byte* data, int length, std::vector<DynamicNv>& out)
{
    out.clear();
    std::vector<LtPersistFile::Record> records;
    if (!LtPersistFile::parse(data, length, records)) return false;
    for (const auto& r : records) {
        // Records with other tags are passed over, not treated as errors.
        if (r.tag != kTagDynamicNv) continue;
        ByteReader in(r.bytes.data(), static_cast<int>(r.bytes.size()));
        DynamicNv nv;
        nv.index = in.u16();
        nv.type = in.u16();
        nv.length = in.u8();
        nv.flags = in.u32();
        const int nameLength = in.u8();
        const byte* name = in.view(nameLength);
        // The name must end exactly where the record does, and a variable may not be longer than
        // the data of one APDU. The name is used only after this check has passed.
        if (!in.ok() || in.remaining() != 0 || nv.length > LT_MAX_APDU_DATA) {
            out.clear();
            return false;
        }
        nv.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(nameLength));
        out.push_back(nv);
    }
    return true;
}

} // namespace lonstack
