/*
 * Keeps the members of one channel, finds them by address, port, name or id, and saves and
 * restores them with the channel's settings. A member behind a NAT box sits both in the channel's
 * list and in the box's, so removal, storing and destruction each have to allow for the double
 * entry. The membership packet is a cache built from the list and stamped with a date time that
 * grows with each new build. Lookups compare addresses in host order and hand out pointers that
 * the channel still owns.
 */
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"

#include "OXA_driver/lon_ltip_config_server/ArchiveFields.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>

namespace {

// A null address becomes 0, so the lookups need no null test of their own.
uint32_t hostOrder(const in_addr* address)
{
    return address != nullptr ? ntohl(address->s_addr) : 0;
}

// The date time a member is listed with: 0 is not a date time, so it is listed as 1.
uint32_t listedDateTime(const CLtipDev* d)
{
    return d->m_u32RoutingDateTime != 0 ? d->m_u32RoutingDateTime : 1;
}

} // namespace

// The listener gets a reference to this channel, so it must not outlive it; the destructor stops
// it before anything else.
CLtipChannel::CLtipChannel()
{
    m_pListener = ChannelEngine::MakeListener(*this);
}

CLtipChannel::~CLtipChannel()
{
    // The listener's thread uses the model: it ends first.
    if (m_pListener) m_pListener->Stop();
    m_pListener.reset();
    delete m_pConfigServer;
    for (CLtipNATDevice* nat : m_natDevices) delete nat;
    // The set removes duplicates: a member found in both the member list and the disabled list
    // would otherwise be deleted twice.
    std::set<CLtipDev*> members;
    for (CLtipDev* d : m_members.Snapshot()) members.insert(d);
    for (CLtipDev* d : m_disabledRouters.Snapshot()) members.insert(d);
    for (CLtipDev* d : members) delete d;
}

// Rebuilds the packet only when the cached one no longer matches the list. An unchanged list keeps
// its date time. When the new packet can't be built, the cache is left empty rather than holding
// outdated contents.
void CLtipChannel::BuildMembersPacket()
{
    CS_TRACE(0, "Enter");
    if (m_members.GetSize() == 0) {
        ClearMembersPacket();
        return;
    }
    if (!m_membersPacket.empty()) {
        lonstack::LtIpChanMembers cached;
        // The cached bytes count only if they parse, carry the current membership date time and
        // hold at least one entry; otherwise the packet is built anew.
        if (cached.parse(m_membersPacket.data(), static_cast<int>(m_membersPacket.size())) &&
            cached.dateTime() == m_u32MembershipDateTime && !cached.getMembers().empty()) {
            const std::vector<lonstack::LtIpChanMembers::Member>& entries = cached.getMembers();
            size_t next = 0;
            bool same = true;
            for (int i = 0; same; ++i) {
                CLtipDev* d = m_members.GetAt(i);
                if (d == nullptr) break;
                // Skips the same members as the build below, so entry positions line up. The two
                // tests have to stay alike, or the comparison would fail on each call and force a
                // new date time.
                if (d->IsDisabled() || !d->HasAddress()) continue;
                if (next >= entries.size()) {
                    same = false;
                    break;
                }
                const lonstack::LtIpChanMembers::Member& e = entries[next++];
                // Entries are compared in list order, so moving a member also leads to a new
                // packet.
                same = e.address == d->GetReachableAddress() && e.port == d->m_u16Port && e.dateTime == listedDateTime(d);
            }
            // Catches a packet with entries left over: with three cached and two members now
            // listed, each comparison succeeds but next is 2, not 3.
            if (same && next == entries.size()) return;
        }
    }
    CSReportDebug("Creating new Channel Membership packet for channel %s", m_strName.c_str());
    ClearMembersPacket();
    std::vector<lonstack::LtIpChanMembers::Member> entries;
    try {
        // Memory is reserved before the date time and the members' flags change, so a failure here
        // leaves both as they were.
        entries.reserve(static_cast<size_t>(m_members.GetSize()));
    } catch (const std::bad_alloc&) {
        return;
    }
    uint32_t dateTime = lonstack::LtIpPktHeader::getDateTime();
    // Keeps the date time strictly rising even if the clock stands still or goes back: with 1000
    // stored and a clock of 990 or 1000, the new packet gets 1001.
    if (dateTime <= m_u32MembershipDateTime) dateTime = m_u32MembershipDateTime + 1;
    m_u32MembershipDateTime = dateTime;
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i) {
        const bool listed = !d->IsDisabled() && d->HasAddress();
        // Records for each member whether this build lists it, so disabled members and those
        // without an address are marked as left out.
        d->m_bMembershipIncluded = listed ? 1 : 0;
        if (!listed) continue;
        lonstack::LtIpChanMembers::Member e;
        e.address = d->GetReachableAddress();
        e.port = d->m_u16Port;
        e.dateTime = listedDateTime(d);
        entries.push_back(e);
    }
    lonstack::LtIpChanMembers packet;
    packet.setDateTime(dateTime);
    packet.setSendListDateTime(dateTime);
    if (m_bCompatibleMode != 0) packet.setCompatibleDateTime(dateTime);
    packet.setMembers(entries);
    FillPacketHeader(packet);
    const int size = packet.size();
    try {
        std::vector<uint8_t> built(static_cast<size_t>(size));
        // The cache was cleared above and is filled only after a complete build, so returning here
        // leaves no partial packet.
        if (packet.build(built.data(), size) != size) return;
        m_membersPacket.swap(built);
        m_nMembersPacketLength = static_cast<uint32_t>(size);
    } catch (const std::bad_alloc&) {
        ClearMembersPacket();
    }
}

