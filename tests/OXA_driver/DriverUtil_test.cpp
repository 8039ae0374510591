// The driver's shared conversions: device types of program ids, texts of codes, router
// texts, the JSON forms of the stack's records, transceiver names, host interfaces, IPv4
// texts and files.

#include "OXA_driver/DriverUtil.h"

#include "kest/JsonTestText.h"
#include "kest/QuietLog.h"
#include "kest/TempDir.h"
#include "kest/base/Buffer.h"
#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"
#include "kest/schema/Iface.h"
#include "kest/util/DateTimeUtils.h"
#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/ip852/LtIpPktHeader.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace kest;
using lon_driver::DriverUtil;

namespace {

// Most expected values below are whole JSON texts, so comparing against this compact form pins the
// order of the keys and the type of each value, such as "5" against 5, as well as the content.
std::string compact(const json::Value& value) { return value.stringify(0); }

// The last two bytes decide several of these cases. With the same first six bytes, 04:01 gives a
// plain LT router while 9A:01 gives the LT/IP one, and 80:00:01:01:02:81:04 is the local network
// interface when it ends in 01 but an ordinary device when it ends in 02. An id that matches no
// special case falls back to str_typeLon, so the result is never empty here.
TEST(DriverUtilTypes, ProgramIdsGiveTheDriversDeviceTypes)
{
    const struct {
        const char* progId;
        const std::string& type;
    } cases[] = {
        {"80:00:01:01:01:00:04:01", DriverUtil::str_typeRouterLt},
        // The IP-70 router's own id reads as a plain LT router.
        {"80:00:01:01:01:00:85:01", DriverUtil::str_typeRouterLt},
        {"80:00:01:01:01:00:9A:01", DriverUtil::str_typeRouterLtIp},
        {"90:00:00:01:01:00:19:00", DriverUtil::str_typeRouterLtIp},
        {"4C:35:4D:69:70:00:00:00", DriverUtil::str_typeRni},
        {"80:00:01:01:02:81:04:01", DriverUtil::str_typeLocalNi},
        {"80:00:01:01:02:81:04:02", DriverUtil::str_typeLon},
        {"9F:FF:FF:05:01:84:04:01", DriverUtil::str_typeLon},
        {"00:00:00:00:00:00:00:00", DriverUtil::str_typeLon},
    };
    for (const auto& c : cases) EXPECT_EQ(c.type, DriverUtil::getDeviceTypeFromProgId(base::ProgId(c.progId))) << c.progId;
}

// The match is on the whole text: a trailing space, an extra letter or lower case gives the zero
// id, not the nearest type. The two directions are not inverses, because RouterIp70 gives
// 80000101010085 01 here while that id reads back as str_typeRouterLt in the test above.
TEST(DriverUtilTypes, OnlyTheExactTypeUriGivesItsProgramId)
{
    const struct {
        std::string type;
        const char* progId;
    } cases[] = {
        {"/~/type/dev/LON/RouterLt", "8000010101000401"},
        {"/~/type/dev/LON/RouterLtIp", "8000010101009A01"},
        {"/~/type/dev/LON/RouterIp70", "8000010101008501"},
        {"/~/type/dev/LON/RNI", "4C354D6970000000"},
        {"/~/type/dev/LON/RouterLt ", "0000000000000000"},
        {"/~/type/dev/LON/RouterLtX", "0000000000000000"},
        {"/~/type/dev/LON/routerlt", "0000000000000000"},
        {"/~/type/dev/LON/NI/local.json", "0000000000000000"},
        {"", "0000000000000000"},
    };
    // toString("") joins the eight bytes without a separator, hence the 16 digits in the table.
    for (const auto& c : cases)
        EXPECT_EQ(c.progId, DriverUtil::getProgIdForDeviceType(c.type).toString("")) << "'" << c.type << "'";
}

TEST(DriverUtilTypes, InterfaceFilesGiveTheirPathBelowTheResourceFolder)
{
    kest::testing::TempDir res("driverutil_xif");
    std::filesystem::create_directories(res.file("type/dev/LON/vendor"));
    // The lookup goes by the program id quoted inside the file, not by the file's name; fcu.xif
    // says nothing about the id.
    res.write("type/dev/LON/vendor/fcu.xif", "File: fcu.xif\n\"80:00:11:22:33:44:55:01\"\n");
    EXPECT_EQ("/~/type/dev/LON/vendor/fcu.xif",
              DriverUtil::getDeviceTypeFromXif(base::ProgId("80:00:11:22:33:44:55:01"), res.path()));
    // A folder given with its slash: the same path.
    EXPECT_EQ("/~/type/dev/LON/vendor/fcu.xif",
              DriverUtil::getDeviceTypeFromXif(base::ProgId("80:00:11:22:33:44:55:01"), res.path() + "/"));
    // This id differs from the one in the file in its last byte only, so a match on part of the id
    // would show up here.
    EXPECT_EQ("", DriverUtil::getDeviceTypeFromXif(base::ProgId("80:00:11:22:33:44:55:02"), res.path()));
    EXPECT_EQ("", DriverUtil::getDeviceTypeFromXif(base::ProgId(), res.path()));
}

// The result is either a full path below the folder or an empty text. A well-formed name is enough
// for a path: not-there_1.xif does not exist and still gets one, so callers have to handle a
// missing file themselves.
TEST(DriverUtilTypes, AHostGivenTypeNamesAFileOnlyBelowTheResourceFolder)
{
    kest::testing::TempDir top("driverutil_res");
    std::filesystem::create_directories(top.file("res/type/dev/LON"));
    top.write("res/type/dev/LON/Foo", "{}");
    top.write("secret", "{}");
    // The link's own name is well formed and lies below the folder, but its target lies beside it.
    // A check of the text alone would accept it, so this case needs the path to be resolved on
    // disk.
    std::filesystem::create_symlink(top.file("secret"), top.file("res/type/dev/LON/link"));
    // The folder is one level below the temporary directory so that "secret" really exists where
    // the ".." cases lead. Those cases are then refused for their place and not for a missing
    // file.
    const std::string res = top.file("res") + "/";
    const struct {
        const char* type;
        std::string path;
    } cases[] = {
        {"/~/type/dev/LON/Foo", res + "type/dev/LON/Foo"},
        {"/~/type/dev/LON/not-there_1.xif", res + "type/dev/LON/not-there_1.xif"},
        {"/~/../secret", ""},
        {"/~/type/../../secret", ""},
        {"/~/type/dev/LON/link", ""},
        {"/~/type//LON/Foo", ""},
        {"/~/type/dev/LON/", ""},
        {"/~/type/dev/LON/F oo", ""},
        {"/~/type\\..\\..\\secret", ""},
        {"/~/", ""},
        {"/~", ""},
        {"type/dev/LON/Foo", ""},
        {"/type/dev/LON/Foo", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.path, DriverUtil::resourcePathOfType(res, c.type));
    }
    // A folder given without its slash: the same file.
    EXPECT_EQ(res + "type/dev/LON/Foo", DriverUtil::resourcePathOfType(top.file("res"), "/~/type/dev/LON/Foo"));
    EXPECT_EQ("", DriverUtil::resourcePathOfType("", "/~/type/dev/LON/Foo"));
}

// Order matters when several patterns fit. 0x15 holds all the bits of 0x14 (Software), yet bit
// 0x01 wins and gives PowerUp. 0x1C holds both 0x0C and 0x14 and gives Watchdog, so that pattern
// is tried before Software. 0x04, 0x08 and 0x10 alone complete no pattern and give their number.
// -4 has its two lowest bits clear and the bits of 0x0C set, which makes it Watchdog.
TEST(DriverUtilTexts, ResetCausesByValueThenByTheirBits)
{
    const struct {
        int32_t cause;
        const char* text;
    } cases[] = {
        {0x00, "Cleared"},  {0x01, "PowerUp"},  {0x02, "External"}, {0x0C, "Watchdog"}, {0x14, "Software"},
        {0x2C, "Watchdog"}, {0x15, "PowerUp"},  {0x06, "External"}, {0x1C, "Watchdog"}, {0x34, "Software"},
        {0x04, "4"},        {0x08, "8"},        {0x10, "16"},       {-4, "Watchdog"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, DriverUtil::resetCauseToString(c.cause)) << c.cause;
}

// The tables have gaps, so the numbers around them are probed: error 128 lies between two codes
// with texts, and 165 follows one. The fallback prints the code as signed decimal, as -1 shows, so
// no code is turned into an empty text.
TEST(DriverUtilTexts, CodesWithoutATextGiveTheirNumber)
{
    const struct {
        std::string (*convert)(int32_t);
        int32_t code;
        const char* text;
    } cases[] = {
        {DriverUtil::nodeStateToString, 2, "Unconfigured"},
        {DriverUtil::nodeStateToString, 4, "Configured Online"},
        {DriverUtil::nodeStateToString, 5, "Invalid"},
        {DriverUtil::nodeStateToString, 8, "8"},
        {DriverUtil::nodeStateToString, 12, "Configured Soft Offline"},
        {DriverUtil::nodeStateToString, 140, "Configured ByPass"},
        {DriverUtil::nodeStateToString, -1, "-1"},
        {DriverUtil::errorToString, 0, "NoError"},
        {DriverUtil::errorToString, 128, "128"},
        {DriverUtil::errorToString, 129, "BadEvent"},
        {DriverUtil::errorToString, 161, "SeltInstSemaphoreSet"},
        {DriverUtil::errorToString, 164, "RouterFirmwareVersionMismatch"},
        {DriverUtil::errorToString, 165, "165"},
        {DriverUtil::modelToString, 0, "3150"},
        {DriverUtil::modelToString, 15, "Pl3120E4"},
        {DriverUtil::modelToString, 36, "FT6050"},
        {DriverUtil::modelToString, 128, "Generic"},
        {DriverUtil::modelToString, 3, "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.convert(c.code)) << c.code;
}

TEST(DriverUtilTexts, RouterModesAndSidesBothWays)
{
    // One unnamed struct serves two arrays, types and sides, declared in the same statement.
    const struct {
        int32_t value;
        const char* text;
    } types[] = {{0, "Configured"}, {1, "Learning"}, {2, "Bridge"}, {3, "Repeater"}}, sides[] = {{0, "Near"}, {1, "Far"}};
    for (const auto& c : types) {
        EXPECT_EQ(c.text, DriverUtil::routerTypeToString(c.value));
        EXPECT_EQ(c.value, DriverUtil::routerTypeFromString(c.text));
    }
    for (const auto& c : sides) {
        EXPECT_EQ(c.text, DriverUtil::routerSideToString(c.value));
        EXPECT_EQ(c.value, DriverUtil::routerSideFromString(c.text));
    }
    // Unlike the code texts above, an unknown mode or side gives an empty text and not its number.
    for (int32_t value : {4, 5, -1, 1000}) EXPECT_EQ("", DriverUtil::routerTypeToString(value)) << value;
    for (int32_t value : {2, -1, 5}) EXPECT_EQ("", DriverUtil::routerSideToString(value)) << value;
    // The two parsers signal an unknown text differently: 5 for a mode, -1 for a side. 5 has no
    // text of its own, so it cannot be confused with one of the four modes. Both compare exactly,
    // including case and trailing spaces.
    for (const char* text : {"configured", "Repeater ", "", "5"}) EXPECT_EQ(5, DriverUtil::routerTypeFromString(text));
    for (const char* text : {"near", "FAR", "", "Near "}) EXPECT_EQ(-1, DriverUtil::routerSideFromString(text));
}

// ---------------------------------------------------------------- JSON forms

lonstack::LtDomainConfiguration domainConfig(const std::vector<uint8_t>& id, int subnet, int node)
{
    lonstack::LtDomain domain;
    // An empty vector's data() may be null, so the zero-length domain reaches setDomain as a
    // length of 0 with a pointer that must not be read.
    domain.setDomain(id.data(), static_cast<int>(id.size()));
    return lonstack::LtDomainConfiguration(0, &domain, nullptr, subnet, node, 0);
}

// Numbers are written as JSON strings and the id as hex bytes separated by spaces. DomainLength
// counts bytes, not characters: "11 22 AB" has length 3.
TEST(DriverUtilJson, DomainsAreWrittenAsTexts)
{
    const struct {
        std::vector<uint8_t> id;
        int subnet;
        int node;
        const char* json;
    } cases[] = {
        {{0x2A}, 5, 7, R"({"DoaminId":"2A","DomainLength":"1","Subnet":"5","NodeId":"7"})"},
        {{0x11, 0x22, 0xAB}, 200, 127, R"({"DoaminId":"11 22 AB","DomainLength":"3","Subnet":"200","NodeId":"127"})"},
        {{}, 1, 1, R"({"DoaminId":"","DomainLength":"0","Subnet":"1","NodeId":"1"})"},
    };
    for (const auto& c : cases) {
        const lonstack::LtDomainConfiguration config = domainConfig(c.id, c.subnet, c.node);
        json::Value out;
        DriverUtil::domainToJson(&config, out);
        EXPECT_EQ(c.json, compact(out));
    }
    // A null record leaves the output alone, so a caller sees a null value and no empty object.
    // The status and link statistics forms keep the same rule.
    json::Value untouched;
    DriverUtil::domainToJson(nullptr, untouched);
    EXPECT_TRUE(untouched.isNull());
}

// The counters are distinct numbers, so two swapped keys would show. The three coded fields go
// through the text conversions: 0x2C contains the bits of 0x0C and reads Watchdog, while model 99
// has no text and stays "99".
TEST(DriverUtilJson, NodeStatusInItsKeyOrderWithTexts)
{
    lonstack::LtStatus status;
    status.setTransmitErrors(1);
    status.setTransmitTimeouts(2);
    status.setReceiveTransactionFulls(3);
    status.setLostMessages(4);
    // The largest 16-bit value must come out as 65535; a signed 16-bit reading would give -1.
    status.setMissedMessages(65535);
    status.setResetCause(0x2C);
    status.setNodeState(4);
    // The version number is set but has no key in the expected text, which pins that it is left
    // out of the JSON.
    status.setVersionNumber(19);
    status.setErrorLog(158);
    status.setModelNumber(99);
    json::Value out;
    DriverUtil::nodeStatusToJson(&status, out);
    EXPECT_EQ(R"({"transmissionErrors":"1","transmitTimeouts":"2","receiveTransactionFulls":"3","lostMessages":"4",)"
              R"("missedMessages":"65535","resetCause":"Watchdog","state":"Configured Online",)"
              R"("error":"SelfTestFailed","model":"99"})",
              compact(out));
    json::Value untouched;
    DriverUtil::nodeStatusToJson(nullptr, untouched);
    EXPECT_TRUE(untouched.isNull());
}

// A link whose counters are their own numbers, and says whether it was asked to clear them.
class CountingLink : public lonstack::LtLinkBase {
public:
    void getStatistics(lonstack::LtLinkStats& stats) override
    {
        // The clear request is read from the caller's object before the counters are filled in; it
        // travels in the same object as the results.
        askedToClear = stats.getClear();
        // Each counter holds 100 plus its position in the enum, so a value in the JSON tells which
        // counter it came from: "Transmitted Packets" with 104 is counter 4, although it is
        // written first.
        for (int i = 0; i < lonstack::LtLinkStats::COUNT; ++i)
            stats.set(static_cast<lonstack::LtLinkStats::Counter>(i), static_cast<uint32_t>(100 + i));
    }
    // Starting at true makes the test's EXPECT_FALSE meaningful: it passes only if getStatistics
    // was really called, and with clearing off.
    bool askedToClear = true;
};

TEST(DriverUtilJson, LinkStatisticsInTheirLabelOrderWithoutClearing)
{
    CountingLink link;
    json::Value out;
    DriverUtil::linkStatisticsToJson(&link, out);
    EXPECT_FALSE(link.askedToClear);
    EXPECT_EQ(R"({"Transmitted Packets":"104","Received Packets":"105","Received Priority Packets":"106",)"
              R"("Transmission Errors":"100","Missed Packets":"101","Collisions":"102","Backlog Overflows":"103",)"
              R"("Backoffs":"107"})",
              compact(out));
    json::Value untouched;
    DriverUtil::linkStatisticsToJson(nullptr, untouched);
    EXPECT_TRUE(untouched.isNull());
}

// A statistics block of 30 words, word i holding 1000 + i unless set.
base::Buffer statisticsBlock(size_t size = lonstack::LtIpLogicalChannel::STATISTICS_SIZE)
{
    std::vector<uint8_t> bytes(size);
    // Only whole words are filled and leftover bytes stay zero. A size of 119 gets 29 words (bytes
    // 0 to 115) and three zero bytes.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t value = static_cast<uint32_t>(1000 + i / 4);
        // The word is copied in the host's byte order, and memcpy avoids any need for alignment.
        std::memcpy(bytes.data() + i, &value, 4);
    }
    return base::Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The index counts words, not bytes, so word 12 starts at byte 48. Nothing checks the range: the
// caller must keep the index below the block's size divided by 4.
void setWord(base::Buffer& block, int index, uint32_t value)
{
    std::memcpy(block.getData() + 4 * index, &value, 4);
}

// The expected time is built with the same helper under the machine's time zone, so the tests do
// not depend on where they run.
std::string localTime(time_t seconds)
{
    timespec time{};
    time.tv_sec = seconds;
    return util::DateTimeUtils::toIsoLocalTimeString(time);
}

TEST(DriverUtilJson, IpChannelStatisticsUnderTheirLabels)
{
    base::Buffer block = statisticsBlock();
    const uint32_t unixTime = 1700000000u;
    // The block counts the clear time from an earlier start than Unix time. getTd1970() is the
    // distance in seconds between the two, so adding it here must be undone by the conversion.
    setWord(block, 1, unixTime + lonstack::LtIpPktHeader::getTd1970());
    setWord(block, 3, 0xFFFFFFFFu);  // not counted: left out
    setWord(block, 20, 0xFFFFFFFEu); // a flag: true
    // Read as a signed 32-bit number, this would come out as -294967296.
    setWord(block, 12, 4000000000u); // read unsigned
    json::Value out;
    DriverUtil::ipChannelStatisticsToJson(block, false, out);
    const std::string expected =
        R"({"Seconds since cleared":"1000","Date/Time of clear":")" + localTime(unixTime) +
        R"(","No. of members":"1002","LT Packets received":"1004","LT Packets discarded":"1005",)"
        R"("LT Bytes received":"1006","LT Packets sent":"1007","LT Bytes sent":"1008","IP Packets sent":"1009",)"
        R"("IP Bytes sent":"1010","IP Packets received":"1011","IP Bytes received":"4000000000",)"
        R"("IP Packets data sent":"1013","IP Packets data received":"1014","IP Avg. agg. sent":"1015",)"
        R"("IP Avg. agg. received":"1016","UDP Packets sent":"1017","TCP Packets sent":"1018","MC Packets sent":"1019",)"
        R"("LT Stale packets":true,"TCP Connect failures":"1021","TCP Members failures":"1022",)"
        R"("RFC Packets sent":"1023","RFC Packets received":"1024","RFC Configuration changes":"1025",)"
        R"("UDP Avg. packets/sec. sent":"1026","UDP Avg. packets/sec. received":"1027",)"
        R"("TCP Avg. packets/sec. sent":"1028","TCP Avg. packets/sec. received":"1029"})";
    EXPECT_EQ(expected, compact(out));

    // The flag changes what the last words mean. Separately, words 26 to 29 are UDP sent, UDP
    // received, TCP sent and TCP received. Combined, word 26 is UDP and word 27 is TCP, so 1027
    // moves from a UDP label to a TCP one and words 28 and 29 are not shown.
    json::Value combined;
    DriverUtil::ipChannelStatisticsToJson(block, true, combined);
    EXPECT_EQ("1026", combined.getPropertyAsString("UDP Avg. packets/sec."));
    EXPECT_EQ("1027", combined.getPropertyAsString("TCP Avg. packets/sec."));
    EXPECT_FALSE(combined.hasProperty("UDP Avg. packets/sec. sent"));
    EXPECT_FALSE(combined.hasProperty("TCP Avg. packets/sec. received"));
}

// A full block is 30 words of 4 bytes, 120 in all. 119 is the longest block that must fail, and it
// gives only the error member without any partly read counters. A longer block is accepted, with
// the extra bytes ignored.
TEST(DriverUtilJson, AShortStatisticsBlockIsAnError)
{
    for (size_t size : {size_t(0), size_t(4), size_t(119)}) {
        json::Value out;
        DriverUtil::ipChannelStatisticsToJson(statisticsBlock(size), true, out);
        EXPECT_EQ(R"({"error":true})", compact(out)) << size;
    }
    json::Value longer;
    DriverUtil::ipChannelStatisticsToJson(statisticsBlock(124), true, longer);
    EXPECT_EQ("1000", longer.getPropertyAsString("Seconds since cleared"));
}

TEST(DriverUtilJson, AClearTimeBefore1970IsItsNumber)
{
    // Counters that were never cleared start at 0, which has no local time.
    for (const uint32_t value : {0u, 1u, lonstack::LtIpPktHeader::getTd1970() - 1}) {
        // For these values, subtracting the 1970 offset would go below zero and wrap around as
        // unsigned, so the raw number is written instead.
        base::Buffer block = statisticsBlock();
        setWord(block, 1, value);
        json::Value out;
        DriverUtil::ipChannelStatisticsToJson(block, true, out);
        EXPECT_EQ(std::to_string(value), out.getPropertyAsString("Date/Time of clear"));
    }
    base::Buffer block = statisticsBlock();
    // The offset itself is the first value that counts as a time: it becomes second 0 of Unix
    // time. Together with the offset minus 1 above, this pins the boundary from both sides.
    setWord(block, 1, lonstack::LtIpPktHeader::getTd1970());
    json::Value out;
    DriverUtil::ipChannelStatisticsToJson(block, true, out);
    EXPECT_EQ(localTime(0), out.getPropertyAsString("Date/Time of clear"));
}

TEST(DriverUtilJson, RandomStatisticsBlocksGiveTheirLabelsOrAnError)
{
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(20261227u);
    std::uniform_int_distribution<int> sizes(0, 160);
    std::uniform_int_distribution<uint32_t> words;
    // Some words are the markers and the clear time's edges, most are anything.
    const uint32_t special[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0u, lonstack::LtIpPktHeader::getTd1970(),
                                lonstack::LtIpPktHeader::getTd1970() - 1};
    for (int round = 0; round < 3000; ++round) {
        // Sizes from 0 to 160 include ones that are no multiple of 4 and ones past 120. About a
        // quarter of the rounds reach a full block; the others check the error form.
        const size_t size = static_cast<size_t>(sizes(random));
        base::Buffer block = statisticsBlock(size);
        std::vector<uint32_t> values(size / 4);
        for (size_t i = 0; i < values.size(); ++i) {
            // About one word in four takes a special value. Drawn evenly over 32 bits, the markers
            // and the clear time's edges would practically never occur.
            values[i] = random() % 4 == 0 ? special[random() % 5] : words(random);
            setWord(block, static_cast<int>(i), values[i]);
        }
        const bool combined = random() % 2 == 0;
        json::Value out;
        DriverUtil::ipChannelStatisticsToJson(block, combined, out);
        if (size < 120) {
            ASSERT_EQ(R"({"error":true})", compact(out)) << size;
            continue;
        }
        // The expected number of members is worked out from the words alone: each one counts
        // unless it is 0xFFFFFFFF. The 0xFFFFFFFE marker does count, as it becomes true. In the
        // combined form only the first 28 words have labels, so the count stops there.
        size_t present = 0;
        for (size_t i = 0; i < 30; ++i) {
            if (combined && i >= 28) break;
            if (values[i] != 0xFFFFFFFFu) ++present;
        }
        ASSERT_EQ(present, out.getSize()) << round;
        for (const auto& member : out.getPropertyMap()) {
            const json::Value& value = member.second;
            // A flag is only ever written as true; when it is absent, the member is missing and
            // not false.
            ASSERT_TRUE(value.isString() || (value.isBoolean() && value.asBool())) << member.first;
        }
    }
}

// ---------------------------------------------------------------- transceivers

class DriverUtilXcvr : public ::testing::Test {
protected:
    // The transceiver table is shared by the whole process, and some tests here add records to it.
    // Without the reset, a twin of id 16 left behind would change which id a later lookup by
    // parameters finds.
    void TearDown() override { lonstack::LtXcvrId::resetTable(); }
};

TEST_F(DriverUtilXcvr, NamesOfAnIdWithTheirSlashesWrittenAsUnderscores)
{
    const struct {
        int32_t id;
        const char* media;
        const char* transceiver;
    } cases[] = {
        {4, "FTT", "TP_FT-10"},        {30, "FTT", "FT-10_F"},       {0, "Ethernet", "IP-10_Ethernet"},
        {154, "Ethernet", "IP-852"},   {16, "PLC", "PL-30C"},        {222, "PLA", "PL-20N_A"},
        {146, "Custom", "Custom"},     {-1, "Unknown", "Unknown"},   {2, "Unknown", "Unknown"},
        {200, "Unknown", "Unknown"},   {300, "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        // The presets show that both outputs are overwritten in every case, including ids without
        // a record, which give "Unknown" twice.
        std::string media = "x";
        std::string transceiver = "y";
        DriverUtil::getTransceiverNamesById(c.id, media, transceiver);
        EXPECT_EQ(c.media, media) << c.id;
        EXPECT_EQ(c.transceiver, transceiver) << c.id;
    }
    // By the channel-type byte of a program id, with a name from the description's table.
    std::string error;
    // The record is added with a name only, without communication parameters. Its id 21 is 0x15,
    // the seventh byte of the program id used below.
    ASSERT_TRUE(lonstack::LtXcvrId::setRecord(21, "RF/433", nullptr, error)) << error;
    std::string media;
    std::string transceiver;
    DriverUtil::getTransceiverNamesByProgId(base::ProgId("9F:FF:FF:05:01:84:15:01"), media, transceiver);
    EXPECT_EQ("RF", media);
    EXPECT_EQ("RF_433", transceiver);
}

// Names match with a slash or an underscore, but otherwise exactly, including case. A failed
// search by name gives -1 and an empty media text, whereas a failed search by id gives "Unknown".
TEST_F(DriverUtilXcvr, NamesAreFoundInEitherForm)
{
    const struct {
        const char* name;
        int32_t id;
        const char* media;
    } cases[] = {
        {"TP_FT-10", 4, "FTT"}, {"TP/FT-10", 4, "FTT"}, {"PL-20C_A", 207, "PLA"}, {"IP-852", 154, "Ethernet"},
        {"tp_ft-10", -1, ""},   {"TP_FT-10 ", -1, ""},  {"", -1, ""},             {"<not defined>", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id, DriverUtil::getTransceiverIdByName(c.name)) << c.name;
        EXPECT_EQ(c.media, DriverUtil::getMediaFromTransceiverName(c.name)) << c.name;
    }
    std::string media = "x";
    std::string transceiver = "y";
    DriverUtil::getTransceiverNames(nullptr, media, transceiver);
    EXPECT_EQ("Unknown", media);
    EXPECT_EQ("Unknown", transceiver);
}

TEST_F(DriverUtilXcvr, TheLastOfEqualCommunicationParametersWins)
{
    lonstack::LtCommParams params;
    // The parameters of id 16 are borrowed for the two added records, so three ids end up with
    // equal ones. The lookup gives 16 while it stands alone and 241 afterwards, which means that
    // the search must not stop at its first match.
    ASSERT_TRUE(lonstack::LtXcvrId::getCommParams(16, params));
    EXPECT_EQ(16, DriverUtil::getTransceiverIdFromCommParams(params));
    std::string error;
    ASSERT_TRUE(lonstack::LtXcvrId::setRecord(240, "PL-30C-twin", &params, error)) << error;
    ASSERT_TRUE(lonstack::LtXcvrId::setRecord(241, "PL-30C-twin2", &params, error)) << error;
    EXPECT_EQ(241, DriverUtil::getTransceiverIdFromCommParams(params));
    // Only the first byte is 0xEE; the initializer sets the rest of the array to zero. No record
    // has these parameters, hence -1.
    const uint8_t none[lonstack::LtCommParams::SIZE] = {0xEE};
    EXPECT_EQ(-1, DriverUtil::getTransceiverIdFromCommParams(lonstack::LtCommParams(none)));
}

schema::Iface iface(const std::string& meta)
{
    schema::Iface document;
    base::JsonParsingStack stack;
    // The caller passes the members of "meta" without their braces. EXPECT is used because gtest's
    // ASSERT macros need a function returning void; after a parse failure the document is still
    // returned and the test goes on.
    EXPECT_TRUE(document.fromJson(kest::testing::parse("{\"meta\":{" + meta + "}}"), stack)) << stack.toString();
    return document;
}

// When the subtype is missing or unknown, the call returns false and leaves both texts as they
// were, so a caller can set its defaults first. The lookup by id differs: it overwrites them with
// "Unknown".
TEST_F(DriverUtilXcvr, AnInterfacesHardwareSubTypeNamesItsTransceiver)
{
    const struct {
        const char* meta;
        bool known;
        const char* transceiver;
    } cases[] = {
        {R"("hardwareSubType":"TP_FT-10")", true, "TP_FT-10"},
        {R"("hardwareSubType":"TP/FT-10")", true, "TP_FT-10"},
        {R"("hardwareSubType":"FT-11")", false, "keep"},
        {R"("class":"net")", false, "keep"},
    };
    for (const auto& c : cases) {
        std::string media = "keep";
        std::string transceiver = "keep";
        EXPECT_EQ(c.known, DriverUtil::getTransceiverNamesOfIface(iface(c.meta), media, transceiver)) << c.meta;
        EXPECT_EQ(c.transceiver, transceiver) << c.meta;
    }
}

// ---------------------------------------------------------------- host interfaces and IPv4

TEST(DriverUtilIface, NetworkAndUsbInterfacesByTheirHardware)
{
    // The first two columns are not opposites: a net interface without a hardware path is neither,
    // and so is a tty. The search for "lon" in the path respects case, so LON0 counts as without.
    // The third column is false for a single combination, a tty with vendor 2336 and product
    // 29952; a missing id or the class net makes it true.
    const struct {
        const char* meta;
        bool netWithoutLon;
        bool netWithLon;
        bool notLonUsb;
    } cases[] = {
        {R"("class":"net","hardwarePath":"/sys/devices/pci0/net/eth0")", true, false, true},
        {R"("class":"net","hardwarePath":"/sys/devices/usb1/lon0")", false, true, true},
        {R"("class":"net","hardwarePath":"/sys/devices/LON0")", true, false, true},
        {R"("class":"net")", false, false, true},
        {R"("class":"tty","hardwarePath":"/dev/lon")", false, false, true},
        {R"("class":"tty","vendorId":2336,"usb":{"productId":29952})", false, false, false},
        {R"("class":"tty","vendorId":2336,"usb":{"productId":29953})", false, false, true},
        {R"("class":"tty","vendorId":2337,"usb":{"productId":29952})", false, false, true},
        {R"("class":"tty","vendorId":2336,"usb":{})", false, false, true},
        {R"("class":"tty","vendorId":2336)", false, false, true},
        {R"("class":"net","vendorId":2336,"usb":{"productId":29952})", false, false, true},
    };
    for (const auto& c : cases) {
        const schema::Iface document = iface(c.meta);
        EXPECT_EQ(c.netWithoutLon, DriverUtil::isNetIfaceWithoutLon(document)) << c.meta;
        EXPECT_EQ(c.netWithLon, DriverUtil::isNetIfaceWithLon(document)) << c.meta;
        EXPECT_EQ(c.notLonUsb, DriverUtil::isNotLonUsbIface(document)) << c.meta;
    }
}

TEST(DriverUtilIp, AddressesFromTextsAndTheThreeThatAreNone)
{
    const struct {
        const char* text;
        uint32_t address;
        bool valid;
    } cases[] = {
        {"192.168.1.10", 0xC0A8010Au, true},
        {"10.0.0.1", 0x0A000001u, true},
        {"127.0.0.1", 0x7F000001u, false},
        {"0.0.0.0", 0u, false},
        {"255.255.255.255", 0xFFFFFFFFu, false},
        // No interface has these names here: what the text read as.
        {"eth0", 0xFFFFFFFFu, false},
        {"", 0xFFFFFFFFu, false},
    };
    kest::testing::QuietLog quiet;
    for (const auto& c : cases) {
        const uint32_t address = DriverUtil::getIpAddressFromInterface(c.text);
        EXPECT_EQ(c.address, address) << c.text;
        EXPECT_EQ(c.valid, DriverUtil::isValidIpAddress(address)) << c.text;
    }
    EXPECT_TRUE(DriverUtil::isValidIpAddress(0x7F000002u));
}

TEST(DriverUtilFiles, JsonFilesAreReadWhole)
{
    kest::testing::TempDir folder("driverutil_json");
    kest::testing::QuietLog quiet;
    json::Value value;
    EXPECT_TRUE(DriverUtil::readJsonFile(folder.write("ok.json", R"({"a":[1,2,{"b":"c"}]})"), value));
    EXPECT_EQ(R"({"a":[1,2,{"b":"c"}]})", compact(value));
    // Both failing reads, one of a text that breaks off and one of a missing file, share this
    // value. Only the returned false is checked, so nothing here promises what the value holds
    // after a failure.
    json::Value bad;
    EXPECT_FALSE(DriverUtil::readJsonFile(folder.write("bad.json", R"({"a":)"), bad));
    EXPECT_FALSE(DriverUtil::readJsonFile(folder.file("missing.json"), bad));
    EXPECT_EQ("", DriverUtil::getMacAddress("eth0"));
}

} // namespace
