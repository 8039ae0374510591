// What the server sends: one way out for every packet, the requests with their
// transactions, the packets customised for members behind NAT boxes, the notification of
// members and the publication of their status.
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"

#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/ip852/LtMD5.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace lonstack;
using kest::lon_ltip_config_server::CfgSrvFlags;
using kest::lon_ltip_config_server::Status;
using kest::lon_ltip_config_server::UpdateMsg;

namespace {

// The base pointer m_pTrans is cast down at run time. The result is null both when the member has
// no transaction and when the object behind it is of another type, so callers test it before use.
CDevTrans* transOf(CLtipDev* dev)
{
    return dynamic_cast<CDevTrans*>(dev->m_pTrans.get());
}

bool isOpen(CLtipDev* dev)
{
    CDevTrans* trans = transOf(dev);
    return trans != nullptr && trans->IsOpen();
}

std::string nameOf(const CLtipDev* dev)
{
    CString name;
    dev->GetName(name);
    return name.str();
}

// Null for a number above 5 tells DoUIDevUpdate to trace the bare number instead of a text.
const char* typeText(uint32_t type)
{
    switch (type) {
    case 0: return "Type: Unknown";
    case 1: return "Type: GW";
    case 2: return "Type: GW 1000";
    case 3: return "Type: VNI";
    case 4: return "Type: LON Talk Stack";
    case 5: return "Type: Foreign";
    default: return nullptr;
    }
}

// Joins the names with a comma and a space: "incompatible" and "requiresCompatibleMode" give
// "incompatible, requiresCompatibleMode". An empty status gives an empty string.
std::string statusText(const Status& status)
{
    std::string text;
    for (const std::string& name : status.names()) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// "zone:-bias:daylight:" then the dates summer time starts and ends, month.week.day.hour.
std::string timeZoneText(const CLtipDev* dev)
{
    const TimeZoneRule& zone = dev->m_timeZone;
    // A month of zero in the daylight date marks a zone without summer time. Both dates are
    // printed all the same, so the number of fields in the text stays constant.
    const bool daylight = zone.daylightDate[1] != 0;
    char text[160];
    // The bias changes its sign here: a stored 60 is written as -60. The date arrays hold the day
    // before the week, hence the index order 1, 3, 2, 4: elements 1 to 4 holding 3, 0, 5, 2 come
    // out as 3.5.0.2.
    std::snprintf(text, sizeof text, "%s:%d:%d:%d.%d.%d.%d:%d.%d.%d.%d", dev->m_strTimeZoneName.c_str(), -zone.bias,
                  daylight ? 1 : 0, zone.daylightDate[1], zone.daylightDate[3], zone.daylightDate[2],
                  zone.daylightDate[4], zone.standardDate[1], zone.standardDate[3], zone.standardDate[2],
                  zone.standardDate[4]);
    std::string out = text;
    // The text is held to 127 characters. A very long zone name therefore costs the end of the
    // dates, not the name.
    if (out.size() > 127) out.resize(127);
    return out;
}

} // namespace

// ---------------------------------------------------------------- the way out

int CChannelListener::SendDatagram(const uint8_t* bytes, int length, const sockaddr_in& to)
{
    return m_socket.SendTo(bytes, length, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Sends one built, still unsigned packet, whole or in segments. Signing happens on a copy, so the
// caller's buffer stays as it was and can be passed again with another mode or variant, as
// SendVendorPacket does, or kept for a later resend.
bool CChannelListener::SendPkt(const uint8_t* packet, int length, const sockaddr_in& to, const LtIpRequest* request,
                               int mode, bool flip)
{
    CLtipChannel* c = m_pChannel;
    // A packet shorter than the base header is refused before its flag byte is touched or its
    // length used for the digest.
    if (c == nullptr || packet == nullptr || length < LtIpPktHeader::BASE_SIZE) return false;
    const bool authenticate =
        mode == CDevTrans::AUTH_ALWAYS || (mode == CDevTrans::AUTH_AS_CHANNEL && c->m_bAuthentication != 0);
    // The digest counts towards the limit. A packet of MAX_DATAGRAM bytes goes out whole when
    // unsigned, but needs segments once it is to be signed.
    const int total = length + (authenticate ? DIGEST_LENGTH : 0);
    // The variant is 0 in compatible mode and 1 otherwise; flip takes the other one. It matters
    // only when the packet is signed.
    int variant = c->m_bCompatibleMode != 0 ? 0 : 1;
    if (flip) variant = 1 - variant;
    if (total <= MAX_DATAGRAM) {
        uint8_t datagram[MAX_DATAGRAM];
        std::memcpy(datagram, packet, static_cast<size_t>(length));
        // The flag is cleared first, so that a mark already in the packet does not go out on an
        // unsigned or variant 0 datagram. For variant 1 it is set again before the digest is
        // computed over these bytes, and the digest lands right behind them.
        datagram[LtMD5::SECURE_FLAG_OFFSET] &= static_cast<uint8_t>(~LtMD5::SECURE_FLAG);
        if (authenticate) {
            if (variant == 1) datagram[LtMD5::SECURE_FLAG_OFFSET] |= LtMD5::SECURE_FLAG;
            LtMD5::digest(c->m_authenticationKey, CLtipChannel::KEY_LENGTH, datagram, length, datagram + length,
                          variant);
        }
        if (SendDatagram(datagram, total, to) < 0) {
            const int error = m_socket.GetLastError();
            std::printf("Error: %d (%s)\n", error, std::strerror(error));
            CSReportError("UDP: Socket write error: %d", error);
            return false;
        }
        // The log gets the finished datagram, digest included, and only after the socket took it.
        if (CfgSrvFlags::packetLog)
            ProtocolViewer::instance().ShowPacket(true, reinterpret_cast<const sockaddr*>(&to),
                                                  static_cast<uint32_t>(total), datagram);
        return true;
    }
    // Segments are signed as this packet would be, with the channel's settings of now.
    m_outSegmentor.setSettings(authenticate, c->m_authenticationKey, variant, c->IsExtendedNatMode(),
                               c->m_u32IpAddress, c->GetConfigServerNatAddress(), c->m_u16Port);
    LtIpRequest segments(LT_IP_SEGMENT);
    // Segments of an answer carry the id and segment number of the request they answer, so the
    // asker can match them. Without a request the channel's own counter supplies the id.
    if (request != nullptr) {
        segments.setRequestId(request->getRequestId());
        segments.setSegment(request->getSegment());
    } else {
        // The counter is raised before use and falls back to 500 after 600, so from the first wrap
        // on the ids run from 500 to 600 and repeat after 101 packets.
        if (++c->m_nSegmentRequestId > 600) c->m_nSegmentRequestId = 500;
        segments.setRequestId(c->m_nSegmentRequestId);
    }
    // The segmentor takes address and port in host order, unlike the socket path above, which uses
    // the socket address as it is.
    if (!m_outSegmentor.buildSegments(segments, packet, length, ntohl(to.sin_addr.s_addr), ntohs(to.sin_port))) {
        CSReportError("Failed to create outgoing segmented packet");
        return false;
    }
    return true;
}

// The id of the request is handed back so that the asker can match the answer. No transaction is
// opened, as nothing is expected in return.
bool CChannelListener::SendResponse(int code, const sockaddr_in& to, int requestId)
{
    LtIpResponse response;
    response.setDateTime(LtIpPktHeader::getDateTime());
    response.setResponseCode(code);
    response.setRequestId(requestId);
    return SendTo(response, to);
}

// Gives the packet its version, the channel's header fields and a time stamp of this moment.
// m_pChannel must be set before a packet is built. Resends from a stored buffer do not pass here
// and keep the header they were built with.
void CChannelListener::FillHeader(LtIpPktHeader& header)
{
    header.setVersion(LtIpPktHeader::VERSION);
    m_pChannel->FillPacketHeader(header);
    header.setTimeStamp(LtIpPktHeader::currentTimeStamp());
}

// Each build writes into the one shared m_txBuffer, so the bytes must be sent or stored before the
// next packet is built. Callers treat a length of zero or less as failure.
int CChannelListener::Build(LtIpPktBase& packet)
{
    FillHeader(packet);
    return packet.build(m_txBuffer.data(), BUFFER_SIZE);
}

// The address is worked out at each call, so a first send follows a member that has moved. Resends
// use the destination kept in their transaction instead.
sockaddr_in CChannelListener::AddressOf(CLtipDev* dev) const
{
    sockaddr_in to;
    MakeSockAddrIn(dev->GetSendAddress(), dev->m_u16Port, to);
    return to;
}

// Builds and sends without opening a transaction: a lost packet is not noticed here. A failed
// build yields false and nothing is sent.
bool CChannelListener::SendTo(LtIpPktBase& packet, const sockaddr_in& to, int mode, bool flip,
                              const LtIpRequest* request)
{
    const int n = Build(packet);
    return n > 0 && SendPkt(m_txBuffer.data(), n, to, request, mode, flip);
}

bool CChannelListener::SendToDev(LtIpPktBase& packet, CLtipDev* dev, int mode, bool flip)
{
    return SendTo(packet, AddressOf(dev), mode, flip);
}

// Used for settings that may themselves change how a member authenticates. The packet is built
// once and sent several times from the same buffer, which works because SendPkt signs a copy.
void CChannelListener::SendVendorPacket(LtIpPktBase& packet, CLtipDev* dev, int mode)
{
    const int n = Build(packet);
    if (n <= 0) return;
    const sockaddr_in to = AddressOf(dev);
    if (mode == 0) {
        // One copy the member accepts, whatever authentication it uses now.
        SendPkt(m_txBuffer.data(), n, to, nullptr, CDevTrans::AUTH_ALWAYS, false);
        // The three copies are signed with the channel's variant, unsigned, and signed with the
        // other variant. In compatible mode that means variant 0, none, variant 1.
        SendPkt(m_txBuffer.data(), n, to, nullptr, CDevTrans::AUTH_NEVER, false);
        SendPkt(m_txBuffer.data(), n, to, nullptr, CDevTrans::AUTH_ALWAYS, true);
        return;
    }
    SendPkt(m_txBuffer.data(), n, to, nullptr, CDevTrans::AUTH_AS_CHANNEL, false);
    // Without authentication the flipped copy would be byte for byte the same as the first, so it
    // is sent only when the channel signs.
    if (m_pChannel->m_bAuthentication != 0)
        SendPkt(m_txBuffer.data(), n, to, nullptr, CDevTrans::AUTH_AS_CHANNEL, true);
}

// Sends a packet and opens the member's transaction for its answer. expectedType names the packet
// type that answers it; requestId is the id to be matched, or -1 where the packet was given none.
// The result tells only whether the first send worked.
bool CChannelListener::SendRequest(LtIpPktBase& packet, CLtipDev* dev, int expectedType, int requestId, int authMode)
{
    const int n = Build(packet);
    if (n <= 0) return false;
    const bool sent = SendPkt(m_txBuffer.data(), n, AddressOf(dev), nullptr, authMode, false);
    // A failed send stays open: it is resent on the schedule.
    dev->StartRequest(m_txBuffer.data(), n, 0, expectedType, requestId, authMode);
    return sent;
}

// Ids are counted per member and end at 223: with the counter at 223 the call returns 223 and
// leaves 224, and the next call returns 123.
int CChannelListener::NextRequestId(CLtipDev* dev)
{
    if (dev->m_nRequestId > 223) dev->m_nRequestId = 123;
    return static_cast<int>(dev->m_nRequestId++);
}

// The same scheme with one counter for the whole server and a shorter range: after 163 comes 123.
int CChannelListener::NextServerRequestId()
{
    if (m_nServerRequestId > 163) m_nServerRequestId = 123;
    return m_nServerRequestId++;
}

// ---------------------------------------------------------------- requests

void CChannelListener::ReqDevConfigure(CLtipDev* dev)
{
    CS_TRACE(0, " KestId: %d\n", static_cast<int>(dev->m_nDeviceId));
    LtIpRequest request(LT_IP_REQ_DEV_CONFIG);
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setRequestId(NextRequestId(dev));
    // The id in the packet is also given to the transaction, so that the answer to this very
    // request can be recognised.
    SendRequest(request, dev, LT_IP_DEV_CONFIGURE, request.getRequestId());
    CSReportDebug("Sending Request Device Configuration packet to %s", nameOf(dev).c_str());
}

// Asks dev for the routing of asked, which may be dev itself or another member it knows.
void CChannelListener::ReqChanRouting(CLtipDev* dev, CLtipDev* asked)
{
    CDevTrans* trans = transOf(dev);
    // A routing request still waiting for its answer is left to run. Starting another would
    // replace the awaited id and begin the schedule anew.
    if (trans != nullptr && trans->IsOpen() && trans->m_u8ExpectedType == LT_IP_CHAN_ROUTING) return;
    // Several enabled members behind one NAT box share its address, so an address alone does not
    // say which one is meant. The vendor form adds the port.
    const bool crowdedNat = dev->m_pNatDevice != nullptr && dev->m_pNatDevice->CountEnabledDevs() > 1;
    LtIpReqVndChnRouting vendor;
    LtIpRequest plain(LT_IP_REQ_CHAN_ROUTING);
    const bool vendorForm = dev->m_nDeviceMode >= 2 || crowdedNat;
    // The common fields are set through one reference whichever form was chosen; only the port
    // needs the vendor object itself.
    LtIpRequest& request = vendorForm ? static_cast<LtIpRequest&>(vendor) : plain;
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setRequestId(NextRequestId(dev));
    // A member is asked about itself by its own address, and about another by the address under
    // which it sees that one. Behind a shared box this can differ from the public address.
    request.setIpAddress(asked == dev ? dev->m_u32IpAddress : asked->GetAddressForPeer(dev));
    if (vendorForm) vendor.setIpPort(asked->m_u16Port);
    SendRequest(request, dev, LT_IP_CHAN_ROUTING, request.getRequestId());
    CSReportDebug("Sending Request Channel Routing to %s for %s", nameOf(dev).c_str(), nameOf(asked).c_str());
}

void CChannelListener::ReqChanMembership(CLtipDev* dev)
{
    LtIpRequest request(LT_IP_REQ_CHAN_MEMBERS);
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setRequestId(NextRequestId(dev));
    SendRequest(request, dev, LT_IP_CHAN_MEMBERS, request.getRequestId());
    CSReportDebug("Sending Request Channel Membership packet to %s", nameOf(dev).c_str());
}

void CChannelListener::ReqStatistics(CLtipDev* dev, bool clear)
{
    LtIpRequest request(LT_IP_REQ_STATISTICS);
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setRequestId(NextRequestId(dev));
    // Asks the member to clear its counters along with the report; without it the request only
    // reads them.
    if (clear) request.setReason(LtIpRequest::REASON_CLEAR);
    SendRequest(request, dev, LT_IP_STATISTICS, request.getRequestId());
}

void CChannelListener::ReqVndConfig(CLtipDev* dev)
{
    LtIpVndConfigRequest request;
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setValue(1);
    // This request is given no id, so its answer is matched with -1, by type.
    SendRequest(request, dev, LT_IP_VND_CONFIG, -1);
    CSReportDebug("Sending Request GW Configuration to %s", nameOf(dev).c_str());
}

void CChannelListener::ReqDevVersion(CLtipDev* dev)
{
    LtIpVndVersionRequest request;
    request.setDateTime(LtIpPktHeader::getDateTime());
    SendRequest(request, dev, LT_IP_VND_VERSION, -1);
    CSReportDebug("Sending Request Device Version packet to %s", nameOf(dev).c_str());
}

// A vendor router of type 1 to 3 already in mode 2 gets a request with a transaction. Other
// members are asked once without one, so their silence does not lead to resends or a "not
// responding" status.
void CChannelListener::ReqDevMode(CLtipDev* dev)
{
    if (dev->IsDisabled() || !dev->HasAddress()) return;
    LtIpVndModeRequest request;
    request.setDateTime(LtIpPktHeader::getDateTime());
    // Only the vendor's own routers answer for sure.
    if (dev->m_nDeviceType >= 1 && dev->m_nDeviceType <= 3 && dev->m_nDeviceMode == 2)
        SendRequest(request, dev, LT_IP_VND_MODE, -1);
    else
        SendToDev(request, dev);
    CSReportDebug("Sending Request Device Mode packet to %s", nameOf(dev).c_str());
}

// The request carries its own sending time. Since that goes stale while the request waits,
// DoTransCheck renews it through RebuildTimeSync before each resend.
void CChannelListener::ReqTsyncDev(CLtipDev* dev)
{
    LtIpTimeSynch request(LT_IP_TIME_SYNCH_REQ);
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setRequestTimeStamp(LtIpPktHeader::currentTimeStamp());
    SendRequest(request, dev, LT_IP_TIME_SYNCH_RESP, -1);
    CSReportDebug("Sending ReqTimesync packet to %s", nameOf(dev).c_str());
}

// Works in place on the stored request. With the old stamp, a resend would claim to have left at
// the first attempt, and the wait between the attempts would enter the time calculation.
void CChannelListener::RebuildTimeSync(CDevTrans& trans)
{
    LtIpTimeSynch request(LT_IP_TIME_SYNCH_REQ);
    // A buffer that does not parse is left untouched, and the resend then uses it as it stands.
    if (!request.parse(trans.m_buffer.data(), trans.m_nLength)) return;
    request.setDateTime(LtIpPktHeader::getDateTime());
    const uint32_t stamp = LtIpPktHeader::currentTimeStamp();
    // The header stamp must be set here too, because a resend does not go through FillHeader. Both
    // fields get the same value.
    request.setTimeStamp(stamp);
    request.setRequestTimeStamp(stamp);
    request.build(trans.m_buffer.data(), trans.m_nLength);
}

// Asks only for what is not yet known: the version if the mode is zero or a query was asked for,
// and the vendor mode unless it is known, no query is due and no configuration diagnosis is
// running.
void CChannelListener::ReqDevInfo(CLtipDev* dev)
{
    if (dev->m_nDeviceMode == 0 || dev->m_bVersionQueryNeeded != 0) ReqDevVersion(dev);
    const bool known = dev->m_nVendorMode != 0 && dev->m_bVersionQueryNeeded == 0 &&
                       dev->m_nDiagState != eDiagDevConfigure;
    if (!known) ReqDevMode(dev);
    // Cleared last, because both tests above read it. Cleared earlier, a due query would no longer
    // bring about the mode request.
    dev->m_bVersionQueryNeeded = 0;
}

// ---------------------------------------------------------------- the server's packets

void CChannelListener::SendReboot(CLtipDev* dev)
{
    LtIpVndControl control;
    control.setDateTime(LtIpPktHeader::getDateTime());
    control.setCode(LtIpVndControl::CODE_REBOOT);
    // The member counts as unregistered from here on, whether or not the packet reaches it.
    dev->m_bRegistered = 0;
    SendToDev(control, dev);
    CSReportDebug("Sending REBOOT to %s", nameOf(dev).c_str());
}

// The packet is sent with no members entered. In compatible mode the second date field gets the
// same date as the first.
void CChannelListener::SendEmptyChanMembership(CLtipDev* dev)
{
    LtIpChanMembers members;
    const uint32_t now = LtIpPktHeader::getDateTime();
    members.setDateTime(now);
    if (m_pChannel->m_bCompatibleMode != 0) members.setCompatibleDateTime(now);
    SendToDev(members, dev);
    CSReportDebug("Sending empty Channel Membership packet to %s", nameOf(dev).c_str());
    DoUIDevUpdate(dev);
}

// Nothing is sent when the member has no routing stored. The destination is separate from the
// requester, so the answer can go to the address the request came from.
void CChannelListener::SendChanRouting(CLtipDev* asked, CLtipDev* requester, const sockaddr_in& to)
{
    const std::vector<uint8_t> packet = CreateCustomChanRouting(asked, requester);
    if (!packet.empty()) SendPkt(packet.data(), static_cast<int>(packet.size()), to);
}

// The request is passed on for the case that the list needs segments, which then carry its id.
// Null means that the list is sent unasked.
void CChannelListener::SendCustomChannelMembership(CLtipDev* requester, const sockaddr_in& to,
                                                   const LtIpRequest* request)
{
    const std::vector<uint8_t> packet = CreateCustomChannelMembership(requester);
    if (!packet.empty()) SendPkt(packet.data(), static_cast<int>(packet.size()), to, request);
}

// Takes the member's stored registration as a template, replaces what the server decides and sends
// it as a configuration. With clear the member is told of no configuration server. Without a
// stored registration that parses, nothing is sent.
void CChannelListener::SendDevConfigure(CLtipDev* dev, bool clear)
{
    CLtipChannel* c = m_pChannel;
    LtIpDevRegister configure(LT_IP_DEV_CONFIGURE);
    if (dev->m_registration.empty() ||
        !configure.parse(dev->m_registration.data(), static_cast<int>(dev->m_registration.size())))
        return;
    const uint32_t storedDate = configure.dateTime();
    // Set again after the parse, since the stored header may carry the type of a registration.
    configure.setType(LT_IP_DEV_CONFIGURE);
    // For the orphans channel the date from the registration is left as it is.
    if (c->m_nNodeType != CLtipNode::TYPE_ORPHANS) configure.setChanMembershipDateTime(c->m_u32MembershipDateTime);
    if (clear)
        configure.setConfigServer(0, 0);
    else
        configure.setConfigServer(dev->GetConfigServerAddress(), c->m_u16Port);
    const NtpIpAddrsEx::ServerBlock ntp = dev->GetNtpInfo()->GetBlock();
    configure.setTimeServer1(ntp.address1, ntp.port1);
    configure.setTimeServer2(ntp.address2, ntp.port2);
    configure.setChannelTimeout(static_cast<int>(c->m_nChannelTimeout));
    std::string name = dev->m_strName.str();
    // Members in a mode other than 1 get the name with its closing zero as part of the length:
    // "R1" goes out as three bytes.
    if (dev->m_nDeviceMode != 1) name.push_back('\0');
    configure.setName(name);
    FillHeader(configure);
    // Unchanged contents keep their date; anything new is dated after all the member saw.
    const int n = configure.build(m_txBuffer.data(), BUFFER_SIZE);
    if (n <= 0) return;
    // Only what follows the header is compared, since stamps and dates in the header differ
    // anyway. Each packet's own header size is used, so a stored header of another length does not
    // count as a change.
    const int header = configure.headerSize();
    LtIpPktHeader storedHeader;
    const bool same = storedHeader.parse(dev->m_registration.data(), static_cast<int>(dev->m_registration.size())) &&
                      storedHeader.getPacketSize() - storedHeader.headerSize() == n - header &&
                      std::memcmp(dev->m_registration.data() + storedHeader.headerSize(), m_txBuffer.data() + header,
                                  static_cast<size_t>(n - header)) == 0;
    uint32_t date = 0;
    if (same) {
        // With equal contents the later of the two known dates is used, so the member sees no
        // newer configuration than it has.
        date = std::max(storedDate, dev->m_u32ConfigDateTime);
    } else {
        date = LtIpPktHeader::getDateTime();
        // A new date must be later than both known ones even if the clock runs behind. With 1000
        // stored, 1005 sent last and a clock at 990, the date is 1006; with a clock at 2000 it is
        // 2000.
        date = std::max(date, std::max(storedDate, dev->m_u32ConfigDateTime) + 1);
    }
    if (dev->m_nDeviceMode != 1) dev->m_u32ConfigDateTime = date;
    configure.setDateTime(date);
    // This builds the packet a second time, now with its final date; the first build served only
    // the comparison.
    SendToDev(configure, dev);
    CSReportDebug("Sending Device Configuration packet to %s", nameOf(dev).c_str());
}

// Tells a vendor member the channel's mode, 1 for compatible and 2 otherwise, and the address of
// its NAT box, or zero without one. Foreign members and those in mode 1 are left out. With
// followUp the member is then asked which mode it is in.
void CChannelListener::SendVndMode(CLtipDev* dev, int mode, bool followUp)
{
    if (dev->m_bVendorCapable == 0 || dev->m_nDeviceType == 5 || dev->m_nDeviceMode == 1) return;
    CLtipChannel* c = m_pChannel;
    LtIpVndMode packet;
    packet.setDateTime(LtIpPktHeader::getDateTime());
    packet.setMode(c->m_bCompatibleMode != 0 ? 1 : 2);
    packet.setNatAddress(dev->m_pNatDevice != nullptr ? dev->m_pNatDevice->m_u32IpAddress : 0);
    packet.setExtendedFlag(static_cast<int>(c->m_bStandardMode));
    SendVendorPacket(packet, dev, mode);
    CSReportDebug("Sending Vendor Mode packet to %s", nameOf(dev).c_str());
    if (followUp) ReqDevMode(dev);
}

void CChannelListener::SendUpdatePerfsDev(CLtipDev* dev, int mode)
{
    if (dev->m_bVendorCapable == 0) return;
    CLtipChannel* c = m_pChannel;
    // The member's own settings replace the channel's as a whole; single values are not mixed. The
    // authentication flag and the mode below still come from the channel.
    const CSPerfCfg& perf = dev->m_bOwnPerf != 0 ? dev->m_perfOwn : c->m_perf;
    LtIpVndConfig config;
    config.setDateTime(LtIpPktHeader::getDateTime());
    // Without a zone name the field is not set at all, rather than sent with an empty name.
    if (!dev->m_strTimeZoneName.IsEmpty()) config.setTimeZone(timeZoneText(dev));
    config.setFlag(0, static_cast<int>(perf.m_bAggregation));
    config.setFlag(1, static_cast<int>(perf.m_bFlag2));
    config.setFlag(2, static_cast<int>(perf.m_bEscrowOff));
    config.setFlag(3, c->m_bAuthentication != 0 ? 1 : 0);
    config.setFlag7(static_cast<int>(perf.m_bFlag5));
    config.setAggregationTime(perf.m_nAggregationMs);
    config.setBandwidth(perf.m_nBandwidthKbit);
    config.setEscrowTime(perf.m_nEscrowMs);
    config.setTosBits(perf.m_nTosBits);
    config.setMode(c->m_bCompatibleMode != 0 ? 1 : 2);
    SendVendorPacket(config, dev, mode);
    // The answer is a response; its resends must reach a member whatever it uses.
    const int n = Build(config);
    // The copies have already gone out, so this only opens the transaction that waits for the
    // response. The packet is built once more to give it an unsigned version to store.
    if (n > 0) dev->StartRequest(m_txBuffer.data(), n, 0, LT_IP_RESPONSE, -1, CDevTrans::AUTH_ALWAYS);
    CSReportDebug("Sending Vendor Configuration packet to %s", nameOf(dev).c_str());
}

void CChannelListener::SendUpdatePerfsChan()
{
    CLtipChannel* c = m_pChannel;
    if (c->m_members.GetSize() == 0) {
        CSReportDebug("No members exist for channel '%s'.", c->m_strName.c_str());
        return;
    }
    // GetAt ends the loop by returning null. Mode 0 sends the three differently signed copies, so
    // members are reached even if they still use other authentication settings than the channel.
    for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i)
        if (!d->IsDisabled() && d->HasAddress()) SendUpdatePerfsDev(d, 0);
}

// The common member list names members behind a NAT box by the box's address. This makes a copy
// for one requester in which its neighbours behind the same box appear with their own addresses.
// Whenever that is not needed or does not work out, the common list is returned unchanged.
std::vector<uint8_t> CChannelListener::CreateCustomChannelMembership(CLtipDev* requester)
{
    CLtipChannel* c = m_pChannel;
    const std::vector<uint8_t>& plain = c->m_membersPacket;
    CLtipNATDevice* nat = requester->m_pNatDevice;
    // With no other enabled member behind the requester's box there is nothing to replace.
    if (c->m_natDevices.empty() || nat == nullptr || nat->m_u32IpAddress == 0 || nat->CountEnabledDevs() <= 1)
        return plain;
    LtIpChanMembers members;
    if (!members.parse(plain.data(), static_cast<int>(plain.size()))) return plain;
    // Members behind the requester's own box are reached at their own addresses.
    std::vector<LtIpChanMembers::Member> entries = members.getMembers();
    bool replaced = false;
    for (int i = 0; CLtipDev* d = nat->m_members.GetAt(i); ++i) {
        // The requester's own entry keeps the public address; disabled neighbours and those
        // without an address are passed over.
        if (d == requester || d->IsDisabled() || !d->HasAddress()) continue;
        bool found = false;
        // The box's address is common to all its members, so the port picks the entry. With ports
        // 1628 and 1629 behind one box, the list for the first member has only the 1629 entry
        // changed.
        for (LtIpChanMembers::Member& e : entries)
            if (e.address == nat->m_u32IpAddress && e.port == d->m_u16Port) {
                e.address = d->m_u32IpAddress;
                found = true;
            }
        CS_TRACE(0, "ASSERT %i", found ? 1 : 0);
        replaced = replaced || found;
    }
    if (!replaced) {
        CS_TRACE(0, "Channel Membership customization failed!\n");
        return plain;
    }
    members.setMembers(entries);
    std::vector<uint8_t> custom(static_cast<size_t>(members.size()));
    // The packet must fill exactly the size computed for it; otherwise the common list is used.
    if (members.build(custom.data(), static_cast<int>(custom.size())) != static_cast<int>(custom.size())) return plain;
    CSReportDebug("Customized Channel Membership packet for %s", nameOf(requester).c_str());
    return custom;
}

// Works in two steps: the stored packet is first brought in line with the channel's NAT settings,
// then, for a requester behind the same box, a copy with the local address is made. The first step
// changes the member, the second does not.
std::vector<uint8_t> CChannelListener::CreateCustomChanRouting(CLtipDev* member, CLtipDev* requester)
{
    CLtipChannel* c = m_pChannel;
    LtIpChanRouting routing;
    if (!routing.parse(member->m_routing.data(), static_cast<int>(member->m_routing.size()))) return member->m_routing;
    const bool extended = c->IsExtendedNatMode();
    // In extended mode the header must also name the server's present addresses and port;
    // otherwise it must not be extended at all. A change of the channel's mode or address is thus
    // picked up at the next request.
    const bool fits = extended ? routing.isExtendedHeader() && routing.getLocalAddress() == c->m_u32IpAddress &&
                                     routing.getNatAddress() == c->GetConfigServerNatAddress() &&
                                     routing.getPort() == c->m_u16Port
                               : !routing.isExtendedHeader();
    if (!fits) {
        routing.setExtendedHeader(extended);
        routing.setLocalAddress(extended ? c->m_u32IpAddress : 0);
        routing.setNatAddress(extended ? c->GetConfigServerNatAddress() : 0);
        routing.setPort(extended ? c->m_u16Port : 0);
        std::vector<uint8_t> fixed(static_cast<size_t>(routing.size()));
        if (routing.build(fixed.data(), static_cast<int>(fixed.size())) == static_cast<int>(fixed.size())) {
            // The corrected packet replaces the stored one, with its size and extended header
            // size, so later requests find it fitting and skip this step.
            StorePacketCopy(static_cast<uint32_t>(fixed.size()), member->m_iChnlRoutingPktSize, member->m_routing,
                            fixed.data(), static_cast<uint32_t>(routing.getExtHdrSize()), &member->m_nRoutingSizeValue);
            CSReportDebug("Fixed up extended header for stored Channel Routing packet %s", nameOf(member).c_str());
        }
    }
    CLtipNATDevice* nat = member->m_pNatDevice;
    // A member asking for its own routing gets the stored packet, as does a requester outside the
    // box, who can reach the member only through it.
    if (!c->m_natDevices.empty() && nat != nullptr && nat->m_u32IpAddress != 0 && requester != member &&
        requester->m_pNatDevice == nat) {
        // Behind the same box the member is reached at its own address.
        routing.setUnicastAddress(member->m_u32IpAddress);
        std::vector<uint8_t> custom(static_cast<size_t>(routing.size()));
        if (routing.build(custom.data(), static_cast<int>(custom.size())) == static_cast<int>(custom.size())) {
            CSReportDebug("Customized Channel Routing packet for %s", nameOf(member).c_str());
            return custom;
        }
    }
    return member->m_routing;
}

// ---------------------------------------------------------------- transactions, notification, status

void CChannelListener::DoTransCheck()
{
    // One pass over the members: resends what is due, reports members that gave no answer, runs
    // the delayed routing requests and refreshes the status once a transaction has ended. The
    // countdowns below count passes, not milliseconds.
    CLtipChannel* c = m_pChannel;
    const uint32_t now = static_cast<uint32_t>(GetMilliseconds());
    bool anyOpen = false;
    for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i) {
        CDevTrans* trans = transOf(d);
        // While the flag is zero the schedules are not looked at, yet the pass still counts open
        // transactions and sets the flag at its end. A request opened meanwhile is therefore
        // picked up by the next pass at the latest.
        if (m_bTransactionsPending != 0 && trans != nullptr && trans->IsOpen()) {
            if (!d->IsDisabled() && d->HasAddress()) {
                if (trans->CheckSchedule(now) == CDevTrans::eResend) {
                    if (trans->m_u8ExpectedType == LT_IP_TIME_SYNCH_RESP) RebuildTimeSync(*trans);
                    // The stored bytes are unsigned and signed anew here, so a resend follows the
                    // channel's present key and variant.
                    SendPkt(trans->m_buffer.data(), trans->m_nLength, trans->m_destination, nullptr,
                            trans->m_nAuthMode, false);
                    CSReportInfo("Re-sending request to %s", nameOf(d).c_str());
                    if (d->m_bConfigureAfterRetry != 0) {
                        // Cleared before the request, so that only the first resend after a
                        // notification also asks for the configuration.
                        d->m_bConfigureAfterRetry = 0;
                        ReqDevConfigure(d);
                    }
                } else if (trans->m_bFailed != 0) {
                    // The test keeps a member already shown as not responding from being reported
                    // again.
                    if (d->m_nStatusCode != CLtipDev::STATUS_NOT_RESPONDING) {
                        d->m_nStatusCode = CLtipDev::STATUS_NOT_RESPONDING;
                        DoUIDevUpdate(d);
                    }
                    if (d->m_nDiagState != eDiagNone) {
                        d->m_nDiagState = eDiagNone;
                        CSReportError("# # # Cancelling Diagnostics due to timeout for device %s # # #",
                                      nameOf(d).c_str());
                    }
                }
            } else {
                // A member that is disabled or has no address cannot be asked, so its transaction
                // is dropped without being counted as a failure.
                d->StopTransaction();
            }
        }
        // A value of 3 leads to the request on the third pass. The member's remaining steps are
        // then skipped, since a new transaction may just have been opened.
        if (d->m_nPendingRouting > 0 && --d->m_nPendingRouting == 0) {
            CS_TRACE(0, "Call 'ReqChanRouting'\n");
            ReqChanRouting(d, d);
            anyOpen = anyOpen || isOpen(d);
            continue;
        }
        if (!isOpen(d) && d->m_bTransActive != 0) {
            const bool settling = !d->IsDisabled() && d->m_nStatusCode == 0 && d->m_nVerifyState == eVrsVerified;
            // A verified member without an error keeps its active mark for some passes more: with
            // 3, two passes go by and the third ends it. Any other member, or a count of zero,
            // ends at once. This avoids a change of status between two requests in quick
            // succession.
            if (settling && d->m_nTransTimeout > 0 && --d->m_nTransTimeout > 0) {
                anyOpen = anyOpen || isOpen(d);
                continue;
            }
            d->m_bTransActive = 0;
            d->m_nTransTimeout = 0;
            // Makes the block below refresh the status in this same pass.
            d->m_u32CheckConfig = 1;
        }
        if (d->m_u32CheckConfig != 0) {
            d->m_u32CheckConfig = 0;
            DoUIDevUpdate(d);
        }
        anyOpen = anyOpen || isOpen(d);
    }
    m_bTransactionsPending = anyOpen ? 1 : 0;
}

// Null stands for all members. The member list is rebuilt first, because the customised lists are
// made from it.
void CChannelListener::DoNotifyCmps(CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    c->BuildMembersPacket();
    if (c->m_membersPacket.empty()) {
        CSReportDebug("No members exist for channel '%s'.", c->m_strName.c_str());
        return;
    }
    if (dev != nullptr) {
        NotifyDevice(dev);
        return;
    }
    for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i) {
        // A notification of all also makes each member get its performance settings; for a single
        // one this depends on the mark it already has.
        d->m_bPerfUpdateNeeded = 1;
        NotifyDevice(d);
    }
}