void CLtipChannel::ClearMembersPacket()
{
    // Buffer and length are stored apart and have to change together.
    std::vector<uint8_t>().swap(m_membersPacket);
    m_nMembersPacketLength = 0;
}

// Fills in the sender's side from the channel. The NAT address is 0 when the config server has no
// record or no NAT box.
void CLtipChannel::FillPacketHeader(lonstack::LtIpPktHeader& header) const
{
    header.setLocalAddress(m_u32IpAddress);
    header.setNatAddress(GetConfigServerNatAddress());
    header.setPort(m_u16Port);
    header.setExtendedHeader(IsExtendedNatMode());
    header.setProtocolFlags(0);
}

uint32_t CLtipChannel::GetConfigServerNatAddress() const
{
    if (m_pConfigServer == nullptr || m_pConfigServer->m_pNatDevice == nullptr) return 0;
    return m_pConfigServer->m_pNatDevice->m_u32IpAddress;
}

// Picks the given channel, or this one for null, then its own record or the shared driver record
// according to m_bOwnNtp. The list is refreshed on each call, and an empty result is replaced by
// the shared record without servers. The caller gets a pointer to an existing object and must not
// delete it.
NtpIpAddrsEx* CLtipChannel::GetNtpInfo(CLtipChannel* otherChannel)
{
    CLtipChannel* channel = otherChannel != nullptr ? otherChannel : this;
    NtpIpAddrsEx* record = channel->m_bOwnNtp != 0 ? &channel->m_ntp : &NtpIpAddrsEx::Driver();
    if (record->updateNtpServerList().none != 0) return &NtpIpAddrsEx::NoServers();
    return record;
}

// Takes the member out of the channel and its NAT boxes, and deletes it on request. The change
// flag is raised before the null test, so even a call without a member sets it. The result is 1 in
// each case.
int CLtipChannel::RemoveDev(CLtipDev** dev, int deleteIt)
{
    m_bMembershipChanged = 1;
    if (dev == nullptr || *dev == nullptr) return 1;
    CLtipDev* member = *dev;
    // Both removals run as separate statements, because a combined || would skip the second list
    // once the first had matched.
    const bool wasDisabled = m_disabledRouters.Remove(member);
    const bool wasMember = m_members.Remove(member);
    // A NAT box of this channel must not keep a pointer to a member that goes.
    for (CLtipNATDevice* nat : m_natDevices) nat->m_members.Remove(member);
    // Deletes only a member that was in one of this channel's lists. With deleteIt at 0 the member
    // survives and the caller must take care of it, as the channel's destructor no longer reaches
    // it.
    if (deleteIt != 0 && (wasDisabled || wasMember)) {
        CS_TRACE(0, "Delete CLtipDev %p\n", static_cast<void*>(member));
        delete member;
        *dev = nullptr;
    }
    return 1;
}

