// What the server does with each type of packet a known member sends.
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListenerReceived.h"
#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace lonstack;
using kest::lon_ltip_config_server::CfgSrvFlags;

namespace {

// Gives the label with its trailing space, so that code 0 adds nothing to the log line. For a code
// outside 0 to 5 the result is the caller's own buffer, which therefore has to live as long as the
// text is used.
const char* responseText(int code, char* buffer, size_t size)
{
    switch (code) {
    case 0: return "";
    case 1: return "(type: FIXED) ";
    case 2: return "(type: INCOMPATIBLE MESSAGE) ";
    case 3: return "(type: CAN'T COMPLY) ";
    case 4: return "(type: REFUSED) ";
    case 5: return "(type: NOT SUPPORTED) ";
    // The longest text here has 30 characters: 16 before the number, 11 for a number such as
    // -2147483648 and 3 after it. With its terminator it fits the 32 bytes that OnResponse
    // provides.
    default: std::snprintf(buffer, size, "(type: UNKNOWN [%d]) ", code); return buffer;
    }
}

std::string dotted(uint32_t address)
{
    CString text;
    FormatIpAddress(address, 0, text);
    return text.str();
}

std::string endpoint(uint32_t address, int port)
{
    return dotted(address) + ":" + std::to_string(port);
}

void dump(const LtIpPktBase& packet)
{
    // Tested before the text is built, so that with the flag off a packet costs no formatting.
    if (!CfgSrvFlags::packetDump) return;
    std::string text;
    packet.dump(text);
    // The packet text is an argument and not the format, so a percent sign inside a packet is
    // printed as it is.
    CS_TRACE(0, "%s", text.c_str());
}

// Zero stands for a member without a NAT device. OnVendorMode compares this with the NAT address a
// member reports, so such a member has to report 0 to be found correct.
uint32_t natAddressOf(const CLtipDev* dev)
{
    return dev->m_pNatDevice != nullptr ? dev->m_pNatDevice->m_u32IpAddress : 0;
}

} // namespace

// Runs last in ParseRxd, after Bookkeeping. Packets of disabled members arrive here too, with
// rx.ignored set, so a handler that must not serve them has to test that flag itself, as
// OnChannelRouting and DoDevTsync do. LT_IP_SEGMENT has no case because Reassemble has by then put
// the inner type in its place.
void CChannelListener::Dispatch(Received& rx, CLtipDev* dev)
{
    // Bookkeeping has replaced the address and port text in rx.sender with the member's name, so
    // these log lines name the member. The pointer is valid as long as rx.sender is left
    // unchanged.
    const char* sender = rx.sender.c_str();
    switch (rx.type) {
    case LT_IP_DATA: CSReportError("Received a LonTalk Data packet from %s (!)", sender); break;
    case LT_IP_DEV_REGISTER:
    case LT_IP_DEV_CONFIGURE:
        // regParsed comes from FindSender, or from Reassemble for a segmented packet.
        // OnDeviceRegister is called even when that parse failed and deals with the failure
        // itself.
        if (rx.regParsed) dump(rx.reg);
        OnDeviceRegister(rx, dev);
        break;
    case LT_IP_CHAN_MEMBERS: OnChannelMembers(rx, dev); break;
    case LT_IP_SEND_LIST: CSReportDebug("Received Send List packet from %s", sender); break;
    case LT_IP_RESPONSE: OnResponse(rx, dev); break;
    case LT_IP_CHAN_ROUTING: OnChannelRouting(rx, dev); break;
    case LT_IP_REQ_DEV_CONFIG: CSReportError("Received Request Device Configuration packet from %s (?)", sender); break;
    case LT_IP_REQ_CHAN_MEMBERS: OnRequestMembership(rx, dev); break;
    case LT_IP_REQ_SEND_LIST: CSReportDebug("Received Request Send List packet from %s", sender); break;
    case LT_IP_REQ_CHAN_ROUTING: OnRequestRouting(rx, dev); break;
    case LT_IP_STATISTICS: OnStatistics(rx, dev); break;
    case LT_IP_TIME_SYNCH_RESP: DoDevTsync(rx, dev); break;
    case LT_IP_VND_CONFIG: {
        CSReportDebug("Received GW Configuration packet from %s", sender);
        LtIpVndConfig config;
        if (config.parse(rx.data, rx.length)) dump(config);
        break;
    }
    case LT_IP_VND_VERSION: DecodeVndDevType(rx, dev); break;
    case LT_IP_VND_VERSION_REQ: {
        CSReportDebug("Received Request Vendor Version packet from %s", sender);
        LtIpVndVersion version;
        version.setDateTime(LtIpPktHeader::getDateTime());
        // The reply goes to the address and port the datagram came from, not to those stored for
        // the member, which can differ when a NAT box has translated the port.
        SendTo(version, rx.from);
        break;
    }
    case LT_IP_VND_MODE: OnVendorMode(rx, dev); break;
    case LT_IP_VND_DEVICE_ID: OnVendorDeviceId(rx, dev); break;
    case LT_IP_VND_DEVICE_ID_REQ: {
        CSReportDebug("Received Request Vendor Device ID packet from %s", sender);
        LtIpVndDeviceId id;
        id.setDateTime(LtIpPktHeader::getDateTime());
        // The reply describes the server: address, NAT address and port are the channel's own, not
        // the asking member's.
        id.setIpAddress(m_pChannel->m_u32IpAddress);
        id.setNatAddress(m_pChannel->GetConfigServerNatAddress());
        id.setIpPort(m_pChannel->m_u16Port);
        SendTo(id, rx.from);
        break;
    }
    default: CSReportError("Received invalid or unknown packet from %s", sender); break;
    }
}