// Diagnosis, verification and error code start afresh. This must come before DoNotifyOne, which
// sends the performance settings only while no diagnosis is running.
void CChannelListener::NotifyDevice(CLtipDev* dev)
{
    dev->m_nDiagState = eDiagNone;
    dev->m_nVerifyState = eVrsNone;
    dev->m_nStatusCode = 0;
    if (dev->HasAddress()) DoNotifyOne(dev, true);
}

// False means that the member was not contacted, being disabled or without an address.
bool CChannelListener::DoNotifyOne(CLtipDev* dev, bool endless)
{
    if (dev->IsDisabled() || !dev->HasAddress()) return false;
    if (dev->m_nDiagState == eDiagNone && dev->m_bPerfUpdateNeeded != 0) SendUpdatePerfsDev(dev, 0);
    ReqDevInfo(dev);
    dev->m_bConfigureAfterRetry = 1;
    // Only a member in vendor mode 1 on a compatible channel is sent the list unasked.
    if (m_pChannel->m_bCompatibleMode != 0 && dev->m_nVendorMode == 1)
        SendCustomChannelMembership(dev, AddressOf(dev), nullptr);
    // Done last, so that it applies to the transaction the requests above have left, if there is
    // one.
    if (endless)
        if (CDevTrans* trans = transOf(dev)) trans->MakeEndless();
    return true;
}