CLtipDev* CLtipChannel::FindDevByIPAddrAndPort(const in_addr* address, uint16_t port)
{
    CS_TRACE(0, "Number of router: %i", m_members.GetSize());
    const uint32_t a = hostOrder(address);
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (d->GetReachableAddress() == a && d->m_u16Port == port) return d;
    return nullptr;
}

// Tries the reachable address across the channel first, then the member's own address inside the
// given box. The second step is limited to one box because private addresses can repeat behind
// different boxes.
CLtipDev* CLtipChannel::FindDevBehindNat(const in_addr* address, uint16_t port, CLtipNATDevice* natDevice)
{
    if (CLtipDev* d = FindDevByIPAddrAndPort(address, port)) return d;
    if (natDevice == nullptr) return nullptr;
    const uint32_t a = hostOrder(address);
    for (int i = 0; CLtipDev* d = natDevice->m_members.GetAt(i); ++i)
        if (d->m_u32IpAddress == a && d->m_u16Port == port) return d;
    return nullptr;
}

// Finds a member by address alone, so the answer is null when the address doesn't settle on one. A
// NAT box's address stands for a member only if the box has a single member, or a single enabled
// one when disabled members are excluded. A member's own address counts if it has no box, or if it
// shares the server's box and the caller accepts that.
CLtipDev* CLtipChannel::FindDevByIPAddr(const in_addr* address, bool excludeDisabled, bool acceptServerNatMembers)
{
    const uint32_t a = hostOrder(address);
    const CLtipNATDevice* serverNat = m_pConfigServer != nullptr ? m_pConfigServer->m_pNatDevice : nullptr;
    CLtipDev* found = nullptr;
    CLtipDev* candidate = nullptr;
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i) {
        const bool excluded = excludeDisabled && d->IsDisabled();
        CLtipNATDevice* nat = d->m_pNatDevice;
        if (nat != nullptr && nat->m_u32IpAddress == a && !excluded) {
            // The walk goes over members, not boxes, so d is already the box's sole member.
            if (nat->m_members.GetSize() == 1) return d;
            if (!excludeDisabled) return candidate;
            // d passed the exclusion test and is enabled, so a count of 1 means d itself. With two
            // enabled members behind the box, the result is the direct match met earlier, or null.
            return nat->CountEnabledDevs() == 1 ? d : candidate;
        }
        const bool direct = d->m_u32IpAddress == a && !excluded &&
                            (nat == nullptr || (acceptServerNatMembers && nat == serverNat));
        if (!direct) continue;
        // Two members at one address cannot be told apart.
        if (found != nullptr) return nullptr;
        found = d;
        candidate = d;
        // Outside extended NAT mode the first direct match is taken; in that mode the walk goes
        // on, to detect a second one.
        if (!IsExtendedNatMode()) return d;
    }
    return found;
}

CLtipDev* CLtipChannel::FindDevByNatPort(const in_addr* address, uint16_t port)
{
    const uint32_t a = hostOrder(address);
    // A box with this address settles the search: if it knows no such port the result is null,
    // with no fallback to the ports below.
    for (CLtipNATDevice* nat : m_natDevices)
        if (nat->m_u32IpAddress == a) return nat->FindDevByPort(port);
    const int64_t now = CTime::GetCurrentTime().GetTime();
    // Here the port decides without the address, and a member counts only until its stored expiry,
    // given in seconds of the current time.
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (d->m_u16NatPort == port && now < d->m_i64NatPortExpiry) return d;
    return nullptr;
}

CLtipDev* CLtipChannel::FindDevByName(const CString& name, const CLtipDev* exclude)
{
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (d != exclude && d->m_strName == name) return d;
    return nullptr;
}

CLtipDev* CLtipChannel::FindDevByDeviceId(uint32_t id)
{
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (d->m_nDeviceId == id) return d;
    return nullptr;
}

CLtipDev* CLtipChannel::FindDevByUniqueId(const lonstack::LtUniqueId& uniqueId)
{
    // Members without an id all hold the empty one, so a search for it must not match.
    if (uniqueId == lonstack::LtUniqueId::m_emptyId) return nullptr;
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (!d->m_uniqueId.isEmpty() && d->m_uniqueId == uniqueId) return d;
    return nullptr;
}