// A membership list is put to use in two cases. In the eDiagMembership state it belongs to the
// diagnosis and goes no further; otherwise it serves a member whose m_bRecovery is set. In other
// cases it is just logged.
void CChannelListener::OnChannelMembers(Received& rx, CLtipDev* dev)
{
    LtIpChanMembers members;
    if (!members.parse(rx.data, rx.length)) {
        CSReportError("Failed to parse Channel Members packet from %s", rx.sender.c_str());
        return;
    }
    dump(members);
    if (dev->m_nDiagState == eDiagMembership) {
        DoChmDiag(dev, members);
        return;
    }
    CSReportDebug("Received a Channel Members packet from %s, count: %d", rx.sender.c_str(),
                  static_cast<int>(members.getMembers().size()));
    if (dev->m_bRecovery != 0) DoChannelRecoveryFromMembershipPkt(dev, members);
}

// Looks up each listed address and port among the channel's members, comparing every entry with
// every member, and schedules a broadcast if at least one pair agrees.
void CChannelListener::DoChannelRecoveryFromMembershipPkt(CLtipDev* dev, const LtIpChanMembers& members)
{
    CLtipChannel* c = m_pChannel;
    bool recovered = false;
    for (const LtIpChanMembers::Member& entry : members.getMembers()) {
        for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i) {
            // A member behind a NAT device is compared by that device's address, since its own
            // stored address is not the one to expect in the list.
            const uint32_t seenAt = d->m_pNatDevice != nullptr ? d->m_pNatDevice->m_u32IpAddress : d->m_u32IpAddress;
            if (seenAt != entry.address || d->m_u16Port != entry.port) continue;
            if (d->m_pNatDevice == nullptr) d->m_u32IpAddress = entry.address;
            d->m_u16Port = static_cast<uint16_t>(entry.port);
            recovered = true;
        }
    }
    if (recovered) c->m_u32BroadcastDeadline = DeadlineIn(1000);
    // Cleared even when nothing matched, so one parsed list ends the recovery and later lists are
    // just logged until the flag is set again.
    dev->m_bRecovery = 0;
}

