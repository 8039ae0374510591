// The stack's names as the driver writes them, unqualified through LonStack.h, one
// family a row: each value goes to its LonTalk bytes and back, each IP-852 packet to its
// wire bytes and back, and the operating-system layer keeps its promises.

#include "platform/lonstack/LonStack.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a default-constructed packet into a buffer of exactly size() bytes and parses it into a
// second one. Only the type and size are compared, so a field that comes back with another value
// goes unnoticed here.
template <typename Packet>
bool packetRoundTrip()
{
    Packet out;
    std::vector<byte> wire(static_cast<size_t>(out.size()));
    // A build that writes fewer bytes than size() announced counts as a failure, as does an error
    // return.
    if (out.build(wire.data(), static_cast<int>(wire.size())) != static_cast<int>(wire.size())) return false;
    Packet in;
    return in.parse(wire.data(), static_cast<int>(wire.size())) && in.getType() == out.getType() &&
           in.size() == out.size();
}

// Each row is a closure returning true when its family works. Rows share no objects apart from the
// constant id and pid arrays, so they can be added or reordered freely.
TEST(LonStackNames, EachFamilyTheDriverCallsIsThereUnqualified)
{
    const byte id[LtUniqueId::LENGTH] = {0x0A, 0, 0, 0, 0, 0x01};
    const byte pid[LtProgramId::LENGTH] = {0x90, 0, 1, 2, 3, 4, 5, 6};
    const struct {
        const char* family;
        std::function<bool()> works;
    } rows[] = {
        {"LtUniqueId: 6 bytes",
         [&] {
             byte back[LtUniqueId::LENGTH];
             LtUniqueId u(id);
             LtUniqueId v;
             // The && order matters: back is uninitialised until toLonTalk has filled it, so
             // fromLonTalk must run only after the length has been confirmed.
             return u.toLonTalk(back, sizeof(back)) == LtUniqueId::LENGTH && v.fromLonTalk(back, sizeof(back)) && u == v;
         }},
        {"LtProgramId: 8 bytes",
         [&] {
             byte back[LtProgramId::LENGTH];
             LtProgramId p(pid);
             LtProgramId q;
             return p.toLonTalk(back, sizeof(back)) == LtProgramId::LENGTH && q.fromLonTalk(back, sizeof(back)) && p == q;
         }},
        {"LtDomainConfiguration: the classic 15 bytes",
         [] {
             const byte domainId[] = {0x11};
             LtDomain domain;
             domain.setDomain(domainId, 1);
             // Subnet 3 and node 9 are the values looked for after the round trip; the one-byte
             // domain ID is written too but not compared.
             LtDomainConfiguration d(0, &domain, nullptr, 3, 9, 0);
             byte bytes[LtDomainConfiguration::STYLE0_SIZE];
             LtDomainConfiguration back(0);
             return d.toLonTalk(bytes, sizeof(bytes), 0) == LtDomainConfiguration::STYLE0_SIZE &&
                    back.fromLonTalk(bytes, sizeof(bytes), 0) && back.getSubnet() == 3 && back.getNode() == 9;
         }},
        {"LtAddressConfiguration: both forms",
         [] {
             LtAddressConfiguration a(1);
             a.setAddressType(1);
             a.setSubnet(2);
             a.setNode(7);
             // One buffer serves both passes of the loop, with the form 2 size as its length.
             byte bytes[LtAddressConfiguration::FORM2_SIZE];
             bool ok = true;
             for (int form : {1, 2}) {
                 LtAddressConfiguration back(1);
                 const int size = a.toLonTalk(bytes, sizeof(bytes), form);
                 // Reads back only the size bytes just written, and only if writing succeeded.
                 // Once ok is false, later passes still write but skip the reading.
                 ok = ok && size > 0 && back.fromLonTalk(bytes, size, form) && back.getAddressType() == 1 &&
                      back.getSubnet() == 2 && back.getNode() == 7;
             }
             return ok;
         }},
        {"LtNetworkVariableConfiguration: the classic entry",
         [] {
             LtNetworkVariableConfiguration c(0, LtNetworkVariableConfigurationBase::NV_KIND, 0);
             // 0x123 is 291, more than one byte can hold, so a selector cut to its low byte would
             // come back as 0x23 and fail the row.
             c.setSelector(0x123);
             byte bytes[8];
             LtNetworkVariableConfiguration back(0, LtNetworkVariableConfigurationBase::NV_KIND, 0);
             const int size = c.toLonTalk(bytes, sizeof(bytes), 1, 1, 0);
             // The classic form must take exactly 3 of the 8 bytes offered.
             return size == 3 && back.fromLonTalk(bytes, size, 1, 0) && back.getSelector() == 0x123;
         }},
        {"LtStatus",
         [] {
             LtStatus s;
             s.setNodeState(LtStatus::STATE_CONFIGURED);
             byte bytes[LtStatus::WIRE_SIZE];
             LtStatus back;
             return s.toLonTalk(bytes, sizeof(bytes)) == LtStatus::WIRE_SIZE && back.fromLonTalk(bytes, sizeof(bytes)) &&
                    back == s;
         }},
        {"LtReadOnlyData: the Neuron ID inside",
         [&] {
             LtReadOnlyData r;
             r.setUniqueId(LtUniqueId(id));
             byte bytes[LtReadOnlyData::SIZE];
             LtReadOnlyData back;
             LtUniqueId u;
             const bool ok = r.toLonTalk(bytes, sizeof(bytes)) == LtReadOnlyData::SIZE &&
                             back.fromLonTalk(bytes, sizeof(bytes));
             // Runs even if the round trip failed; the return statement looks at ok first, so u
             // then has no influence.
             back.getUniqueId(u);
             return ok && u == LtUniqueId(id);
         }},
        {"LtApdu and LtMsgOut: code and data",
         [] {
             LtMsgOut m;
             const byte data[] = {1, 2};
             m.setCode(0x51);
             // The length is checked before getData()[1] is read, so the index is known to lie
             // inside the data.
             return m.setData(data, 2) && m.getCode() == 0x51 && m.getDataLength() == 2 && m.getData()[1] == 2;
         }},
        {"LtOutgoingAddress: Neuron ID, subnet/node and broadcast forms",
         [&] {
             // One object is set three times, so each call must replace what the previous one left
             // behind.
             LtOutgoingAddress a;
             a.setUniqueId(0, 0, LtUniqueId(id), 512, 3);
             const int byId = a.getAddressType();
             a.setSubnetNode(0, 1, 5, 512, 3);
             const int bySubnet = a.getAddressType();
             a.setBroadcast(1, 0, 0, 256, 2);
             // Domain index 1 and 2 retries differ from the 0 and 3 set before, so a leftover
             // value would show. The broadcast type is compared with the Neuron ID type only, not
             // with the subnet/node type.
             return byId != bySubnet && a.getAddressType() != byId && a.getDomainIndex() == 1 && a.getRetries() == 2;
         }},
        {"LtMsgTag: the caller's index", [] { return LtMsgTag(-11).getIndex() == -11; }},
        {"IP-852 packets: built and parsed",
         [] {
             // A new packet class joins the check by being added here; it needs a default
             // constructor, size(), build(), parse() and getType().
             return packetRoundTrip<LtIpDevRegister>() && packetRoundTrip<LtIpChanMembers>() &&
                    packetRoundTrip<LtIpChanRouting>() && packetRoundTrip<LtIpRequest>() &&
                    packetRoundTrip<LtIpResponse>() && packetRoundTrip<LtIpTimeSynch>() &&
                    packetRoundTrip<LtIpPktStats>() && packetRoundTrip<LtIpVndVersion>() &&
                    packetRoundTrip<LtIpVndMode>() && packetRoundTrip<LtIpVndDeviceId>();
         }},
        {"LtMD5: a digest its check accepts, and one bit off it refuses",
         [] {
             const byte key[16] = {7};
             byte packet[24] = {0, 24, 1, 1};
             byte digest[LtMD5::DIGEST_LENGTH];
             LtMD5::digest(key, 16, packet, sizeof(packet), digest, 1);
             const bool good = LtMD5::checkDigest(key, 16, packet, sizeof(packet), digest, 1);
             // Flips the lowest bit of the first byte; the check must then refuse a digest it
             // accepted a moment ago, with key and packet unchanged.
             digest[0] ^= 1;
             return good && !LtMD5::checkDigest(key, 16, packet, sizeof(packet), digest, 1);
         }},
        {"binary semaphores: -1 on time-out, taken once given",
         [] {
             // Created empty, so the first take must fail. One give then allows exactly one take,
             // and the third attempt fails again. NO_WAIT keeps the row from blocking in any of
             // them.
             SEM_ID s = semBCreatez(SEM_Q_FIFO, SEM_EMPTY);
             const bool empty = semTake(s, NO_WAIT) == -1;
             semGive(s);
             const bool given = semTake(s, NO_WAIT) == 0;
             const bool once = semTake(s, NO_WAIT) == -1;
             // The outcomes are stored in locals first, so the semaphore is deleted whether or not
             // the row passes.
             semDelete(s);
             return empty && given && once;
         }},
        {"addresses: dotted text in host order", [] { return vxsAddrGetAddr("127.0.0.2") == 0x7F000002u; }},
        {"addresses: not one", [] { return vxsAddrGetAddr("127.0.0") == 0u; }},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the family text
    // names the row that broke.
    for (const auto& row : rows) EXPECT_TRUE(row.works()) << row.family;
}

} // namespace