CLtipNATDevice* CLtipChannel::FindNATDevice(uint32_t address, const CString& name, const CLtipNATDevice* exclude)
{
    for (CLtipNATDevice* nat : m_natDevices) {
        if (nat == exclude) continue;
        // A non-empty name decides alone and the address is ignored; the address is compared only
        // when no name is given.
        if (!name.IsEmpty() ? nat->m_strName == name : nat->m_u32IpAddress == address) return nat;
    }
    return nullptr;
}

// Appends a number until the name is free: with "Router" and "Router(1)" taken, the result is
// "Router(2)". Each try starts from the original name, so suffixes don't pile up, and out is
// written last, so it may be the same object as name.
void CLtipChannel::MakeUniqueName(CString& out, const CString& name)
{
    CString candidate = name;
    for (int n = 1; FindDevByName(candidate) != nullptr; ++n) candidate.Format("%s(%d)", name.c_str(), n);
    out = candidate;
}

int CLtipChannel::DoCheck1stLevelFullAddr(const in_addr* address, unsigned short, const CString& name,
                                          CLtipChannel*, int)
{
    if (name.IsEmpty() && hostOrder(address) == 0) return 0;
    CS_TRACE(0, " **** TBD ****");
    return 0;
}

int CLtipChannel::DoCheck2ndLevelFullAddr(const in_addr* address, unsigned short, const CString& name,
                                          CLtipNATDevice*, int)
{
    if (name.IsEmpty() && hostOrder(address) == 0) return 0;
    CS_TRACE(0, " **** TBD ****");
    return 0;
}

// True only if the box belongs to this channel and also lists the member. A link to a box is not
// enough: a member whose box doesn't list it would be left out of the archive if it were taken as
// stored.
bool CLtipChannel::IsStoredWithNatBox(CLtipDev* dev) const
{
    CLtipNATDevice* nat = dev->m_pNatDevice;
    return nat != nullptr && std::find(m_natDevices.begin(), m_natDevices.end(), nat) != m_natDevices.end() &&
           nat->m_members.Contains(dev);
}

// Returns a member the caller owns, or null once the archive breaks, in which case the partly read
// object is freed. The links to box and channel are set here, after the read.
CLtipDev* CLtipChannel::LoadMember(CArchive& ar, CLtipNATDevice* natDevice)
{
    auto dev = std::make_unique<CLtipDev>(nullptr);
    dev->Serialize(ar);
    if (ar.IsBroken()) return nullptr;
    dev->m_pNatDevice = natDevice;
    dev->m_pChannel = this;
    return dev.release();
}

// Adds the members to the channel and, when a box is given, to that box too. A broken record ends
// the loop, and the members read before it stay.
void CLtipChannel::LoadMembers(CArchive& ar, uint32_t count, CLtipNATDevice* natDevice)
{
    for (uint32_t i = 0; i < count; ++i) {
        CLtipDev* dev = LoadMember(ar, natDevice);
        if (dev == nullptr) return;
        if (natDevice != nullptr) {
            natDevice->m_members.Add(dev);
            m_members.Add(dev);
            continue;
        }
        // Older archives hold the members behind a NAT box twice: the second copy goes.
        bool copy = false;
        // Address, port and name must all agree for a copy. This works because Serialize reads the
        // NAT boxes before the direct members, so the first copy is already in the list.
        for (int k = 0; CLtipDev* d = m_members.GetAt(k); ++k)
            if (d->m_u32IpAddress == dev->m_u32IpAddress && d->m_u16Port == dev->m_u16Port &&
                d->m_strName == dev->m_strName) {
                copy = true;
                break;
            }
        if (copy)
            delete dev;
        else
            m_members.Add(dev);
    }
}