void CChannelListener::OnResponse(Received& rx, CLtipDev* dev)
{
    LtIpResponse response;
    if (!response.parse(rx.data, rx.length)) {
        CSReportError("Received invalid or unknown packet from %s", rx.sender.c_str());
        return;
    }
    dump(response);
    const int code = response.getResponseCode();
    char unknown[32];
    CSReportDebug("Received ACK %sResponse packet from %s with request Id. %d",
                  responseText(code, unknown, sizeof unknown), rx.sender.c_str(), response.getRequestId());
    // Bookkeeping has already tried to close the transaction by type alone, with -1 for the id.
    // Here the response is parsed, so the id of the request it answers can be given as well.
    CloseTransaction(dev, LT_IP_RESPONSE, response.getRequestId());
    // The order of the tests matters: fail() is reached just for code 2 in compatible mode, so
    // other responses do not touch the fail handler. Its result decides whether a custom
    // membership is sent.
    if (code == 2 && m_pChannel->m_bCompatibleMode != 0 && dev->m_failHandler.fail()) {
        CSReportDebug("Do something");
        SendCustomChannelMembership(dev, AddressOf(dev), nullptr);
    }
    // Set by code 3 and cleared by any other code, so the flag always reflects the latest response
    // that could be parsed.
    dev->m_bCantComply = code == 3 ? 1 : 0;
    // During a routing diagnosis a response of any code moves on to the next request, so a refusal
    // does not stop the sequence.
    if (dev->m_nDiagState == eDiagRouting) ReqNextChanRtng(dev);
}

// Keeps the latest routing packet of a member, which OnRequestRouting later hands to other
// members. A packet is stored when it is newer than the stored one, when it has the same date but
// another size, or when it is the third stale one in a row.
void CChannelListener::OnChannelRouting(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    // Counted before the checks below, so packets from disabled members and packets that fail to
    // parse are included.
    ++c->m_nRoutingReceived;
    if (rx.ignored) return;
    LtIpChanRouting routing;
    if (!routing.parse(rx.data, rx.length)) {
        CSReportError("Failed to parse Channel Routing packet from %s", rx.sender.c_str());
        return;
    }
    dump(routing);
    if (dev->m_nDiagState == eDiagRouting) {
        DiagChanRouting(dev, rx, routing);
        return;
    }
    // Acknowledged before the address and date are looked at, so a packet that is then dropped as
    // stale or as another device's has still been answered with code 0.
    SendResponse(0, rx.from, 0);
    // The packet must describe the sender itself. Storing another device's routing under this
    // member would make OnRequestRouting give out the wrong data, so the member's information is
    // requested anew instead.
    if (routing.getUnicastAddress() != dev->m_u32IpAddress) {
        CSReportInfo("Received other device's Channel Routing packet from %s", rx.sender.c_str());
        ReqDevInfo(dev);
        return;
    }
    dev->m_nPendingRouting = 0;
    const uint32_t date = routing.dateTime();
    // A date older than the stored one is refused twice and accepted the third time, so a member
    // whose clock was set back is not shut out for good. With 500 stored, packets dated 400 bring
    // the count to 1 and 2 and are dropped; the third resets the stored date to 0 and is processed
    // as new.
    if (date < dev->m_u32RoutingDateTime) {
        ++dev->m_nRoutingStale;
        if (dev->m_nRoutingStale < 3) {
            CSReportError("Received stale Channel Routing packet from %s", rx.sender.c_str());
            return;
        }
        CSReportError("Accepting stale Channel Routing packet from %s", rx.sender.c_str());
        dev->m_u32RoutingDateTime = 0;
    }
    // A packet that gets this far ends the series, so stale packets count towards the limit only
    // while no current one comes between them.
    dev->m_nRoutingStale = 0;
    // The size comes from the header and not from rx.length, because with authentication on the
    // datagram also carries a digest after the packet.
    const uint32_t size = static_cast<uint32_t>(rx.header.getPacketSize());
    // Both date and size must agree. A packet with an unchanged date but another length is still
    // stored and leads to a broadcast.
    if (date == dev->m_u32RoutingDateTime && size == dev->m_iChnlRoutingPktSize) {
        CSReportDebug("Received current Channel Routing packet from %s", rx.sender.c_str());
        return;
    }
    CSReportDebug("Received new Channel Routing packet from %s", rx.sender.c_str());
    StorePacketCopy(size, dev->m_iChnlRoutingPktSize, dev->m_routing, rx.data,
                    static_cast<uint32_t>(rx.header.getExtHdrSize()), &dev->m_nRoutingSizeValue);
    dev->m_u32RoutingDateTime = date;
    // The delay grows with the load factor: a factor of 3 gives DeadlineIn(3000). Each new packet
    // sets the deadline again, so changes that arrive close together can share one broadcast.
    c->m_u32BroadcastDeadline = DeadlineIn(1000u * static_cast<uint32_t>(GetLoadFactor()));
}

