// A received datagram: admission, the member it comes from, reassembly, the bookkeeping of
// every known member, and the registrations and device configurations.
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListenerReceived.h"
#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/ip852/LtMD5.h"
#include "platform/lonstack/ip852/LtPktInfo.h"

#include <arpa/inet.h>

#include <new>

using namespace lonstack;
using kest::lon_ltip_config_server::UpdateMsg;

namespace {

// Addresses are kept in host byte order in this code, while the channel's search methods take an
// in_addr, which holds network order.
in_addr inAddr(uint32_t hostOrder)
{
    in_addr a;
    a.s_addr = htonl(hostOrder);
    return a;
}

// Null when the channel has no server entry or the server is not behind a NAT device. Callers
// compare the result with a member's NAT device or pass it to a search, so null is an ordinary
// value here.
CLtipNATDevice* serverNat(CLtipChannel* c)
{
    return c->m_pConfigServer != nullptr ? c->m_pConfigServer->m_pNatDevice : nullptr;
}

// The name a router reports, without its terminator; a first byte 0xEE stands for "i".
std::string reportedName(const LtIpDevRegister& reg)
{
    std::string name = reg.getName();
    const size_t end = name.find('\0');
    if (end != std::string::npos) name.resize(end);
    // Where char is signed, the byte 0xEE would read as -18 and not equal 238; the cast to uint8_t
    // makes the comparison work either way.
    if (!name.empty() && static_cast<uint8_t>(name[0]) == 0xEE) name[0] = 'i';
    return name;
}

// Both types carry the same body, which rx.reg can parse. FindSender also uses this to decide
// whether an unknown sender may become a member.
bool isRegistration(int type)
{
    return type == LT_IP_DEV_REGISTER || type == LT_IP_DEV_CONFIGURE;
}

std::string endpointText(uint32_t address, int port)
{
    CString text;
    text.Format("%d.%d.%d.%d:%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF), port);
    return text.str();
}

} // namespace

// Takes one datagram through admission, sender lookup, reassembly, bookkeeping and dispatch, and
// any step can end it. The sender is looked up before reassembly, so segments from unknown senders
// do not reach the reassembler. Bookkeeping comes after it, so it sees the type of the inner
// packet, and incomplete segments do not count as a sign of life.
void CChannelListener::ParseRxd(const uint8_t* data, int length, const sockaddr_in& from)
{
    if (m_pChannel == nullptr || data == nullptr || length < 0) return;
    Received rx;
    // The bytes are not copied, so the caller's buffer has to stay unchanged during the whole
    // call. Reassemble points rx.data at rx.reassembled instead.
    rx.data = data;
    rx.length = length;
    rx.from = from;
    rx.address = ntohl(from.sin_addr.s_addr);
    rx.port = ntohs(from.sin_port);
    // The port to store for the member. It starts as the source port, and ResolveNatSender
    // replaces it with the member's own port when a NAT box has translated the source port.
    rx.usedPort = rx.port;
    rx.sender = endpointText(rx.address, rx.port).c_str();
    if (!Admit(rx)) return;
    CLtipDev* dev = FindSender(rx);
    if (dev == nullptr) return;
    if (rx.type == LT_IP_SEGMENT && !Reassemble(rx)) return;
    Bookkeeping(rx, dev);
    Dispatch(rx, dev);
}

// Checks run from cheap to costly: minimum size, header, digest, then vendor code. With
// authentication on, a digest must follow the packet, and the vendor code is not looked at until
// the digest has passed.
bool CChannelListener::Admit(Received& rx)
{
    CLtipChannel* c = m_pChannel;
    if (rx.length < LtIpPktHeader::BASE_SIZE) {
        CSReportError("Runt packet (%d bytes) received from %s", rx.length, rx.sender.c_str());
        return false;
    }
    if (!rx.header.parse(rx.data, rx.length)) {
        CSReportError("Unknown packet type received from %s", rx.sender.c_str());
        return false;
    }
    rx.type = rx.header.getType();
    if (c->m_bAuthentication != 0) {
        // The digest is the last part of the datagram and covers everything before it. For a
        // 52-byte packet with its 16-byte digest the length is 68 and this is 52. It can be
        // negative for a short datagram, so it is not used before the length check below.
        const int digestAt = rx.length - LtMD5::DIGEST_LENGTH;
        if (rx.length < rx.header.getPacketSize() + LtMD5::DIGEST_LENGTH) {
            CSReportError("Runt or Missing authentication code on packet from %s", rx.sender.c_str());
            return false;
        }
        // The channel's mode picks the variant expected: 0 in compatible mode, 1 otherwise. If it
        // does not match, the other one is tried, and a match there is admitted with an error in
        // the log.
        const int variant = c->m_bCompatibleMode != 0 ? 0 : 1;
        const uint8_t* digest = rx.data + digestAt;
        int passedVariant = -1;
        if (LtMD5::checkDigest(c->m_authenticationKey, CLtipChannel::KEY_LENGTH, rx.data, digestAt, digest, variant)) {
            passedVariant = variant;
        } else if (LtMD5::checkDigest(c->m_authenticationKey, CLtipChannel::KEY_LENGTH, rx.data, digestAt, digest,
                                      1 - variant)) {
            passedVariant = 1 - variant;
            CSReportError("Wrong authentication algorithm used by %s", rx.sender.c_str());
        }
        if (passedVariant < 0) {
            // Two digits per byte and one terminator, 33 characters for 16 bytes. Each snprintf
            // writes two digits and a terminator, which the next one overwrites; the last call
            // fills positions 30 to 32.
            char hexDigits[2 * LtMD5::DIGEST_LENGTH + 1];
            for (int i = 0; i < LtMD5::DIGEST_LENGTH; ++i) std::snprintf(hexDigits + 2 * i, 3, "%02X", digest[i]);
            CSReportError("Failed authentication on packet from %s %s", rx.sender.c_str(), hexDigits);
            return false;
        }
        // A missing secure bit is just logged, since the digest itself was correct.
        if (passedVariant == 1 && !rx.header.isSecure())
            CSReportError("Missing secure bit in header for authenticated packet %s", rx.sender.c_str());
    }
    const int vendor = rx.header.getVendorCode();
    if (vendor != LtIpPktHeader::VENDOR_STANDARD && vendor != LtIpPktHeader::VENDOR_PROJECT) {
        CSReportError("Foreign vendor-specific packet received from %s", rx.sender.c_str());
        return false;
    }
    return true;
}

// Finds the member a packet belongs to, from the strongest evidence to the weakest: the unique id
// in a registration, then address and port, then what is known of NAT ports. Null means that the
// packet is dropped. A null with probed set ends the search at once, so no new member is made
// while the sender is being asked who it is.
CLtipDev* CChannelListener::FindSender(Received& rx)
{
    CLtipChannel* c = m_pChannel;
    CLtipDev* dev = nullptr;
    const bool registration = isRegistration(rx.type);
    if (registration) {
        rx.reg.setType(rx.type);
        rx.regParsed = rx.reg.parse(rx.data, rx.length);
        LtUniqueId id;
        // A match by unique id still works after a router has moved to another address;
        // Bookkeeping then stores the new one.
        if (rx.regParsed && rx.reg.getUniqueId(id)) dev = c->FindDevByUniqueId(id);
    }
    const in_addr source = inAddr(rx.address);
    if (dev == nullptr) {
        if (c->IsExtendedNatMode()) {
            dev = c->FindDevBehindNat(&source, rx.port, serverNat(c));
            if (dev != nullptr) {
                // The member is seen at its own port, so a translated port recorded for it earlier
                // no longer applies.
                dev->m_u16NatPort = 0;
                dev->m_i64NatPortExpiry = 0;
            } else {
                bool probed = false;
                dev = ResolveNatSender(rx, probed);
                if (probed) return nullptr;
            }
        } else {
            dev = c->FindDevByIPAddr(&source, true, true);
            // A disabled member is still the member of its own address and port.
            if (dev == nullptr) dev = c->FindDevByIPAddrAndPort(&source, rx.port);
        }
    }
    if (dev != nullptr) return dev;
    // Only a registration makes a member of an unknown sender.
    if (!registration) return nullptr;
    return NewMemberFromUnknown(rx);
}

// Handles a sender whose source port matches no member, probably because a NAT box has changed it.
// A port stated inside the packet identifies the member and is remembered with the translated one.
// Packets that state no port are then matched through that record, and if this fails too the
// sender is asked for its configuration.
CLtipDev* CChannelListener::ResolveNatSender(Received& rx, bool& probed)
{
    CLtipChannel* c = m_pChannel;
    const in_addr source = inAddr(rx.address);
    // -1 means that the packet states no port. That is different from a stated port that matches
    // nobody, which ends in null without a probe.
    int stated = -1;
    if (rx.header.isExtendedHeader()) {
        stated = rx.header.getPort();
    } else if (isRegistration(rx.type)) {
        if (rx.regParsed) stated = rx.reg.getIpPort();
    } else if (rx.header.getVendorCode() == LtIpPktHeader::VENDOR_PROJECT && rx.type == LT_IP_VND_DEVICE_ID) {
        LtIpVndDeviceId id;
        if (id.parse(rx.data, rx.length)) stated = id.getIpPort();
    } else if (rx.header.getVendorCode() == LtIpPktHeader::VENDOR_PROJECT && rx.type == LT_IP_VND_DEVICE_ID_REQ) {
        LtIpReqVndDeviceId request;
        if (request.parse(rx.data, rx.length)) stated = request.getIpPort();
    }
    if (stated >= 0) {
        // The port was not translated, and FindSender has already searched for it without success.
        // The sender is really unknown, and a registration may go on to create a member.
        if (stated == rx.port) return nullptr;
        CLtipNATDevice* nat = serverNat(c);
        if (nat == nullptr) return nullptr;
        for (int i = 0; CLtipDev* d = nat->m_members.GetAt(i); ++i) {
            if (d->m_u32IpAddress != rx.address || d->m_u16Port != stated) continue;
            // If a member with port 2000 is seen at source port 40001, 40001 is recorded as its
            // NAT port and usedPort becomes 2000. Without that last step Bookkeeping would take
            // the translated port for a move and overwrite the member's own.
            d->m_u16NatPort = rx.port;
            d->m_i64NatPortExpiry = CTime::GetCurrentTime().GetTime() + NAT_PORT_LIFE_S;
            rx.usedPort = static_cast<uint16_t>(stated);
            return d;
        }
        return nullptr;
    }
    if (CLtipDev* d = c->FindDevByNatPort(&source, rx.port)) {
        // Same purpose as above: the member keeps its own port although the packet came from the
        // translated one.
        rx.usedPort = d->m_u16Port;
        return d;
    }
    // Whoever it is, it may tell us: at most twice a second.
    probed = true;
    const int64_t second = CTime::GetCurrentTime().GetTime();
    if (second != m_i64ProbeSecond) {
        // One counter serves all unknown senders together and starts again when the clock shows
        // another second. Packets over the limit are dropped, and as probed is already true they
        // create no member either.
        m_i64ProbeSecond = second;
        m_nProbes = 0;
    }
    if (m_nProbes >= PROBES_PER_SECOND) return nullptr;
    ++m_nProbes;
    LtIpRequest request(LT_IP_REQ_DEV_CONFIG);
    request.setDateTime(LtIpPktHeader::getDateTime());
    request.setRequestId(NextServerRequestId());
    SendTo(request, rx.from);
    return nullptr;
}

// Makes a disabled member in the new-member channel from a registration, or finds the one made
// earlier, and announces it with eNewRouter if it gave a unique id. Without a new-member channel
// the packet is dropped.
CLtipDev* CChannelListener::NewMemberFromUnknown(Received& rx)
{
    CSReportDebug("Packet received from unknown address/port %s", rx.sender.c_str());
    CLtipChannel* target = m_pNewMemberChannel;
    if (target == nullptr) return nullptr;
    const in_addr source = inAddr(rx.address);
    LtUniqueId id;
    const bool hasId = rx.regParsed && rx.reg.getUniqueId(id) && !id.isEmpty();
    CLtipDev* dev = hasId ? target->FindDevByUniqueId(id) : nullptr;
    // Searched by id first and then by address and port, so a router that keeps registering is
    // found again and does not take another place in the channel.
    if (dev == nullptr) dev = target->FindDevByIPAddrAndPort(&source, rx.port);
    if (dev == nullptr && rx.regParsed) {
        // Unknown senders must not grow the channel without bound.
        if (static_cast<uint32_t>(target->m_members.GetSize()) >= target->m_nMaxMembers) {
            ++m_nNewMembersDropped;
            CS_TRACE(0, "New-member channel '%s' is full: %s dropped", target->m_strName.c_str(), rx.sender.c_str());
            return nullptr;
        }
        dev = new (std::nothrow) CLtipDev(target);
        if (dev == nullptr) return nullptr;
        dev->m_u32IpAddress = rx.address;
        dev->m_u16Port = rx.port;
        dev->m_tCreated = CTime::GetCurrentTime();
        // New members start disabled and are entered in both lists. With justCreated set,
        // OnDeviceRegister then just records what the packet says and sends no configuration.
        dev->m_bDisabled = 1;
        const std::string name = reportedName(rx.reg);
        dev->m_strName = name.empty() ? "(unknown device)" : name.c_str();
        target->m_members.Add(dev);
        target->m_disabledRouters.Add(dev);
        rx.justCreated = true;
        CString text;
        dev->GetName(text);
        CSReportDebug("New router: %s", text.c_str());
        CSReportInfo("Device %s moved to the disabled router list by channel %s", text.c_str(),
                     m_pChannel->m_strName.c_str());
    }
    if (dev == nullptr) return nullptr;
    if (rx.regParsed) {
        const uint32_t reported = rx.reg.getIpAddress();
        CSReportDebug("Source IP: 0x%08x, IP from router: 0x%08x", rx.address, reported);
        CSReportDebug("My IP address: %08x, Remote config server address: 0x%08x", m_pChannel->m_u32IpAddress,
                      rx.reg.getConfigServerAddress());
        DebugLog(1, "New Router 0x%08x:%d '%s'", rx.address, static_cast<int>(rx.port), dev->m_strName.c_str());
        if (hasId) {
            // Set here already, so when OnDeviceRegister reaches TakeUniqueId the id is unchanged
            // and no second message about it is posted.
            dev->m_uniqueId = id;
            auto message = Message(UpdateMsg::eNewRouter, dev);
            message->m_strName = dev->m_strName.str();
            message->m_u32IpAddress = rx.address;
            // If the router reports an address other than the one it was seen at, the reported one
            // is its own and the source address is given as the NAT address. A reported 0 counts
            // as not stated, and the source address is kept.
            if (reported != 0 && reported != rx.address) {
                message->m_u32IpAddress = reported;
                message->m_u32NatAddress = rx.address;
            }
            message->m_u16Port = rx.port;
            message->m_u32CsAddress = rx.reg.getConfigServerAddress();
            message->m_u32CsPort = static_cast<uint32_t>(rx.reg.getConfigServerPort());
            message->m_uniqueId = id;
            Post(std::move(message));
        }
    }
    return dev;
}

// Hands the segment to the segmentor and returns false until the set is complete. Then rx is
// switched to the whole packet, so the later steps treat it as if it had come in one datagram.
bool CChannelListener::Reassemble(Received& rx)
{
    LtIpSegment segment;
    if (!segment.parse(rx.data, rx.length)) {
        CSReportError("Failed segmentation packet received from %s, req. ID %d, segment %d", rx.sender.c_str(),
                      segment.getRequestId(), segment.getSegmentNumber());
        return false;
    }
    const LtPktInfo datagram(rx.data, rx.length, rx.address, rx.port);
    std::unique_ptr<LtPktInfo> whole = m_inSegmentor.receivedPacket(datagram, rx.address, rx.port);
    if (!whole) return false;
    if (whole->getLength() > BUFFER_SIZE) {
        CSReportError("Segmented payload size %d larger than max %d, packet ignored", whole->getLength(), BUFFER_SIZE);
        return false;
    }
    // rx takes the bytes over because the packet object ends with this method, while rx.data is
    // still read during dispatch.
    rx.reassembled = whole->getBytes();
    rx.data = rx.reassembled.data();
    rx.length = static_cast<int>(rx.reassembled.size());
    if (!rx.header.parse(rx.data, rx.length)) {
        CSReportError("Segmented payload failed to parse from %s", rx.sender.c_str());
        return false;
    }
    rx.type = rx.header.getType();
    // A segment inside a reassembled packet is refused, since there is no second round of
    // reassembly and Dispatch has no case for it.
    if (rx.type == LT_IP_SEGMENT) {
        CSReportDebug("Received Segmented packet from %s (!)", rx.sender.c_str());
        return false;
    }
    if (isRegistration(rx.type)) {
        // FindSender saw just the outer segment type and did not parse a registration, so it has
        // to be done here before OnDeviceRegister reads rx.reg.
        rx.reg.setType(rx.type);
        rx.regParsed = rx.reg.parse(rx.data, rx.length);
    }
    return true;
}

// Updates what is known of the sender before its packet is handled: address and port, time of the
// last packet, open transaction and the not-responding status. Disabled members go through this
// too, but rx.ignored is set for the handlers.
void CChannelListener::Bookkeeping(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    // Behind a NAT box of its own a member is seen at the box's address, not its own.
    const bool behindOwnNat = dev->m_pNatDevice != nullptr && dev->m_pNatDevice != serverNat(c);
    bool moved = false;
    if (!behindOwnNat && dev->m_u32IpAddress != rx.address) {
        dev->m_u32IpAddress = rx.address;
        moved = true;
    }
    // Compared with usedPort and not with the source port, so a member known behind a translated
    // port does not count as moved. A change of address and port together leads to one message.
    if (dev->m_u16Port != rx.usedPort) {
        dev->m_u16Port = rx.usedPort;
        moved = true;
    }
    if (moved) {
        auto message = Message(UpdateMsg::eUpdateRouterIP, dev);
        message->m_u32IpAddress = dev->m_u32IpAddress;
        message->m_u16Port = dev->m_u16Port;
        Post(std::move(message));
    }
    // From here on log lines show the member's name instead of its address and port.
    dev->GetName(rx.sender);
    dev->m_tLastReceive = CTime::GetCurrentTime();
    if (dev->IsDisabled()) {
        CSReportInfo("Packet received from disabled device %s", rx.sender.c_str());
        rx.ignored = true;
    }
    // The type alone is used at this point, as request ids are not parsed yet; OnResponse calls
    // again with the id of its packet.
    CloseTransaction(dev, rx.type, -1);
    if (dev->m_nStatusCode == CLtipDev::STATUS_NOT_RESPONDING) {
        dev->m_nStatusCode = 0;
        DoUIDevUpdate(dev);
    }
}

// Does nothing if the member has no transaction, if it is not a CDevTrans, or if this packet is
// not the answer awaited, so it can be called for every packet.
void CChannelListener::CloseTransaction(CLtipDev* dev, int type, int requestId)
{
    auto* trans = dynamic_cast<CDevTrans*>(dev->m_pTrans.get());
    if (trans == nullptr || !trans->IsAnsweredBy(type, requestId)) return;
    trans->End();
    dev->MarkTransaction(type, false);
}

// Compares what a router reports with what the channel wants it to have, and sends it a
// configuration where they differ. Members that are not accepted, diagnoses and a pending
// configuration check leave early. A router that names another server is left alone unless
// m_bOverwrite is set.
void CChannelListener::OnDeviceRegister(Received& rx, CLtipDev* dev)
{
    CLtipChannel* c = m_pChannel;
    if (rx.ignored || rx.justCreated) {
        OnUnacceptedRegister(rx, dev, rx.reg);
        return;
    }
    const bool registration = rx.type == LT_IP_DEV_REGISTER;
    if (registration) ++c->m_nRegistrations;
    CSReportDebug("Received %s (%d) from %s\n", registration ? "PKTTYPE_DEVREGISTER" : "PKTTYPE_DEVCONFIGURE", rx.type,
                  rx.sender.c_str());
    if (!rx.regParsed) {
        CSReportError("Failed to parse Device Configure packet from %s", rx.sender.c_str());
        return;
    }
    const LtIpDevRegister& reg = rx.reg;
    if (dev->m_nDiagState == eDiagDevConfigure) {
        DiagDevConfigure(dev, reg);
        return;
    }
    const uint32_t expectedServer = dev->GetConfigServerAddress();
    const uint32_t namedAddress = reg.getConfigServerAddress();
    const uint32_t namedPort = static_cast<uint32_t>(reg.getConfigServerPort());
    // A check that runs once: it compares the server the device names with the expected one,
    // clears its flag and returns. A packet used for it does not lead to a new configuration.
    if (dev->m_bCheckDevConfig != 0 && !dev->m_status.contains("out")) {
        const bool mismatch = namedAddress != expectedServer || namedPort != c->m_u16Port;
        if (mismatch) {
            dev->m_nStatusCode = CLtipDev::STATUS_FOREIGN_SERVER;
            CSReportError("%s MISMATCH Device CS IP address: %s, Channel IP address: %s", rx.sender.c_str(),
                          endpointText(namedAddress, static_cast<int>(namedPort)).c_str(),
                          endpointText(expectedServer, c->m_u16Port).c_str());
        }
        dev->m_bCheckDevConfig = 0;
        if (mismatch) DoUIDevUpdate(dev);
        return;
    }
    if (namedAddress != dev->m_u32CsAddress || namedPort != dev->m_u32CsPort) {
        if (kest::base::Logger::_logLevel > 1) CSReportDebug("Update CS(Device: %s)\n", rx.sender.c_str());
        // With m_bOverwrite set, the server the device ought to have is recorded, not the one it
        // named. As long as the device goes on naming another, the two differ and each packet
        // posts the server again.
        dev->m_u32CsAddress = dev->m_bOverwrite != 0 ? expectedServer : namedAddress;
        dev->m_u32CsPort = dev->m_bOverwrite != 0 ? c->m_u16Port : namedPort;
        CSReportDebug("Different configuration server found");
        PostReportedServer(dev);
    }
    // The device may name the channel's own address or the one GetConfigServerAddress gives for
    // it, but the port has to be the channel's in both cases.
    const bool foreign = !((namedAddress == c->m_u32IpAddress || namedAddress == expectedServer) &&
                           namedPort == c->m_u16Port);
    // Applies just while a verification waits for this packet. Types 1 to 4, set by
    // DecodeVndDevType, become verified and are announced for time synchronization; others become
    // eVrsVerifiedForeign, which keeps ReqDevInfo from being called below.
    if (dev->m_nVerifyState == eVrsWaitForConfigResponse) {
        if (foreign) {
            CSReportDebug("Foreign configuration server (Device: %s)\n", rx.sender.c_str());
            dev->m_nStatusCode = CLtipDev::STATUS_FOREIGN_SERVER;
        } else if (dev->m_nDeviceType >= 1 && dev->m_nDeviceType <= 4) {
            dev->m_nVerifyState = eVrsVerified;
            auto message = Message(UpdateMsg::eTimeSyncDevice, dev);
            message->m_uniqueId = dev->m_uniqueId;
            Post(std::move(message));
        } else {
            dev->m_nVerifyState = eVrsVerifiedForeign;
        }
    }
    CString what;
    what.LoadStringA(registration ? 305 : 306);
    const uint32_t packetDate = reg.dateTime();
    if (packetDate < dev->m_u32ConfigDateTime && dev->m_nDeviceMode == 1) {
        ++dev->m_nConfigStale;
        if (dev->m_nConfigStale < 3) {
            CSReportError("Received stale device %s packet from %s", what.c_str(), rx.sender.c_str());
        } else {
            CSReportError("Accepting stale device %s packet from %s", what.c_str(), rx.sender.c_str());
            dev->m_u32ConfigDateTime = packetDate;
        }
    }
    bool serverDiffers = false;
    const bool matches = CheckDevConfigure(dev, reg, serverDiffers);
    TakeUniqueId(dev, reg);
    // A device is skipped just when it names a foreign server, overwriting is off and the address
    // is not 0. An address of 0 names no server at all, so such a device is configured even with
    // overwriting off.
    if (!(foreign && dev->m_bOverwrite == 0 && namedAddress != 0)) {
        if (dev->m_u32ConfigDateTime == packetDate && matches && dev->m_bCheckDevConfig == 0) {
            CSReportDebug("Received Device %s from %s", what.c_str(), rx.sender.c_str());
            // Nothing differs here, so a device configuration needs no reply, while a registration
            // is still answered with one.
            if (registration) {
                CSReportDebug("Send device configuration (113) to %s", rx.sender.c_str());
                SendDevConfigure(dev, false);
            }
        } else {
            CSReportDebug("Received Device %s from %s, updating", what.c_str(), rx.sender.c_str());
            if (serverDiffers)
                CSReportDebug("Updating %s Config Server IP/Port to %s", rx.sender.c_str(),
                              endpointText(expectedServer, c->m_u16Port).c_str());
            if (packetDate > dev->m_u32ConfigDateTime) dev->m_nConfigStale = 0;
            if (dev->m_nDeviceMode == 1 || dev->m_u32ConfigDateTime == 0) dev->m_u32ConfigDateTime = packetDate;
            const int size = rx.header.getPacketSize();
            StorePacketCopy(static_cast<uint32_t>(size), dev->m_nRegistrationLength, dev->m_registration, rx.data, 0,
                            nullptr);
            const std::string name = reportedName(reg);
            // The device's own name is taken over just in these states; in others the name held
            // here is kept.
            if (!name.empty() && (dev->m_status.contains("normal") || dev->m_status.contains("disable") ||
                                  dev->m_status.contains("timeout")))
                TakeName(dev, name);
            CSReportDebug("Send device configuration (113) to %s", rx.sender.c_str());
            SendDevConfigure(dev, false);
            if (m_bCmdQueueClosed == 0) {
                CS_TRACE(0, "Call 'ReqChanRouting'(?)\n");
                // In mode 1 the routing is requested at once. For other modes a pending value is
                // set, which OnChannelRouting clears when the routing arrives.
                if (dev->m_nDeviceMode == 1)
                    ReqChanRouting(dev, dev);
                else
                    dev->m_nPendingRouting = 8;
            }
        }
        // The member takes its new server: give it a moment before more comes.
        if (serverDiffers) m_bPauseAfterPacket = true;
        if (dev->m_bVendorCapable != 0 && dev->m_bPerfUpdateNeeded != 0) {
            SendUpdatePerfsDev(dev, 1);
            // The flag stays set while the server still differs, so the update is sent again with
            // a later packet, after the device has taken over its new server.
            if (!serverDiffers) dev->m_bPerfUpdateNeeded = 0;
        }
        if (dev->m_nVendorMode == 0 || dev->m_bVersionQueryNeeded != 0) SendVndMode(dev, 1, false);
        // Further questions wait until the device names the right server.
        if (!serverDiffers && dev->m_nVerifyState != eVrsVerifiedForeign) ReqDevInfo(dev);
    }
    dev->m_bRegistered = 1;
    Post(Message(UpdateMsg::eCheckRouterConfig, dev));
    DoUIDevUpdate(dev);
}

// For members that are disabled or new: name and unique id are recorded and announced, but nothing
// is sent to the device. The server it names is recorded just when it is this channel's own
// address.
void CChannelListener::OnUnacceptedRegister(Received& rx, CLtipDev* dev, const LtIpDevRegister& reg)
{
    if (!rx.regParsed) return;
    const std::string name = reportedName(reg);
    if (!name.empty()) {
        CSReportDebug("New device name: %s, Configuration server: %08x (Device: %s)", name.c_str(),
                      reg.getConfigServerAddress(), rx.sender.c_str());
        TakeName(dev, name);
    }
    TakeUniqueId(dev, reg);
    if (reg.getConfigServerAddress() == m_pChannel->m_u32IpAddress) {
        dev->m_u32CsAddress = reg.getConfigServerAddress();
        dev->m_u32CsPort = static_cast<uint32_t>(reg.getConfigServerPort());
        PostReportedServer(dev);
    }
}

// An unchanged name returns at once, so repeated registrations do not post a message each time.
void CChannelListener::TakeName(CLtipDev* dev, const std::string& name)
{
    if (dev->m_strName == name.c_str()) return;
    dev->m_strName = name.c_str();
    auto message = Message(UpdateMsg::eUpdateRouterName, dev);
    message->m_strName = name;
    // Post takes the message over, so its fields have to be filled in before this line and not
    // used after it.
    Post(std::move(message));
}

void CChannelListener::TakeUniqueId(CLtipDev* dev, const LtIpDevRegister& reg)
{
    LtUniqueId id;
    // A registration without an id, or with an empty one, must not erase an id that is already
    // known.
    if (!reg.getUniqueId(id) || id.isEmpty() || id == dev->m_uniqueId) return;
    dev->m_uniqueId = id;
    auto message = Message(UpdateMsg::eUpdateRouterNid, dev);
    message->m_uniqueId = id;
    Post(std::move(message));
}

// The server is put into the message twice, in its server fields and in the general address and
// port fields, so the latter do not hold the device's own address here.
void CChannelListener::PostReportedServer(CLtipDev* dev)
{
    auto message = Message(UpdateMsg::eUpdateRouterCS, dev);
    message->m_u32CsAddress = dev->m_u32CsAddress;
    message->m_u32CsPort = dev->m_u32CsPort;
    message->m_u32IpAddress = dev->m_u32CsAddress;
    message->m_u16Port = static_cast<uint16_t>(dev->m_u32CsPort);
    Post(std::move(message));
}

// True when the device already has everything this channel would send it. serverDiffers is set in
// any case, because the caller needs to know whether the server was among the differences.
bool CChannelListener::CheckDevConfigure(CLtipDev* dev, const LtIpDevRegister& reg, bool& serverDiffers)
{
    CLtipChannel* c = m_pChannel;
    const NtpIpAddrsEx::ServerBlock ntp = dev->GetNtpInfo()->GetBlock();
    serverDiffers = reg.getConfigServerAddress() != dev->GetConfigServerAddress() ||
                    reg.getConfigServerPort() != c->m_u16Port;
    std::string name = dev->m_strName.str();
    // Outside mode 1 the reported name includes its terminator. It is compared untrimmed, so "abc"
    // has to become four characters here or the names would differ each time and lead to a new
    // configuration.
    if (dev->m_nDeviceMode != 1) name.push_back('\0');
    // The membership date is part of the comparison, so a change of members makes the devices'
    // configurations outdated. Just the low 16 bits of the timeout are compared: a setting of
    // 65546 matches a reported 10.
    return !serverDiffers && reg.getChanMembershipDateTime() == c->m_u32MembershipDateTime &&
           reg.getTimeServer1Address() == ntp.address1 && reg.getTimeServer1Port() == ntp.port1 &&
           reg.getTimeServer2Address() == ntp.address2 && reg.getTimeServer2Port() == ntp.port2 &&
           reg.getChannelTimeout() == static_cast<int>(c->m_nChannelTimeout & 0xFFFF) && reg.getName() == name;
}
