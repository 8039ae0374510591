// Diagnostics of one member: its device configuration, its view of the channel's membership
// and its routing packet of every other member, each compared with the server's. Findings are
// reported; nothing is corrected but a later membership date.
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListenerReceived.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "platform/lonstack/ip852/LtIpDateTimeStr.h"

#include <cstring>
#include <string>

using namespace lonstack;

namespace {

std::string nameOf(const CLtipDev* dev)
{
    CString name;
    dev->GetName(name);
    return name.str();
}

// The address is taken with its first octet in the top byte, so a value in network byte order
// would print reversed on a little-endian host.
std::string endpoint(uint32_t address, int port)
{
    CString text;
    text.Format("%d.%d.%d.%d:%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF), port);
    return text.str();
}

// The bytes after the header of a whole packet; empty when it does not parse.
std::vector<uint8_t> bodyOf(const uint8_t* data, int length)
{
    LtIpPktHeader header;
    if (data == nullptr || !header.parse(data, length)) return {};
    // The end comes from the packet size in the header and not from the given length, so bytes
    // after the packet are left out.
    return std::vector<uint8_t>(data + header.headerSize(), data + header.getPacketSize());
}

} // namespace

// Callers have already found the member disabled or without a usable address. The last branch
// therefore means that its own address is set but the external one is not.
void CChannelListener::ReportUndiagnosable(CLtipDev* dev)
{
    const std::string name = nameOf(dev);
    if (dev->IsDisabled())
        CSReportError("# # # Unable to Diagnose device %s. (Device is disabled!) # # #", name.c_str());
    else if (dev->m_u32IpAddress == 0)
        CSReportError("# # # Unable to Diagnose device %s. (IP not configured!) # # #", name.c_str());
    else
        CSReportError("# # # Unable to Diagnose device %s. (External IP not configured!) # # #", name.c_str());
}

// Starts a chain in which the member's answers drive each step: DiagDevConfigure, then DoChmDiag,
// then one DiagChanRouting per other member until ReqNextChanRtng finds none left. m_nDiagState
// records which answer is awaited.
void CChannelListener::StartDiagnostics(CLtipDev* dev)
{
    if (dev->IsDisabled() || !dev->HasAddress()) {
        ReportUndiagnosable(dev);
        return;
    }
    dev->m_nDiagState = eDiagDevConfigure;
    // Its version answer brings the device-configuration request.
    dev->m_bVersionQueryNeeded = 1;
    CSReportError("# # # Starting Diagnostics for device %s # # #", nameOf(dev).c_str());
    DoNotifyOne(dev, false);
}

// Makes all the comparisons even after a mismatch, so one run reports every difference. A mismatch
// does not end the diagnostics; the membership request follows in either case.
void CChannelListener::DiagDevConfigure(CLtipDev* dev, const LtIpDevRegister& reg)
{
    CLtipChannel* c = m_pChannel;
    const std::string name = nameOf(dev);
    bool correct = true;
    if (reg.getChanMembershipDateTime() != c->m_u32MembershipDateTime) {
        correct = false;
        LtIpDateTimeStr expected, reported;
        CSReportError("%s MISMATCH Device Config Channel Membership date/time: %s, Device: %s", name.c_str(),
                      expected.getString(c->m_u32MembershipDateTime),
                      reported.getString(reg.getChanMembershipDateTime()));
    }
    // The expected server address is asked of the member, as it can differ between members, while
    // the port is the channel's own.
    const uint32_t server = dev->GetConfigServerAddress();
    if (reg.getConfigServerAddress() != server || reg.getConfigServerPort() != c->m_u16Port) {
        correct = false;
        CSReportError("%s MISMATCH Device CS IP address: %s, Channel IP address: %s", name.c_str(),
                      endpoint(reg.getConfigServerAddress(), reg.getConfigServerPort()).c_str(),
                      endpoint(server, c->m_u16Port).c_str());
    }
    const NtpIpAddrsEx::ServerBlock ntp = dev->GetNtpInfo()->GetBlock();
    if (reg.getTimeServer1Address() != ntp.address1 || reg.getTimeServer1Port() != ntp.port1) {
        correct = false;
        CSReportError("%s MISMATCH Device NTP address #1: %s, configured NTP address: %s", name.c_str(),
                      endpoint(reg.getTimeServer1Address(), reg.getTimeServer1Port()).c_str(),
                      endpoint(ntp.address1, ntp.port1).c_str());
    }
    if (reg.getTimeServer2Address() != ntp.address2 || reg.getTimeServer2Port() != ntp.port2) {
        correct = false;
        CSReportError("%s MISMATCH Device NTP address #2: %s, configured NTP address: %s", name.c_str(),
                      endpoint(reg.getTimeServer2Address(), reg.getTimeServer2Port()).c_str(),
                      endpoint(ntp.address2, ntp.port2).c_str());
    }
    if (correct) CSReportDebug("Received correct Device Configuration packet from %s", name.c_str());
    dev->m_bRegistered = 1;
    ReqChanMembership(dev);
    // Setting the state after the request is fine: answers are handled on this same thread, so
    // none can come in between.
    dev->m_nDiagState = eDiagMembership;
}

// Compares the membership the member reports with the one the server would build for it. Whatever
// the outcome, even with no local packet, the diagnostics go on to the routing packets.
void CChannelListener::DoChmDiag(CLtipDev* dev, const LtIpChanMembers& members)
{
    CLtipChannel* c = m_pChannel;
    const std::string name = nameOf(dev);
    if (c->m_membersPacket.empty()) {
        CSReportError("%s There is no Channel Membership packet for channel %s", name.c_str(), c->m_strName.c_str());
    } else {
        const std::vector<uint8_t> ownBytes = CreateCustomChannelMembership(dev);
        LtIpChanMembers own;
        if (!own.parse(ownBytes.data(), static_cast<int>(ownBytes.size()))) {
            // The dates are compared first; the contents are looked at only when the dates agree,
            // since lists of different dates may well differ.
            CSReportError("Bad parse on local Channel Membership packet from %s", name.c_str());
        } else if (own.dateTime() != members.dateTime()) {
            LtIpDateTimeStr local, reported;
            CSReportError("%s MISMATCH Local Channel Membership date/time: %s, Device: %s", name.c_str(),
                          local.getString(own.dateTime()), reported.getString(members.dateTime()));
            // Only a later date is taken over. If the server has 100 and the member reports 120,
            // the channel moves to 120; a reported 80 is a mismatch that changes nothing.
            if (members.dateTime() > own.dateTime()) {
                c->m_u32MembershipDateTime = members.dateTime();
                CSReportError("Config Server's Channel Membership date/time has been updated to %s",
                              local.getString(members.dateTime()));
            }
        } else {
            const auto& a = own.getMembers();
            const auto& b = members.getMembers();
            // Equal sizes are required before the loop, which keeps the index within both lists.
            // Entries are compared by position, so the same members in another order count as a
            // mismatch.
            bool same = a.size() == b.size();
            for (size_t i = 0; same && i < a.size(); ++i)
                same = a[i].address == b[i].address && a[i].port == b[i].port && a[i].dateTime == b[i].dateTime;
            if (same)
                CSReportDebug("Received correct Channel Membership packet from %s", name.c_str());
            else
                CSReportError("%s MISMATCH Channel Membership contents.", name.c_str());
        }
    }
    // One past the last member, because ReqNextChanRtng lowers the index before it uses it.
    dev->m_nDiagIndex = static_cast<uint32_t>(c->m_members.GetSize());
    dev->m_nDiagState = eDiagRouting;
    ReqNextChanRtng(dev);
}

void CChannelListener::ReqNextChanRtng(CLtipDev* dev)
{
    // Each step asks for the member at the lowered index, so the list is walked once.
    for (;;) {
        // Tested before the decrement, as the unsigned index would wrap below 0. With three
        // members and the diagnosed one at 1, the index starts at 3, member 2 is asked, 1 is
        // skipped, 0 is asked, and the next call finds 0 and finishes.
        if (dev->m_nDiagIndex == 0) {
            CSReportError("# # # Completed Diagnostics for device %s # # #", nameOf(dev).c_str());
            dev->m_nDiagState = eDiagNone;
            return;
        }
        --dev->m_nDiagIndex;
        CLtipDev* picked = m_pChannel->m_members.GetAt(static_cast<int>(dev->m_nDiagIndex));
        if (picked == nullptr) {
            CS_TRACE(0, "Invalid m_nDiagIndex (no such device)\r\n");
            // An index beyond the list ends the walk: the next turn of the loop sees 0 and reports
            // completion.
            dev->m_nDiagIndex = 0;
            continue;
        }
        // The member is not asked about itself, nor about members that are disabled or have no
        // address.
        if (picked == dev || picked->IsDisabled() || !picked->HasAddress()) continue;
        ReqChanRouting(dev, picked);
        CS_TRACE(0, "Call 'ReqChanRouting'\n");
        // The index is left on the picked member, where DiagChanRouting looks it up again when the
        // answer comes.
        return;
    }
}

void CChannelListener::DiagChanRouting(CLtipDev* dev, const Received& rx, const LtIpChanRouting& routing)
{
    CLtipDev* picked = m_pChannel->m_members.GetAt(static_cast<int>(dev->m_nDiagIndex));
    // The address is compared in the form this member sees it, which can depend on the peer. A
    // packet for another device is reported and the walk does not move on, so the awaited answer
    // can still arrive.
    if (picked == nullptr || routing.getUnicastAddress() != picked->GetAddressForPeer(dev)) {
        CString address;
        FormatIpAddress(routing.getUnicastAddress(), 0, address);
        CSReportError("Received Channel Routing packet for unwanted device %s", address.c_str());
        return;
    }
    const std::string name = nameOf(dev);
    const std::string other = nameOf(picked);
    if (picked->m_routing.empty()) {
        CSReportError("There is no local Channel Routing packet for %s", other.c_str());
    } else {
        // Built for the asking member, so that it is compared with what the server would send to
        // that member and not with the stored packet as it is.
        const std::vector<uint8_t> stored = CreateCustomChanRouting(picked, dev);
        // Only the bodies are compared, so differences in the packet headers do not count as a
        // mismatch.
        const std::vector<uint8_t> local = bodyOf(stored.data(), static_cast<int>(stored.size()));
        const std::vector<uint8_t> received = bodyOf(rx.data, rx.length);
        // The test for empty matters because bodyOf returns nothing for a packet that does not
        // parse; two such packets would otherwise be equal and reported as correct.
        if (!local.empty() && local == received) {
            CSReportDebug("Received correct Channel Routing packet from %s for %s", name.c_str(), other.c_str());
        } else {
            CSReportError("%s MISMATCH local Channel Routing packet for device %s", name.c_str(), other.c_str());
            if (kest::lon_ltip_config_server::CfgSrvFlags::packetDump) {
                LtIpChanRouting correct;
                std::string text;
                // If the local packet does not parse, the text stays empty and an empty line is
                // traced.
                if (correct.parse(stored.data(), static_cast<int>(stored.size()))) correct.dump(text);
                CSReportError("The correct packet is:");
                CS_TRACE(0, "%s", text.c_str());
            }
        }
    }
    // Reached after a match, a mismatch or a missing local packet alike, so one finding does not
    // stop the walk.
    ReqNextChanRtng(dev);
}