// Members that are disabled or were created by this very packet get an empty list, so they do not
// learn who else is in the channel. Others get a list built for them from the current members
// packet.
void CChannelListener::OnRequestMembership(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    if (rx.ignored || rx.justCreated) {
        SendEmptyChanMembership(dev);
        return;
    }
    if (c->m_membersPacket.empty()) {
        CSReportDebug("No Channel Membership packet to send to %s", rx.sender.c_str());
        return;
    }
    // Rebuilt for each request that is served, so the answer reflects the present members; the
    // result is tested again because the rebuild may leave nothing to send.
    c->BuildMembersPacket();
    if (c->m_membersPacket.empty()) return;
    LtIpRequest request(LT_IP_REQ_CHAN_MEMBERS);
    const bool parsed = request.parse(rx.data, rx.length);
    // A request that does not parse is still served, with a null request in place of its details.
    SendCustomChannelMembership(dev, rx.from, parsed ? &request : nullptr);
    ++c->m_nMembershipsServed;
    CSReportDebug("Sending Channel Membership packet to %s per request", rx.sender.c_str());
}

// Answers with the stored routing packet of the device asked for. If none is stored, nothing goes
// back to the asking member now; the device itself is asked, and OnChannelRouting stores its
// answer and schedules a broadcast.
void CChannelListener::OnRequestRouting(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    if (rx.ignored) return;
    CSReportDebug("Received channel routing");
    const bool vendorForm = rx.header.getVendorCode() == LtIpPktHeader::VENDOR_PROJECT;
    LtIpReqVndChnRouting vendor;
    LtIpRequest plain(LT_IP_REQ_CHAN_ROUTING);
    // One reference covers both forms, so parsing and the common getters are written once. The
    // port exists just in the vendor form, which is why it is read from the vendor object and is 0
    // for a plain request.
    LtIpRequest& request = vendorForm ? static_cast<LtIpRequest&>(vendor) : plain;
    if (!request.parse(rx.data, rx.length)) {
        CSReportError("Failed to parse Request Channel Routing from %s", rx.sender.c_str());
        return;
    }
    const int askedPort = vendorForm ? vendor.getIpPort() : 0;
    in_addr address;
    address.s_addr = htonl(request.getIpAddress());
    CLtipDev* asked = nullptr;
    // Several devices behind one NAT device can be told apart by port, so that search comes first
    // when a port was given. If it finds nothing, the search by address alone still follows.
    if (c->IsExtendedNatMode() && askedPort != 0)
        asked = c->FindDevBehindNat(&address, static_cast<uint16_t>(askedPort), dev->m_pNatDevice);
    if (asked == nullptr) asked = c->FindDevByIPAddr(&address, false, true);
    if (asked == nullptr) {
        CSReportInfo("Request for Channel Routing for unknown device %s from %s",
                     (askedPort != 0 ? endpoint(request.getIpAddress(), askedPort) : dotted(request.getIpAddress()))
                         .c_str(),
                     rx.sender.c_str());
        // Code 4 is the one responseText labels REFUSED. It carries the request's id, so the
        // asking member can tell which request was turned down.
        SendResponse(4, rx.from, request.getRequestId());
        return;
    }
    CString askedName;
    asked->GetName(askedName);
    if (!asked->m_routing.empty()) {
        SendChanRouting(asked, dev, rx.from);
        ++asked->m_nRoutingSent;
        CSReportDebug("Sending Channel Routing packet for %s to %s", askedName.c_str(), rx.sender.c_str());
        return;
    }
    // Not known yet: the member asked for is asked itself, at most every 5 s.
    auto* trans = dynamic_cast<CDevTrans*>(asked->m_pTrans.get());
    // This device is already being waited on for its routing, so a second request would add
    // nothing; the answer on its way serves this member too.
    if (trans != nullptr && trans->IsOpen() && trans->m_u8ExpectedType == LT_IP_CHAN_ROUTING) return;
    const uint64_t now = GetMilliseconds();
    LtIpRequest own(LT_IP_REQ_CHAN_ROUTING);
    own.setDateTime(LtIpPktHeader::getDateTime());
    own.setRequestId(NextRequestId(asked));
    own.setIpAddress(asked->m_u32IpAddress);
    // Without an open transaction the request gets one of its own through SendRequest. If one is
    // open for something else, the request is sent beside it and marked by hand, and there the
    // resend time applies.
    if (trans == nullptr || !trans->IsOpen()) {
        SendRequest(own, asked, LT_IP_CHAN_ROUTING, own.getRequestId());
    } else if (now >= asked->m_u64RoutingResend) {
        SendToDev(own, asked);
        asked->MarkTransaction(LT_IP_CHAN_ROUTING, true);
    } else {
        return;
    }
    // Set after either way of sending. A request sent at 10000 sets 15000, so while another
    // transaction is open a further one at 14999 is skipped and one at 15000 goes out.
    asked->m_u64RoutingResend = now + 5000;
    CSReportDebug("Sending Request Channel Routing to %s to satisfy %s", askedName.c_str(), rx.sender.c_str());
}

