/*
 * Checks LtFrameCodec in both directions. Frames that base fills and cases varies are encoded,
 * decoded again and compared by expectSame, which looks only at the fields the frame's format
 * carries. The prefix test walks the same list, so a case added there widens both tests. The other
 * two tests feed decode with raw bytes it must refuse with false, and encode with spoiled frames
 * it must refuse with -1.
 */
#include "platform/lonstack/wire/LtFrame.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lonstack;
using lonstack_test::exactCopy;
using lonstack_test::hex;
using lonstack_test::toHex;

namespace {

// A frame refers to its APDU, authentication bytes and reminder list by pointer. These arrays have
// static storage, so the frames can be returned and copied by value without a pointer going stale.
const byte kApdu[] = {0x51, 0x01, 0x02};
const byte kAuth[] = {1, 2, 3, 4, 5, 6, 7, 8};
const byte kReminder[] = {0x0F, 0xF0};

// Fills the fields of every address format at once, so that a caller picks a format without
// setting anything else. The APDU is set as well, even where the PDU type later chosen carries
// none; expectSame then requires that decoding yields no APDU.
LtFrame base(int pduFormat, int addressFormat)
{
    LtFrame f;
    f.pduFormat = pduFormat;
    f.addressFormat = addressFormat;
    f.sourceSubnet = 2;
    f.sourceNode = 9;
    f.destinationSubnet = 3;
    f.destinationNode = 4;
    f.group = 7;
    for (int i = 0; i < 6; ++i) f.uniqueId[i] = static_cast<byte>(0x10 + i);
    f.domain[0] = 0xAB;
    f.domainLength = 1;
    f.apdu = kApdu;
    f.apduLength = sizeof(kApdu);
    return f;
}

struct Case {
    const char* name;
    LtFrame frame;
};

// Each loop varies one PDU format and sets numeric fields to the top of their range where it can:
// tid 15 is the last value encode takes, since 16 is refused further down.
std::vector<Case> cases()
{
    std::vector<Case> c;
    for (int address : {0, 1, 2, 3}) c.push_back({"apdu", base(LT_PDU_APDU, address)});
    for (int type : {LT_TPDU_ACKD, LT_TPDU_UNACKD_RPT, LT_TPDU_ACK, LT_TPDU_REMINDER, LT_TPDU_REM_MSG}) {
        LtFrame f = base(LT_PDU_TPDU, LT_FRAME_GROUP);
        f.pduType = type;
        f.tid = 5;
        f.authenticated = type == LT_TPDU_ACKD;
        f.reminderList = kReminder;
        // Set for all five types although only the two reminder types carry a list; the others
        // must encode as if it were absent.
        f.reminderLength = 2;
        c.push_back({"tpdu", f});
    }
    for (int type : {LT_SPDU_REQUEST, LT_SPDU_RESPONSE, LT_SPDU_REMINDER, LT_SPDU_REM_MSG}) {
        LtFrame f = base(LT_PDU_SPDU, LT_FRAME_UNIQUE_ID);
        f.pduType = type;
        f.tid = 15;
        f.priority = true;
        f.deltaBacklog = 63;
        f.reminderList = kReminder;
        f.reminderLength = 1;
        c.push_back({"spdu", f});
    }
    for (int type : {LT_AUTH_CHALLENGE, LT_AUTH_REPLY}) {
        LtFrame f = base(LT_PDU_AUTH, LT_FRAME_SUBNET_NODE);
        f.pduType = type;
        f.authFormat = 1;
        f.tid = 3;
        f.authData = kAuth;
        c.push_back({"auth", f});
    }
    // A group response travels in a subnet/node frame and adds the group and the member to it. The
    // group is the 7 from base.
    LtFrame groupAck = base(LT_PDU_TPDU, LT_FRAME_SUBNET_NODE);
    groupAck.groupResponse = true;
    groupAck.member = 63;
    groupAck.pduType = LT_TPDU_ACK;
    c.push_back({"group ack", groupAck});
    // With the one-byte domain of base these lengths give 0, 1, 3 and 6; a length of 2 is refused
    // by encode. Distinct bytes from 0xC0 upward would show a shifted or shortened copy.
    for (int length : {0, 3, 6}) {
        LtFrame f = base(LT_PDU_APDU, LT_FRAME_BROADCAST);
        f.domainLength = length;
        for (int i = 0; i < length; ++i) f.domain[i] = static_cast<byte>(0xC0 + i);
        c.push_back({"domain", f});
    }
    return c;
}

// Compares by what a is, never by what b claims to be. A failed ASSERT leaves only this function,
// so the caller's loop goes on with the next case.
void expectSame(const LtFrame& a, const LtFrame& b, const char* name)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(a.priority, b.priority);
    EXPECT_EQ(a.deltaBacklog, b.deltaBacklog);
    EXPECT_EQ(a.pduFormat, b.pduFormat);
    EXPECT_EQ(a.addressFormat, b.addressFormat);
    EXPECT_EQ(a.sourceSubnet, b.sourceSubnet);
    EXPECT_EQ(a.sourceNode, b.sourceNode);
    EXPECT_EQ(a.groupResponse, b.groupResponse);
    EXPECT_EQ(toHex(a.domain, static_cast<size_t>(a.domainLength)), toHex(b.domain, static_cast<size_t>(b.domainLength)));
    switch (a.addressFormat) {
    case LT_FRAME_BROADCAST: EXPECT_EQ(a.destinationSubnet, b.destinationSubnet); break;
    case LT_FRAME_GROUP: EXPECT_EQ(a.group, b.group); break;
    case LT_FRAME_SUBNET_NODE:
        EXPECT_EQ(a.destinationSubnet, b.destinationSubnet);
        EXPECT_EQ(a.destinationNode, b.destinationNode);
        // Without a group response a subnet/node frame has no place for group and member, so b
        // need not match the values that base left in a.
        if (a.groupResponse) {
            EXPECT_EQ(a.group, b.group);
            EXPECT_EQ(a.member, b.member);
        }
        break;
    default: EXPECT_EQ(toHex(a.uniqueId, 6), toHex(b.uniqueId, 6));
    }
    if (a.pduFormat != LT_PDU_APDU) {
        EXPECT_EQ(a.pduType, b.pduType);
        EXPECT_EQ(a.tid, b.tid);
    }
    if (a.pduFormat == LT_PDU_AUTH) {
        EXPECT_EQ(a.authFormat, b.authFormat);
        // Must come before toHex, which would otherwise read eight bytes through a null pointer.
        ASSERT_NE(b.authData, nullptr);
        EXPECT_EQ(toHex(b.authData, 8), toHex(kAuth, 8));
        // Authentication PDUs end here because the type numbers tested below mean something else
        // for them, and they carry neither APDU nor reminder list.
        return;
    }
    if (a.pduFormat == LT_PDU_TPDU || a.pduFormat == LT_PDU_SPDU) {
        EXPECT_EQ(a.authenticated, b.authenticated);
    }
    // Types 4 and 5 are the two reminder types, with the same numbers in TPDUs and SPDUs.
    const bool reminder = a.pduFormat != LT_PDU_APDU && (a.pduType == 4 || a.pduType == 5);
    if (reminder) {
        ASSERT_EQ(b.reminderLength, a.reminderLength);
        EXPECT_EQ(toHex(b.reminderList, static_cast<size_t>(b.reminderLength)),
                  toHex(a.reminderList, static_cast<size_t>(a.reminderLength)));
    }
    // Type 5 has both a reminder list and an APDU, type 4 the list alone. Type 1 counts only in a
    // TPDU and type 2 only in an SPDU: a TPDU of type 2 is an acknowledgement and ends without an
    // APDU.
    const bool apdu = a.pduFormat == LT_PDU_APDU || a.pduType == 0 || a.pduType == 5 ||
                      (a.pduFormat == LT_PDU_TPDU && a.pduType == 1) || (a.pduFormat == LT_PDU_SPDU && a.pduType == 2);
    if (apdu) {
        ASSERT_EQ(b.apduLength, a.apduLength);
        EXPECT_EQ(toHex(b.apdu, static_cast<size_t>(b.apduLength)), toHex(a.apdu, static_cast<size_t>(a.apduLength)));
    } else {
        EXPECT_EQ(b.apdu, nullptr);
    }
}

