/*
 * Unit tests that pin down the byte layouts, limits and refusals of the LON value types, from
 * unique ids and domains to network variables. Most build a value or take literal wire bytes, pass
 * them through fromLonTalk or toLonTalk, and compare the fields or the hex text with fixed
 * expectations. Refused input shows as false from fromLonTalk and the setters, and as -1 from
 * toLonTalk. Each test creates its own objects, so the tests share no state and can run in any
 * order. ASSERT guards the steps whose result the following lines read, since it ends the test on
 * failure, while EXPECT lets it go on.
 */
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtApdu.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtReadOnlyData.h"
#include "platform/lonstack/values/LtRoutingMap.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtTimerCode.h"
#include "platform/lonstack/values/LtUniqueId.h"
#include "platform/lonstack/values/LtXcvrId.h"
#include "platform/lonstack/values/NodeDef.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace lonstack;
using lonstack_test::hex;
using lonstack_test::toHex;

namespace {

TEST(LtUniqueIdTest, setTakesTheLow48BitsHighByteFirst)
{
    LtUniqueId id;
    EXPECT_TRUE(id.isEmpty());
    EXPECT_EQ(id, LtUniqueId::m_emptyId);
    // The top 16 bits, FFFF, must be dropped: only 01 to 06 fit in the six bytes.
    id.set(0xFFFF010203040506ull);
    EXPECT_EQ(toHex(id.getData(), 6), "01 02 03 04 05 06");
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(id.getLength(), 6);
    const byte raw[6] = {1, 2, 3, 4, 5, 7};
    // The two ids differ only in the last byte, 6 against 7, so the order has to reach the final
    // byte. Checking both directions shows that the comparison is strict.
    EXPECT_TRUE(id < LtUniqueId(raw));
    EXPECT_FALSE(LtUniqueId(raw) < id);
}

TEST(LtDomainTest, zeroLengthDomainDiffersFromTheDefault)
{
    LtDomain empty;
    LtDomain zero;
    // A domain of length 0 is a real domain, so inUse() and not getLength() tells it from a
    // default object.
    zero.setZeroLength();
    EXPECT_FALSE(empty.inUse());
    EXPECT_TRUE(zero.inUse());
    EXPECT_EQ(zero.getLength(), 0);
    EXPECT_NE(zero, empty);
    const byte id[7] = {1, 2, 3, 4, 5, 6, 7};
    LtDomain d;
    // Seven bytes exceed the longest domain id of six. The refused call must leave the object not
    // in use.
    EXPECT_FALSE(d.setDomain(id, 7));
    EXPECT_FALSE(d.inUse());
    EXPECT_TRUE(d.setDomain(id, 6));
    byte out[6] = {};
    int length = 0;
    d.get(out, length);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(toHex(out, 6), "01 02 03 04 05 06");
}

TEST(LtDomainConfigurationTest, classicEntryRoundTripsAndKeepsItsMeaning)
{
    LtDomain d;
    const byte id[3] = {0x11, 0x22, 0x33};
    d.setDomain(id, 3);
    const LtDomainConfiguration written(0, &d, nullptr, 4, 5, 1);
    byte wire[LtDomainConfiguration::STYLE0_SIZE];
    // A classic entry takes 15 bytes: six of domain id, then subnet, node and length bytes at
    // offsets 6, 7 and 8, and six more. One byte less is refused in both directions, as the last
    // two checks show.
    ASSERT_EQ(written.toLonTalk(wire, sizeof(wire)), 15);
    LtDomainConfiguration read(0);
    ASSERT_TRUE(read.fromLonTalk(wire, 15));
    EXPECT_TRUE(read.equals(written, false));
    EXPECT_EQ(read.getDomain(), d);
    EXPECT_EQ(read.getSubnet(), 4);
    EXPECT_EQ(read.getNode(), 5);
    EXPECT_FALSE(read.isUnassigned());
    EXPECT_FALSE(read.fromLonTalk(wire, 14));
    EXPECT_EQ(written.toLonTalk(wire, 14), -1);
}

TEST(LtDomainConfigurationTest, notInUseZeroLengthAndUnassignedReadBack)
{
    byte wire[15];
    // The default domain: written with the not-in-use bit of the length byte.
    ASSERT_EQ(LtDomainConfiguration(0).toLonTalk(wire, 15), 15);
    // Only bit 7 is set, so an entry not in use differs from a zero-length domain, whose length is
    // also 0.
    EXPECT_EQ(wire[8], 0x80);
    LtDomainConfiguration read(0);
    ASSERT_TRUE(read.fromLonTalk(wire, 15));
    EXPECT_FALSE(read.getDomain().inUse());
    EXPECT_TRUE(read.isUnassigned());

    // Entries that read back assigned, whatever their node number; and the
    // forms of an entry not in use, which read back unassigned.
    LtDomain zero;
    zero.setZeroLength();
    LtDomain eleven;
    const byte id[1] = {0x11};
    eleven.setDomain(id, 1);
    struct Case {
        const char* name;
        std::vector<byte> wire;
        bool inUse;
        int node;
    };
    // The zero-length domain with subnet 1 and node 127 could be mistaken for an unassigned entry.
    // It must read back as in use.
    std::vector<byte> zeroEntry(15);
    ASSERT_EQ(LtDomainConfiguration(1, &zero, nullptr, 1, 127, 0).toLonTalk(zeroEntry.data(), 15), 15);
    std::vector<byte> node127(15);
    ASSERT_EQ(LtDomainConfiguration(0, &eleven, nullptr, 4, 127, 0).toLonTalk(node127.data(), 15), 15);
    // The node byte carries bit 7 on top of the seven-bit node number: 127 gives 7F + 80 = FF, and
    // node 5 gives 85.
    EXPECT_EQ(node127[7], 0xFF) << "node 127 of a normal entry is the byte FF";
    // The byte at offset 8 decides inUse: 01 is a one-byte domain, while 81 has the not-in-use bit
    // and 07 and 02 are not valid domain lengths. The node is still decoded for entries not in
    // use, so 85 reads as 5 in those rows.
    const Case cases[] = {
        {"the zero-length entry 1/127", zeroEntry, true, 127},
        {"node 127", node127, true, 127},
        {"node 127, read from the wire", hex("11 00 00 00 00 00 04 FF 01 00 00 00 00 00 00"), true, 127},
        {"bit 7 of the length", hex("11 00 00 00 00 00 04 85 81 00 00 00 00 00 00"), false, 5},
        {"the length 7 of earlier files", hex("11 00 00 00 00 00 04 85 07 00 00 00 00 00 00"), false, 5},
        {"a length of no domain", hex("11 00 00 00 00 00 04 85 02 00 00 00 00 00 00"), false, 5},
    };
    for (const Case& c : cases) {
        LtDomainConfiguration entry(0);
        ASSERT_TRUE(entry.fromLonTalk(c.wire.data(), 15)) << c.name;
        EXPECT_EQ(entry.getDomain().inUse(), c.inUse) << c.name;
        EXPECT_EQ(entry.isUnassigned(), !c.inUse) << c.name;
        EXPECT_EQ(entry.getNode(), c.node) << c.name;
    }
    ASSERT_TRUE(read.fromLonTalk(zeroEntry.data(), 15));
    EXPECT_TRUE(read.getDomain().isZeroLength());
}

TEST(LtDomainConfigurationTest, equalsComparesTheKeyUnlessIgnored)
{
    LtDomain d;
    d.setZeroLength();
    byte key[12] = {};
    // Only the last of the twelve key bytes is set, so the comparison has to cover the whole key.
    // The flags differ too, 0 against 5, yet the entries are equal once the key is ignored.
    key[11] = 9;
    const LtDomainConfiguration a(0, &d, nullptr, 1, 2, 0);
    const LtDomainConfiguration b(0, &d, key, 1, 2, 5);
    EXPECT_FALSE(a.equals(b, false));
    EXPECT_TRUE(a.equals(b, true));
    EXPECT_EQ(b.getFlag(), 5);
}

TEST(LtTimerCodeTest, codesFollowTheTables)
{
    // Encoding rounds up to the next time in the table: 16 ms is transmit code 0, but 17 ms
    // already needs code 1, which is 24 ms. Receive times start at 128 ms, so 512 ms is code 10
    // for transmit and 4 for receive. Times outside the table are held at its ends, so 16 ms gives
    // receive code 0 and 16384 ms gives transmit code 15.
    const struct {
        int ms, tx, rcv;
    } cases[] = {{16, 0, 0}, {17, 1, 0}, {24, 1, 0}, {64, 4, 0}, {128, 6, 0}, {129, 7, 1}, {512, 10, 4},
                 {2048, 14, 8}, {2049, 15, 9}, {16384, 15, 14}, {16385, 15, 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(LtTimerCode::encodeTx(c.ms), c.tx) << c.ms;
        EXPECT_EQ(LtTimerCode::encodeRcv(c.ms), c.rcv) << c.ms;
    }
    EXPECT_EQ(LtTimerCode::decodeTx(1), 24);
    EXPECT_EQ(LtTimerCode::decodeTx(15), 3072);
    EXPECT_EQ(LtTimerCode::decodeRcv(9), 3072);
    EXPECT_EQ(LtTimerCode::decodeRcv(15), 24576);
    // An exact table time must return its own code and not be rounded up to the next one.
    for (int code = 0; code < 15; ++code) EXPECT_EQ(LtTimerCode::encodeTx(LtTimerCode::decodeTx(code)), code);
}

TEST(LtAddressConfigurationTest, readBackClassifiesEveryKind)
{
    // Bit 7 of the first byte marks a group, even with a size of 0 as in 80. Without it, 1 is
    // subnet/node and 2 or 3 broadcast; 41 shows that bit 6 does not change the type. A first byte
    // of 0 is turnaround or unbound, depending on the bytes after it.
    const struct {
        const char* bytes;
        int type;
    } cases[] = {
        {"01 09 43 04 03", LT_ADDRESS_SUBNET_NODE}, {"81 09 43 04 03", LT_ADDRESS_GROUP},
        {"80 00 A3 9A 05", LT_ADDRESS_GROUP},       {"03 00 A3 0A 00", LT_ADDRESS_BROADCAST},
        {"00 01 A3 0A 00", LT_ADDRESS_TURNAROUND},  {"00 00 00 00 00", LT_ADDRESS_UNBOUND},
        {"41 05 00 00 02", LT_ADDRESS_SUBNET_NODE}, {"02 00 00 00 00", LT_ADDRESS_BROADCAST},
    };
    for (const auto& c : cases) {
        const std::vector<byte> wire = hex(c.bytes);
        LtAddressConfiguration a(4);
        ASSERT_TRUE(a.fromLonTalk(wire.data(), 5)) << c.bytes;
        EXPECT_EQ(a.getAddressType(), c.type) << c.bytes;
        // The index is not part of the entry, so the read must keep the one given to the
        // constructor.
        EXPECT_EQ(a.getIndex(), 4);
    }
}

TEST(LtAddressConfigurationTest, timersAndFieldsComeBackFromTheEntry)
{
    LtAddressConfiguration a;
    // 82 is the group bit plus size 2, and 83 is domain index 1 in bit 7 plus member 3. A3 holds
    // repeat timer code 10 (512 ms) and retry 3; 9A holds receive code 9 (3072 ms) and transmit
    // code 10 (512 ms). The last byte is the group, 5.
    const std::vector<byte> group = hex("82 83 A3 9A 05");
    ASSERT_TRUE(a.fromLonTalk(group.data(), 5));
    EXPECT_EQ(a.getGroupSize(), 2);
    EXPECT_EQ(a.getDomainIndex(), 1);
    EXPECT_EQ(a.getMember(), 3);
    EXPECT_EQ(a.getRptTimer(), 512);
    EXPECT_EQ(a.getRetry(), 3);
    EXPECT_EQ(a.getRcvTimer(), 3072);
    EXPECT_EQ(a.getTxTimer(), 512);
    EXPECT_EQ(a.getGroup(), 5);
    byte out[5];
    ASSERT_EQ(a.toLonTalk(out, 5), 5);
    EXPECT_EQ(toHex(out, 5), "82 83 A3 9A 05");
}

TEST(LtAddressConfigurationTest, entriesWithoutATableFormOrWithOversizedFieldsAreRefused)
{
    byte out[10];
    // These address types cannot be stored in the address table, and 77 is no known type. Both
    // table forms have to refuse them.
    for (int type : {int(LT_ADDRESS_UNIQUE_ID), int(LT_ADDRESS_GROUP_ACK), int(LT_ADDRESS_LOCAL), 77}) {
        LtAddressConfiguration a;
        a.setAddressType(type);
        EXPECT_EQ(a.toLonTalk(out, 10, 1), -1) << type;
        EXPECT_EQ(a.toLonTalk(out, 10, 2), -1) << type;
    }
    LtAddressConfiguration node;
    node.setAddressType(LT_ADDRESS_SUBNET_NODE);
    // The node field has seven bits, so 128 would spill into bit 7. The retry count has four, so
    // 16 is the first value refused. Each bad field is put right before the next is tried, so that
    // every refusal has a single cause.
    node.setNode(128);
    EXPECT_EQ(node.toLonTalk(out, 10), -1);
    node.setNode(1);
    node.setRetry(16);
    EXPECT_EQ(node.toLonTalk(out, 10), -1);
    node.setRetry(15);
    // All fields are valid from here on, so these refusals come from the short buffer and from the
    // unknown form 3.
    EXPECT_EQ(node.toLonTalk(out, 4), -1);
    EXPECT_EQ(node.toLonTalk(out, 5, 3), -1);
    LtAddressConfiguration read;
    EXPECT_FALSE(read.fromLonTalk(out, 4));
    EXPECT_FALSE(read.fromLonTalk(out, 9, 2));
    // The unbound default is all zero.
    EXPECT_EQ(LtAddressConfiguration(3).toLonTalk(out, 5), 5);
    EXPECT_EQ(toHex(out, 5), "00 00 00 00 00");
}

TEST(LtNetworkVariableConfigurationTest, entryReadsBackWithItsAddressIndex)
{
    // D2 is priority (bit 7), output (bit 6) and the upper six selector bits 12, which with 34
    // give 1234. 55 is 0101 0101: service type 2 in bits 5 and 6, authentication in bit 4 and
    // address index 5 in the low four bits.
    const std::vector<byte> wire = hex("D2 34 55");
    LtNetworkVariableConfiguration nv;
    ASSERT_TRUE(nv.fromLonTalk(wire.data(), 3, 1, 0));
    EXPECT_TRUE(nv.getPriority());
    EXPECT_TRUE(nv.getOutput());
    EXPECT_EQ(nv.getSelector(), 0x1234);
    EXPECT_EQ(nv.getServiceType(), 2);
    EXPECT_TRUE(nv.getAuthenticated());
    EXPECT_EQ(nv.getAddressTableIndex(), 5);
    EXPECT_FALSE(nv.isAlias());
    EXPECT_TRUE(nv.inUse());
    const std::vector<byte> none = hex("00 00 0F");
    ASSERT_TRUE(nv.fromLonTalk(none.data(), 3, 1, 0));
    // The low four bits set to F mean no address, reported as 0xFFFF. That is why 15 cannot be
    // written as an index.
    EXPECT_EQ(nv.getAddressTableIndex(), 0xFFFF);
    EXPECT_FALSE(nv.fromLonTalk(none.data(), 2, 1, 0));
}

TEST(LtNetworkVariableConfigurationTest, aliasesAndTheirLimits)
{
    LtNetworkVariableConfiguration unused(12, 2, 0);
    EXPECT_TRUE(unused.isAlias());
    EXPECT_FALSE(unused.inUse());
    // An unused entry gets a selector counted down from the top of the range, here 0x3FFF - 12 =
    // 0x3FF3, which lies in the unbound part.
    EXPECT_EQ(unused.getSelector(), 0x3FFF - 12);
    EXPECT_FALSE(unused.isBound());

    // A wide primary that is cut short is refused.
    const std::vector<byte> cut = hex("01 02 23 FF 01");
    LtNetworkVariableConfiguration nv;
    EXPECT_FALSE(nv.fromLonTalk(cut.data(), static_cast<int>(cut.size()), 1, 0));
    // The fourth byte FF says that a two-byte primary follows, and FFFF there marks the alias as
    // not in use.
    const std::vector<byte> unusedWire = hex("01 02 23 FF FF FF");
    ASSERT_TRUE(nv.fromLonTalk(unusedWire.data(), 6, 1, 0));
    EXPECT_TRUE(nv.isAlias());
    EXPECT_FALSE(nv.inUse());

    byte out[10];
    LtNetworkVariableConfiguration entry;
    entry.init(1);
    entry.setAddressTableIndex(15);
    EXPECT_EQ(entry.toLonTalk(out, 10, 1, 1, 0), -1);
    // 14 is the highest index the four bits can carry besides the value for no address. With it in
    // place, the next refusal is due to service type 3 alone, although 3 would fit in its two
    // bits.
    entry.setAddressTableIndex(14);
    entry.setServiceType(3);
    EXPECT_EQ(entry.toLonTalk(out, 10, 1, 1, 0), -1);
    entry.setServiceType(0);
    EXPECT_EQ(entry.toLonTalk(out, 10, 1, 1, 0), 3);
    EXPECT_EQ(entry.toLonTalk(out, 10, 1, 2, 0), 6);
    EXPECT_EQ(entry.toLonTalk(out, 10, 2, 1, 0), -1);
    // 0x2FFF is the last bound selector and 0x3000 the first unbound one.
    entry.setSelector(0x2FFF);
    EXPECT_TRUE(entry.isBound());
    entry.setSelector(0x3000);
    EXPECT_FALSE(entry.isBound());
}

TEST(LtStatusTest, readsTheQueryStatusAnswerAndRefusesShortOnes)
{
    // Five 16-bit counters, high byte first, are followed by five single bytes: 14 is reset cause
    // 20, 0C state 12, 13 version 19, 00 the error log and 24 model 36.
    const std::vector<byte> wire = hex("00 01 00 02 00 03 00 04 00 05 14 0C 13 00 24");
    LtStatus s;
    EXPECT_FALSE(s.fromLonTalk(wire.data(), 14));
    // A refused read must not leave some fields filled in.
    EXPECT_EQ(s, LtStatus());
    ASSERT_TRUE(s.fromLonTalk(wire.data(), 15));
    EXPECT_EQ(s.getTransmitErrors(), 1);
    EXPECT_EQ(s.getTransmitTimeouts(), 2);
    EXPECT_EQ(s.getReceiveTransactionFulls(), 3);
    EXPECT_EQ(s.getLostMessages(), 4);
    EXPECT_EQ(s.getMissedMessages(), 5);
    EXPECT_EQ(s.getResetCause(), 20);
    EXPECT_EQ(s.getNodeState(), 12);
    EXPECT_EQ(s.getVersionNumber(), 19);
    EXPECT_EQ(s.getErrorLog(), 0);
    EXPECT_EQ(s.getModelNumber(), 36);
    byte out[15];
    ASSERT_EQ(s.toLonTalk(out, 15), 15);
    EXPECT_EQ(toHex(out, 15), toHex(wire));
    // The counter is wider in memory than on the wire. 70000 must be held at 65535, as cutting it
    // to 16 bits would give 4464.
    s.setTransmitErrors(70000);
    ASSERT_EQ(s.toLonTalk(out, 15), 15);
    EXPECT_EQ(toHex(out, 2), "FF FF");
}

TEST(LtReadOnlyDataTest, offsetsTheCallersRead)
{
    // Every byte the test does not set stays zero, and the marked ranges use distinct values, so a
    // wrong offset shows up in the result. The unique id is at 0, the model number at 6, the
    // protect bit is bit 7 of byte 10, the program id is at 13 and the buffer codes start at 24.
    std::vector<byte> image(41, 0);
    for (int i = 0; i < 6; ++i) image[static_cast<size_t>(i)] = static_cast<byte>(0xA0 + i);
    image[6] = 37;
    image[10] = 0x80;
    for (int i = 0; i < 8; ++i) image[static_cast<size_t>(13 + i)] = static_cast<byte>(0x90 + i);
    image[24] = 0x0B;
    LtReadOnlyData ro;
    EXPECT_FALSE(ro.fromLonTalk(image.data(), 40));
    ASSERT_TRUE(ro.fromLonTalk(image.data(), 41));
    LtUniqueId id;
    ro.getUniqueId(id);
    EXPECT_EQ(toHex(id.getData(), 6), "A0 A1 A2 A3 A4 A5");
    LtProgramId pid;
    ro.getProgramId(pid);
    EXPECT_EQ(toHex(pid.getData(), 8), "90 91 92 93 94 95 96 97");
    EXPECT_EQ(ro.getModelNumber(), 37);
    EXPECT_TRUE(ro.getReadWriteProtect());
    byte codes[5];
    ro.getBufferCodes(codes);
    EXPECT_EQ(codes[0], 0x0B);
}

TEST(LtXcvrIdTest, tableCoversTheIdsTheDriverUsesWithUniqueNames)
{
    EXPECT_STREQ(LtXcvrId::getXcvrName(200), "<not defined>");
    EXPECT_EQ(LtXcvrId::getXcvrIdData(200), nullptr);
    EXPECT_EQ(LtXcvrId::getXcvrIdData(-1), nullptr);
    std::set<std::string> names;
    for (int id : {0, 1, 3, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 30, 133, 146, 154, 207,
                   222, 223}) {
        const LtXcvrIdData* data = LtXcvrId::getXcvrIdData(id);
        ASSERT_NE(data, nullptr) << id;
        EXPECT_EQ(data->id, id);
        EXPECT_STREQ(LtXcvrId::getXcvrName(id), data->name);
    }
    // Gaps in the table are allowed, but each entry present needs its own name without
    // underscores. insert() reports false in second when the name was already seen.
    for (int id = 0; id <= LtXcvrId::MAX_ID; ++id) {
        const LtXcvrIdData* data = LtXcvrId::getXcvrIdData(id);
        if (data == nullptr) continue;
        EXPECT_EQ(std::string(data->name).find('_'), std::string::npos) << data->name;
        EXPECT_TRUE(names.insert(data->name).second) << "duplicate " << data->name;
    }
    LtCommParams p16, p17, none;
    EXPECT_TRUE(LtXcvrId::getCommParams(16, p16));
    EXPECT_TRUE(LtXcvrId::getCommParams(17, p17));
    EXPECT_NE(p16, p17);
    EXPECT_FALSE(LtXcvrId::getCommParams(200, none));
}

TEST(LtRoutingMapTest, bitNIsBitNMod8OfByteNDiv8)
{
    LtRoutingMap map;
    map.setSubnet(10, true);
    map.setGroup(255, true);
    // Subnet 10 is byte 10 / 8 = 1, bit 10 % 8 = 2, hence 04. Group 255 is the last bit of the
    // last byte, 31. A subnet of 256 lies beyond the map and reads as absent.
    EXPECT_EQ(map.getSubnets()[1], 0x04);
    EXPECT_EQ(map.getGroups()[31], 0x80);
    EXPECT_TRUE(map.hasSubnet(10));
    EXPECT_FALSE(map.hasSubnet(11));
    EXPECT_FALSE(map.hasSubnet(256));
    map.setSubnet(10, false);
    EXPECT_EQ(map.getSubnets()[1], 0);
}

TEST(LtApduTest, dataIsLimitedTo228Bytes)
{
    std::vector<byte> data(229, 0x5A);
    LtApdu apdu;
    // The code is one byte on the wire, so 0x151 keeps only its low byte, 51.
    apdu.setCode(0x151);
    EXPECT_EQ(apdu.getCode(), 0x51);
    EXPECT_TRUE(apdu.setData(data.data(), 228));
    EXPECT_FALSE(apdu.setData(data.data(), 229));
    // The refused 229 bytes must not disturb the data already stored. On the wire the code byte
    // comes on top, which makes 1 + 228 = 229.
    EXPECT_EQ(apdu.getDataLength(), 228);
    byte wire[230];
    EXPECT_EQ(apdu.toLonTalk(wire, 230), 229);
    LtApdu back;
    EXPECT_TRUE(back.fromLonTalk(wire, 229));
    EXPECT_EQ(back.getDataLength(), 228);
    // An empty message has no code byte and is refused. The data read before it remains, and
    // getData copies no more than the caller's buffer holds.
    EXPECT_FALSE(back.fromLonTalk(wire, 0));
    byte small[3];
    EXPECT_EQ(back.getData(small, 3), 3);
}

TEST(LtNetworkVariableTest, boundOnlyWithABoundSelectorAndAnAddress)
{
    LtNetworkVariable nv(0, 2, 105, 0, false, 0x20, "nviTemp", nullptr, 0, 0);
    EXPECT_FALSE(nv.isBound(0, 3));
    // This is a copy, so each change takes effect only after setConfig. The selector alone does
    // not bind the variable; an address index is needed as well.
    LtNetworkVariableConfiguration config = nv.getConfig();
    config.setSelector(0x0102);
    nv.setConfig(config);
    EXPECT_FALSE(nv.isBound(0, 3));
    config.setAddressTableIndex(1);
    nv.setConfig(config);
    EXPECT_TRUE(nv.isBound(0, 3));

    const byte value[2] = {0x0A, 0x28};
    EXPECT_TRUE(nv.setNvData(value, 2));
    EXPECT_EQ(toHex(nv.getNvData(), 2), "0A 28");
    // Two bytes at offset 1 would end at 3, past the length of 2. This variable also refuses a
    // change of length, unlike the changeable one below, which accepts up to 228.
    EXPECT_FALSE(nv.setNvData(value, 2, 1));
    EXPECT_FALSE(nv.setCurLength(1));
    LtNetworkVariable changeable(0, 4, 0, 2, true, 0x200080, "nvoAny", "?", 0, 0);
    EXPECT_TRUE(changeable.setCurLength(228));
    EXPECT_FALSE(changeable.setCurLength(229));
    EXPECT_TRUE(changeable.setNvData(value, 2, 1));
}

} // namespace