void CChannelListener::OnStatistics(Received& rx, CLtipDev* dev)
{
    CSReportDebug("Received Device Statistics packet from %s", rx.sender.c_str());
    LtIpPktStats stats;
    if (!stats.parse(rx.data, rx.length)) {
        CSReportError("Failed to parse Device Statistics packet from %s", rx.sender.c_str());
        return;
    }
    dump(stats);
    // Gives the vector its full size first, so the loop can index it even for a member that has
    // had no statistics yet.
    dev->m_statistics.assign(CLtipDev::STATISTICS_VALUES, 0);
    for (int i = 0; i < CLtipDev::STATISTICS_VALUES; ++i) dev->m_statistics[static_cast<size_t>(i)] = stats.getCounter(i);
    // The flag is set here but not reset by later packets, so a clear that was reported once stays
    // visible until other code takes note of it.
    if (stats.wasCleared()) dev->m_bStatisticsCleared = 1;
}

// Judges one member's clock and then the whole channel. With a request stamp of 1000, a response
// stamp of 1600 and the present time 1200, the round trip is 200 and the difference 600. Half the
// round trip is taken as the way there, so the offset is 600 - 100 = 500 ms.
void CChannelListener::DoDevTsync(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    if (rx.ignored) return;
    LtIpTimeSynch sync(LT_IP_TIME_SYNCH_RESP);
    if (!sync.parse(rx.data, rx.length)) {
        CSReportError("Failed to parse Time Synch. packet from %s", rx.sender.c_str());
        return;
    }
    // Stamps are milliseconds modulo 2^32: their differences are signed 32-bit values, and the
    // offset made of two of them needs more.
    const int32_t roundTrip = static_cast<int32_t>(LtIpPktHeader::currentTimeStamp() - sync.getRequestTimeStamp());
    // The unsigned subtraction is right across the wrap as well: a response stamp of 0x10 minus a
    // request stamp of 0xFFFFFFF0 gives 0x20, that is 32 ms. The cast then makes a clock that is
    // behind come out negative.
    const int32_t difference = static_cast<int32_t>(sync.getResponseTimeStamp() - sync.getRequestTimeStamp());
    const long long offset = static_cast<long long>(difference) - roundTrip / 2;
    CS_TRACE(0, "Time offset: %lld, Difference: %d, Network offset: %d", offset, difference, roundTrip / 2);
    CSReportDebug("Received TimeSynchResponse packet from %s\r\n  Time offset: %lld ms (Timestamp difference: %d ms, "
                  "Round-trip time: %d ms)",
                  rx.sender.c_str(), offset, difference, roundTrip);
    const bool usable = dev->GetNtpInfo()->GetBlock().none == 0;
    if (usable && std::llabs(offset) > TIME_SYNC_LIMIT_MS) {
        dev->m_nStatusCode = CLtipDev::STATUS_OUT_OF_SYNC;
        DoUIDevUpdate(dev);
        CString name;
        dev->GetName(name);
        CSReportError("The device %s is out of time sync.", name.c_str());
    } else if (dev->m_nStatusCode == CLtipDev::STATUS_OUT_OF_SYNC) {
        // Reached when the offset is within the limit, and also when the member's NTP block has
        // none set. Just the out-of-sync status is cleared; any other status code is left alone.
        dev->m_nStatusCode = 0;
        DoUIDevUpdate(dev);
    }
    c->m_nLargestTimeDiff = std::max(c->m_nLargestTimeDiff, difference);
    c->m_nSmallestTimeDiff = std::min(c->m_nSmallestTimeDiff, difference);
    // The channel is judged by the distance between its extreme differences, not by the offset of
    // one member. It is computed in 64 bits because 2000000000 and -2000000000 are 4000000000
    // apart, which a signed 32-bit value cannot hold.
    const int64_t spread = static_cast<int64_t>(c->m_nLargestTimeDiff) - c->m_nSmallestTimeDiff;
    const uint32_t channelOut = 501;
    if (c->GetNtpInfo()->GetBlock().none == 0 && spread > TIME_SYNC_LIMIT_MS) {
        // The error is logged just on the change into this state, not again for each answer while
        // the channel stays out of sync.
        if (c->m_nTimeSyncStatus != channelOut) {
            c->m_nTimeSyncStatus = channelOut;
            CSReportError("The channel %s is out of time sync.", c->m_strName.c_str());
        }
    } else if (c->m_nTimeSyncStatus == channelOut) {
        c->m_nTimeSyncStatus = 0;
    }
    // The answer itself drives the round: with a non-negative index, handling one member's
    // response starts the next. The early returns above leave the index where it is.
    if (m_nTimeSyncIndex >= 0) NextTimeSync(m_nTimeSyncIndex + 1);
}