TEST(LtFrameTest, everyFormAndPduTypeRoundTrips)
{
    for (const Case& c : cases()) {
        byte wire[LtFrame::MAX_SIZE];
        const int n = LtFrameCodec::encode(c.frame, wire, sizeof(wire));
        ASSERT_GT(n, 0) << c.name;
        // The copy is made for just n bytes, so the decoder is not handed the unused rest of wire.
        auto copy = exactCopy(wire, static_cast<size_t>(n));
        LtFrame back;
        ASSERT_TRUE(LtFrameCodec::decode(copy.get(), n, back)) << c.name;
        expectSame(c.frame, back, c.name);
    }
}

TEST(LtFrameTest, everyPrefixIsRefusedWithoutReadingPastIt)
{
    for (const Case& c : cases()) {
        byte wire[LtFrame::MAX_SIZE];
        const int n = LtFrameCodec::encode(c.frame, wire, sizeof(wire));
        ASSERT_GT(n, 0);
        // An APDU-carrying frame cut inside its APDU still decodes (the APDU
        // has no length of its own), so prefixes stop before the APDU.
        const int apduStart = c.frame.apdu != nullptr &&
                                      (c.frame.pduFormat == LT_PDU_APDU || n - c.frame.apduLength > 0)
                                  ? n - c.frame.apduLength
                                  : n;
        for (int length = 0; length < n; ++length) {
            auto copy = exactCopy(wire, static_cast<size_t>(length));
            LtFrame back;
            // Decoding runs for every length, also beyond apduStart, where the result is left open
            // and only the reading itself is exercised.
            const bool decoded = LtFrameCodec::decode(copy.get(), length, back);
            if (length <= apduStart) {
                EXPECT_FALSE(decoded) << c.name << " prefix " << length;
            }
        }
    }
}