// Stores or loads the whole channel. The archive has no field names, so both halves must handle
// the same fields in the same order and with the same types; a change to one needs the matching
// change in the other. A load that breaks off keeps what it had read so far.
void CLtipChannel::Serialize(CArchive& ar)
{
    ar.SetObjectSchema(ARCHIVE_SCHEMA);
    // Written where the deadlines have their places: tick counts have no use in an archive, but
    // the slots keep the layout, and loading reads them into ignored.
    const uint32_t noDeadline = 0;
    if (ar.IsStoring()) {
        ar << m_nNodeType << m_strName << m_strDescription << m_u32IpAddress << m_u16Port << m_u32PortFlag
           << noDeadline << m_nChannelTimeout << m_bOwnNtp;
        StoreNtp(ar, m_ntp);
        ar << m_bAuthentication;
        ar.Write(m_authenticationKey, KEY_LENGTH);
        ar << noDeadline << m_bCompatibleMode << m_bStandardMode << noDeadline << m_strText2 << m_u32AfterCompatible
           << m_u32MembershipDateTime;
        StorePacket(ar, m_nMembersPacketLength, m_membersPacket);
        StorePacket(ar, m_nRoutingPacketLength, m_routingPacket);
        StorePerf(ar, m_perf);
        // A config server behind a NAT box is not written here; the count of 0 tells the loader
        // that no record follows.
        const bool serverDirect = m_pConfigServer != nullptr && m_pConfigServer->m_pNatDevice == nullptr;
        ar << static_cast<uint32_t>(serverDirect ? 1 : 0);
        if (serverDirect) m_pConfigServer->Serialize(ar);
        ar << static_cast<uint32_t>(m_natDevices.size());
        for (CLtipNATDevice* nat : m_natDevices) nat->Serialize(ar);
        // Members behind a NAT box were stored with it.
        std::vector<CLtipDev*> members = m_members.Snapshot();
        members.erase(std::remove_if(members.begin(), members.end(), [this](CLtipDev* d) { return IsStoredWithNatBox(d); }),
                      members.end());
        // The count is taken after the filter, since the loader reads exactly that many records.
        ar << static_cast<uint32_t>(members.size());
        for (CLtipDev* d : members) d->Serialize(ar);
        return;
    }

    uint32_t ignored = 0;
    ar >> m_nNodeType >> m_strName >> m_strDescription >> m_u32IpAddress >> m_u16Port >> m_u32PortFlag >> ignored >>
        m_nChannelTimeout >> m_bOwnNtp;
    LoadNtp(ar, m_ntp);
    ar >> m_bAuthentication;
    uint8_t key[KEY_LENGTH];
    // Goes through a local array so that a short read leaves the channel's present key whole
    // instead of partly overwritten.
    if (ar.Read(key, KEY_LENGTH) == KEY_LENGTH) std::copy(key, key + KEY_LENGTH, m_authenticationKey);
    std::fill(key, key + KEY_LENGTH, 0);
    ar >> ignored >> m_bCompatibleMode;
    // The member limit is not stored but derived from the mode just read.
    m_nMaxMembers = m_bCompatibleMode != 0 ? MAX_MEMBERS_COMPATIBLE : MAX_MEMBERS;
    ar >> m_bStandardMode >> ignored >> m_strText2 >> m_u32AfterCompatible >> m_u32MembershipDateTime;
    // Tick counts of the process that stored them mean nothing here.
    m_u32VendorModeDeadline = m_u32BroadcastDeadline = m_u32PerfDeadline = 0;
    uint32_t length = 0;
    ar >> length;
    if (!LoadPacketBytes(ar, length, m_nMembersPacketLength, m_membersPacket)) return;
    // Reset so that the first packet's length can't pass for the second's if the read yields
    // nothing.
    length = 0;
    ar >> length;
    if (!LoadPacketBytes(ar, length, m_nRoutingPacketLength, m_routingPacket)) return;
    LoadPerf(ar, m_perf);
    uint32_t serverDirect = 0;
    ar >> serverDirect;
    if (ar.IsBroken()) return;
    if (serverDirect == 1) {
        auto record = std::make_unique<CLtipConfigServer>(this, nullptr);
        record->Serialize(ar);
        if (ar.IsBroken()) return;
        // The old record is deleted only after the new one has been read whole, so a broken
        // archive leaves the present server in place.
        delete m_pConfigServer;
        m_pConfigServer = record.release();
    }
    uint32_t natCount = 0;
    ar >> natCount;
    // The broken test in the loop condition keeps a damaged count from driving the loop on after
    // the data has run out.
    for (uint32_t i = 0; i < natCount && !ar.IsBroken(); ++i) {
        auto nat = std::make_unique<CLtipNATDevice>(this);
        nat->Serialize(ar);
        // An incomplete box is freed by its unique_ptr and ends the load; boxes added earlier
        // stay.
        if (!nat->m_bRecordRead) return;
        m_natDevices.push_back(nat.release());
    }
    if (ar.IsBroken()) return;
    uint32_t memberCount = 0;
    ar >> memberCount;
    if (ar.IsBroken()) return;
    LoadMembers(ar, memberCount, nullptr);
}