// Derives the device type from the product text and the device mode from the supported version.
// OnDeviceRegister relies on both: types 1 to 4 can become verified there, and mode 1 changes how
// dates and names are treated.
void CChannelListener::DecodeVndDevType(Received& rx, CLtipDev* dev)
{
    CSReportDebug("Received Vendor Version packet from %s", rx.sender.c_str());
    LtIpVndVersion version;
    if (!version.parse(rx.data, rx.length)) {
        CSReportError("Received invalid or unknown packet from %s", rx.sender.c_str());
        return;
    }
    dump(version);
    std::string host = version.getProduct();
    uint32_t type = 5;
    // The first match wins, so a product with both "GW" and "VNI" in it counts as a GW. "GW 1000"
    // gives 2, any other "GW" gives 1, and a text with none of the known words keeps 5.
    if (host.find("GW") != std::string::npos) {
        type = host.find("GW 1000") != std::string::npos ? 2 : 1;
    } else if (host.find("VNI") != std::string::npos) {
        type = 3;
        host = "NSS";
    } else if (host.find("LonTalkStack") != std::string::npos) {
        type = 4;
    } else {
        CSReportDebug("Foreign Host: %s", host.c_str());
    }
    dev->m_nDeviceMode = static_cast<uint32_t>(version.getVersionSupported());
    if (dev->m_nDeviceMode == 1) {
        dev->m_nVendorMode = 1;
        // A mode 1 device is tolerated just in a compatible-mode channel and without a NAT device.
        // Otherwise it is disabled and sent an empty membership, and a broadcast is scheduled.
        if (m_pChannel->m_bCompatibleMode == 0 || dev->m_pNatDevice != nullptr) {
            CString name;
            dev->GetName(name);
            CSReportError("Detected an incompatible device %s (type: %s) in channel %s", name.c_str(), host.c_str(),
                          m_pChannel->m_strName.c_str());
            CSReportError("Device (%s) is automatically put into disabled mode!", name.c_str());
            dev->m_bDisabled = 1;
            dev->m_bIncompatible = 1;
            SendEmptyChanMembership(dev);
            m_pChannel->m_u32BroadcastDeadline = DeadlineIn(1000);
        }
    }
    // Comes after the block above on purpose: a device that was just disabled must not be asked
    // for its configuration. The flag is cleared first, so the postponed request is made once.
    if (!dev->IsDisabled() && dev->m_bConfigureAfterRetry != 0) {
        dev->m_bConfigureAfterRetry = 0;
        ReqDevConfigure(dev);
    }
    dev->m_nDeviceType = type;
    dev->m_firmwareVersion[0] = static_cast<uint16_t>(version.getMajor());
    dev->m_firmwareVersion[1] = static_cast<uint16_t>(version.getMinor());
    dev->m_firmwareVersion[2] = static_cast<uint16_t>(version.getBuild());
    CS_TRACE(0, "Version: %d.%02d.%03d", version.getMajor(), version.getMinor(), version.getBuild());
    DoUIDevUpdate(dev);
}