TEST(LtFrameTest, meaninglessValuesAreRefused)
{
    // Most rows are a short frame with one thing wrong, named beside it. In those starting 00 x4
    // 01 85 07 the digit x picks the PDU format: 0 TPDU, 1 SPDU, 2 authentication, 3 plain APDU.
    const char* refused[] = {
        "00 7D 01 85 00 51",       // version bits set
        "00 38 01 85 03 09 51",    // destination node byte without its marker bit
        "00 30 01 05 03 51",       // 2b source marker on a broadcast
        "00 04 01 85 07 35 51",    // TPDU type 3
        "00 04 01 85 07 25 51",    // ACK followed by more bytes
        "00 04 01 85 07 45 09 01 02 03 04 05 06 07 08 09", // reminder list longer than 8
        "00 04 01 85 07 45 02 01", // reminder list cut short
        "00 14 01 85 07 15 51",    // SPDU type 1
        "00 24 01 85 07 83 01 02 03 04 05 06 07 08", // authentication format 2
        "00 24 01 85 07 13 01 02 03 04 05 06 07 08", // authentication type 1
        "00 24 01 85 07 03 01 02 03 04 05 06 07",    // authentication bytes cut short
        "00 34 01 85 07",          // APDU missing
        "00 04 01 85 07 05",       // ACKD without APDU
    };
    for (const char* text : refused) {
        const std::vector<byte> wire = hex(text);
        auto copy = exactCopy(wire.data(), wire.size());
        LtFrame f;
        EXPECT_FALSE(LtFrameCodec::decode(copy.get(), static_cast<int>(wire.size()), f)) << text;
    }
    // Five header bytes and 230 APDU bytes are one too many; taking a single byte away leaves 229,
    // the longest APDU accepted.
    std::vector<byte> tooLong = hex("00 34 01 85 07");
    tooLong.resize(tooLong.size() + 230, 0x51);
    LtFrame f;
    EXPECT_FALSE(LtFrameCodec::decode(tooLong.data(), static_cast<int>(tooLong.size()), f));
    tooLong.resize(tooLong.size() - 1);
    EXPECT_TRUE(LtFrameCodec::decode(tooLong.data(), static_cast<int>(tooLong.size()), f));
    EXPECT_EQ(f.apduLength, 229);
}

TEST(LtFrameTest, encodingRefusesFieldsThatDoNotFit)
{
    const struct {
        const char* name;
        int pduFormat;
        int addressFormat;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*spoil)(LtFrame&);
    } cases[] = {
        {"node 128", LT_PDU_APDU, LT_FRAME_SUBNET_NODE, [](LtFrame& f) { f.destinationNode = 128; }},
        {"domain of 2 bytes", LT_PDU_APDU, LT_FRAME_BROADCAST, [](LtFrame& f) { f.domainLength = 2; }},
        {"group response to a broadcast", LT_PDU_APDU, LT_FRAME_BROADCAST, [](LtFrame& f) { f.groupResponse = true; }},
        {"TPDU type 3", LT_PDU_TPDU, LT_FRAME_BROADCAST, [](LtFrame& f) { f.pduType = 3; }},
        {"tid 16", LT_PDU_TPDU, LT_FRAME_BROADCAST,
         [](LtFrame& f) {
             // The type is set explicitly so that the tid alone is left to refuse.
             f.pduType = LT_TPDU_ACKD;
             f.tid = 16;
         }},
        {"empty APDU", LT_PDU_APDU, LT_FRAME_BROADCAST, [](LtFrame& f) { f.apduLength = 0; }},
        {"authentication without its data", LT_PDU_AUTH, LT_FRAME_BROADCAST, [](LtFrame& f) { f.authData = nullptr; }},
    };
    byte wire[LtFrame::MAX_SIZE];
    for (const auto& c : cases) {
        LtFrame f = base(c.pduFormat, c.addressFormat);
        c.spoil(f);
        EXPECT_EQ(LtFrameCodec::encode(f, wire, sizeof(wire)), -1) << c.name;
    }
    // The fields are all valid here and only the buffer is short: unique id, domain and APDU take
    // 6 + 1 + 3 = 10 bytes, which leaves no room for the header.
    LtFrame f = base(LT_PDU_APDU, LT_FRAME_UNIQUE_ID);
    EXPECT_EQ(LtFrameCodec::encode(f, wire, 10), -1);
}

} // namespace