// Turns the member's state into status names and posts a message only if they differ from the last
// ones. It also starts the verification of a router that has just become normal.
void CChannelListener::DoUIDevUpdate(CLtipDev* dev)
{
    CS_TRACE(0, "------------------------");
    CS_TRACE(0, "Device: %s", nameOf(dev).c_str());
    if (const char* type = typeText(dev->m_nDeviceType))
        CS_TRACE(0, "%s", type);
    else
        CS_TRACE(0, "Type: %i", static_cast<int>(dev->m_nDeviceType));
    if (dev->m_nDeviceType >= 1 && dev->m_nDeviceType <= 4)
        CS_TRACE(0, "Version: %d.%02d.%03d", dev->m_firmwareVersion[0], dev->m_firmwareVersion[1],
                 dev->m_firmwareVersion[2]);
    Status status;
    // Bits that match no case leave the status empty.
    switch (dev->GetStatusBits()) {
    case CLtipDev::BIT_NORMAL:
        status.add("normal");
        CS_TRACE(0, "Status: Normal");
        break;
    case CLtipDev::BIT_UNREGISTERED:
        status.add("unregistered");
        CS_TRACE(0, "Status: Unregistered");
        break;
    case CLtipDev::BIT_TIMEOUT:
        status.add("timeout");
        CS_TRACE(0, "Status: Timeout");
        break;
    case CLtipDev::BIT_OUT:
        status.add("out");
        CS_TRACE(0, "Status: Out");
        break;
    case CLtipDev::BIT_ERROR:
        // Being unable to comply outranks a missing answer, since it tells the user what has to be
        // changed.
        if (dev->m_bCantComply != 0) {
            status.add("incompatible");
            status.add("requiresCompatibleMode");
        } else if (dev->m_nStatusCode == CLtipDev::STATUS_NOT_RESPONDING) {
            status.add("notResponding");
        } else {
            status.add("error");
        }
        CS_TRACE(0, "Status: Error");
        break;
    case CLtipDev::BIT_DISABLE:
        status.add(dev->m_bIncompatible != 0 ? "incompatible" : "disable");
        CS_TRACE(0, "Status: Disable");
        break;
    case CLtipDev::BIT_MAINTENANCE:
        status.add("cfgSrvMaintenance");
        CS_TRACE(0, "Status: Maintenance");
        break;
    default: break;
    }
    if (status.contains("normal")) {
        // "normal" shows as "out" until the router's configuration was checked.
        const bool checking = dev->m_nVerifyState == eVrsDelay || dev->m_nVerifyState == eVrsWaitForConfigResponse;
        // A member already shown as normal is not switched to "out" when its verification is
        // reset, so a mere notification does not make it flicker.
        const bool start = dev->m_nVerifyState == eVrsNone && !dev->m_status.contains("normal");
        if (checking || start) {
            status.remove("normal");
            status.add("out");
        }
        if (start) {
            CS_TRACE(0, "Switched status: Out");
            dev->m_u64VerifyDeadline = GetMilliseconds() + VERIFY_DELAY_MS;
            dev->m_nVerifyState = eVrsDelay;
            // A member stands in the list once at most. The list holds plain pointers, so a member
            // has to leave it before it is destroyed.
            if (std::find(m_verifyList.begin(), m_verifyList.end(), dev) == m_verifyList.end())
                m_verifyList.push_back(dev);
            CS_TRACE(0, "VerifyRouterState : eVrsDelay");
        }
    }
    // A verification begun above stays in force even when the shown status is unchanged, for
    // example "out" before and after.
    if (status == dev->m_status) return;
    CS_TRACE(0, "Old status is: %s", statusText(dev->m_status).c_str());
    CS_TRACE(0, "Status is: %s", statusText(status).c_str());
    dev->m_previousStatus = dev->m_status;
    dev->m_status = status;
    CS_TRACE(0, "Update status");
    auto message = Message(UpdateMsg::eUpdateDeviceStatus, dev);
    message->m_uniqueId = dev->m_uniqueId;
    Post(std::move(message));
}

// A null member gives the device id 0, for a message that concerns the channel alone.
std::unique_ptr<UpdateMsg> CChannelListener::Message(uint32_t kind, CLtipDev* dev)
{
    auto message = std::make_unique<UpdateMsg>();
    message->m_nKind = kind;
    message->m_nChannelId = m_pChannel->m_nChannelId;
    message->m_nDeviceId = dev != nullptr ? static_cast<int>(dev->m_nDeviceId) : 0;
    return message;
}

// Ownership passes on with the message; the caller's pointer is empty afterwards.
void CChannelListener::Post(std::unique_ptr<UpdateMsg> message)
{
    UpdateMsg::Post(m_pMessageSink, std::move(message));
}