// Checks that a member runs in the mode this channel needs and, outside a diagnosis, tries to
// correct it. A diagnosis just logs the result and leaves counters and settings untouched.
void CChannelListener::OnVendorMode(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    LtIpVndMode mode;
    if (!mode.parse(rx.data, rx.length)) {
        CSReportDebug("Failed to parse GW Configuration packet from %s", rx.sender.c_str());
        return;
    }
    dump(mode);
    const int wanted = c->m_bCompatibleMode != 0 ? 1 : 2;
    // All three values have to agree. A member with the right mode but an outdated NAT address
    // counts as wrong and is reset like any other.
    const bool right = mode.getMode() == wanted && mode.getNatAddress() == natAddressOf(dev) &&
                       static_cast<uint32_t>(mode.getExtendedFlag()) == c->m_bStandardMode;
    const bool diagnosing = dev->m_nDiagState != eDiagNone;
    const std::string at = dotted(rx.address);
    if (right) {
        if (diagnosing) {
            CSReportDebug("Received correct Vendor Mode packet from %s", rx.sender.c_str());
        } else {
            CSReportDebug("Received Vendor Mode packet from %s", rx.sender.c_str());
            dev->m_nModeFailures = 0;
            dev->m_nVendorMode = static_cast<uint32_t>(mode.getMode());
        }
        return;
    }
    if (diagnosing) {
        CSReportError("Incorrect Vendor Mode on %s:%d", at.c_str(), static_cast<int>(rx.port));
        return;
    }
    ++dev->m_nModeFailures;
    // Failures 1 to 5 each send the mode again. The sixth logs an error and sets the count to 0,
    // so a seventh wrong packet starts a new series of attempts.
    if (dev->m_nModeFailures < 6) {
        CSReportInfo("Incorrect Vendor Mode on %s:%d, resetting", at.c_str(), static_cast<int>(rx.port));
        SendVndMode(dev, 1, true);
        // OnChannelRouting sets this back to 0 when the member's own routing packet arrives.
        dev->m_nPendingRouting = 8;
    } else {
        CSReportError("Failed to set proper Vendor Mode on %s:%d", at.c_str(), static_cast<int>(rx.port));
        dev->m_nModeFailures = 0;
    }
}

void CChannelListener::OnVendorDeviceId(Received& rx, CLtipDev* dev)
{
    CSReportDebug("Received Vendor Device ID packet from %s", rx.sender.c_str());
    LtIpVndDeviceId id;
    if (!id.parse(rx.data, rx.length)) {
        CSReportError("Received invalid or unknown packet from %s", rx.sender.c_str());
        return;
    }
    dump(id);
    // For a member that is not behind a NAT device of its own, Bookkeeping has just set the stored
    // address to the one the packet came from. A mismatch there means the device believes it has
    // another address than the one it is seen at.
    if (id.getIpAddress() == dev->m_u32IpAddress && id.getIpPort() == dev->m_u16Port) return;
    CString name;
    dev->GetName(name);
    CSReportError("%s MISMATCH Device IP address: %s, configured IP address: %s.", name.c_str(),
                  endpoint(id.getIpAddress(), id.getIpPort()).c_str(),
                  endpoint(dev->m_u32IpAddress, dev->m_u16Port).c_str());
    dev->m_nStatusCode = CLtipDev::STATUS_ADDRESS_MISMATCH;
    m_pChannel->m_u32BroadcastDeadline = DeadlineIn(1000);
}
