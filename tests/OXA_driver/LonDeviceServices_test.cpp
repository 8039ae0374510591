// What the LON device code takes for granted of the core and of the driver core, each
// behaviour as one table: a change in any of these shows here before it shows as a
// device that validates, logs or times out differently.
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/IdRange.h"
#include "OXA_driver/NeuronId.h"
#include "kest/base/AddressIp4.h"
#include "kest/base/Buffer.h"
#include "kest/base/NetworkInterface.h"
#include "kest/base/ProgId.h"
#include "kest/base/Timer.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/DnsUtils.h"
#include "kest/util/StringUtils.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kest;
using lon_driver::DriverUtil;
using lon_driver::IdRange;
using lon_driver::NeuronId;

namespace {

// Authentication keys and Neuron IDs are accepted by the count of bytes the text gave.
TEST(LonDeviceCoreServices, HexTextGivesTheByteCountItsCallersCompare)
{
    // count is what the call returns, the bytes taken from the text, not the size of the buffer.
    // "0102" at offset 2 returns 2, although the buffer then holds four bytes, 00 00 01 02.
    struct Case {
        const char* text;
        uint32_t offset;
        uint32_t count;
        const char* bytes; // the buffer afterwards, as text
    } cases[] = {
        {"05 00 1a 2B 3c 4D", 0, 6, "05 00 1A 2B 3C 4D"},
        {"05001A2B3C4D", 0, 6, "05 00 1A 2B 3C 4D"},
        {"05-00:1A.2B 3C 4D", 0, 6, "05 00 1A 2B 3C 4D"},
        {"05001A2B3C4", 0, 5, "05 00 1A 2B 3C"},       // a lone last digit is dropped
        {"", 0, 0, ""},
        {"zz", 0, 0, ""},
        {"0102", 2, 2, "00 00 01 02"},                   // written from the offset on
        {"00112233445566778899AABBCCDDEEFF", 0, 16, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
    };
    for (const auto& c : cases) {
        // A new buffer for each row, so that the zeros before an offset come from the call and not
        // from an earlier row.
        base::Buffer buffer;
        EXPECT_EQ(c.count, util::BinaryUtils::stringToBuffer(buffer, c.text, c.offset)) << c.text;
        EXPECT_EQ(c.bytes, util::BinaryUtils::toString(buffer)) << c.text;
    }
    const uint8_t raw[] = {0x05, 0x00, 0xAB};
    std::string joined;
    // An empty separator joins the digits. Each byte still takes two of them, so 0x05 gives "05"
    // and the text can be split again.
    util::BinaryUtils::bufferToString(joined, raw, 3, "");
    EXPECT_EQ("0500AB", joined);
    std::string spaced = "x:";
    // Without a separator argument the bytes are parted by single blanks, with none at the end.
    util::BinaryUtils::bufferToString(spaced, raw, 3);
    EXPECT_EQ("x:05 00 AB", spaced); // appends
}

TEST(LonDeviceCoreServices, ProgramIdsValidityEqualityAndText)
{
    // Sixteen zeros parse without trouble but do not make a valid id, while a single set bit does.
    // The shown text is in upper case, whatever the case of the input.
    struct Case {
        const char* text;
        bool valid;
        const char* shown;
    } cases[] = {
        {"9000010500040401", true, "9000010500040401"},
        {"80000c5003060401", true, "80000C5003060401"},
        {"0000000000000000", false, "0000000000000000"},
        {"0000000000000001", true, "0000000000000001"},
    };
    for (const auto& c : cases) {
        base::ProgId id(c.text);
        EXPECT_EQ(c.valid, id.isValid()) << c.text;
        EXPECT_EQ(c.shown, id.toString("")) << c.text;
        // Parsing the shown text must give the same id again; this holds for the invalid one as
        // well.
        EXPECT_TRUE(id == base::ProgId(c.shown)) << c.text;
    }
    // An id that was never set counts as invalid, just like the one read from sixteen zeros.
    EXPECT_FALSE(base::ProgId().isValid());
    EXPECT_FALSE(base::ProgId("9000010500040401") == base::ProgId("9000010500040402"));
    // The raw bytes stand in the order of the text: 0x90 is the leading "90", and the last 0x01
    // the closing "01".
    const uint8_t raw[8] = {0x90, 0, 0x01, 0x05, 0, 0x04, 0x04, 0x01};
    base::ProgId set;
    set.set(raw);
    EXPECT_TRUE(set == base::ProgId("9000010500040401"));
}

TEST(LonDeviceCoreServices, OnlyDottedQuadsResolveAndInterfaceLookUpsFail)
{
    struct Case {
        const char* text;
        bool resolved;
        uint32_t address; // host order
    } cases[] = {
        {"192.168.1.20", true, 0xC0A80114},
        {"127.0.0.1", true, 0x7F000001},
        {"localhost", false, 0},
        {"", false, 0},
        {"192.168.1.256", false, 0},
    };
    util::DnsUtils::DnsResolver resolver;
    for (const auto& c : cases) {
        // Cleared for each row, so an address left over from the row before cannot pass as a
        // result.
        sockaddr_in target;
        std::memset(&target, 0, sizeof(target));
        EXPECT_EQ(c.resolved, resolver.resolve(c.text, reinterpret_cast<sockaddr*>(&target), sizeof(target))) << c.text;
        if (c.resolved) {
            EXPECT_EQ(c.address, ntohl(target.sin_addr.s_addr)) << c.text;
        }
    }
    // No interface table on this platform: an Iface named by a device name has no address.
    std::vector<base::AddressIp4> addresses;
    // A failed look-up must say so by its return value and also leave the list empty, so a caller
    // that looks only at the list sees no address either.
    EXPECT_FALSE(base::NetworkInterface::getAddresses("eth0", addresses));
    EXPECT_TRUE(addresses.empty());
    std::string name;
    EXPECT_FALSE(base::NetworkInterface::getInterface(base::AddressIp4(), name));
    EXPECT_TRUE(name.empty());
}

// The callback is empty because no timer here runs long enough to fire; the tests need only an
// object to register.
struct CountingListener : base::ITimerListener {
    void onTimer(base::Timer&) override {}
};

TEST(LonDeviceCoreServices, TimersRefuseWhatTheStartRoutinesNeverMeanToArm)
{
    // Declared before the timer and so destroyed after it: the timer never outlives its listener.
    CountingListener listener;
    base::Timer timer;
    EXPECT_FALSE(timer.stop()); // not running
    // The first three rows each break one condition: no listener, a time of zero, a negative time.
    // The 60000 ms of the last leave ample room to stop the timer before it fires.
    struct Case {
        base::ITimerListener* listener;
        long ms;
        bool started;
    } cases[] = {{nullptr, 1000, false}, {&listener, 0, false}, {&listener, -5, false}, {&listener, 60000, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.started, timer.start(c.listener, c.ms, false)) << c.ms;
        // stop() tells whether the timer was running, so this also proves that a refused start
        // armed nothing. It leaves the timer idle for the next row.
        EXPECT_EQ(c.started, timer.stop()) << c.ms;
    }
}

TEST(LonDeviceCoreServices, DecimalTextsOfHandlesAndPorts)
{
    // Each text must survive the way to a number and back. 2147483646 is 0x7FFFFFFE, the upper end
    // of the large id ranges tested further down.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"1700", 1700}, {"-1", -1}, {"0", 0}, {"2147483646", 2147483646}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, util::StringUtils::toInt32(c.text)) << c.text;
        EXPECT_EQ(c.text, util::StringUtils::toString(c.value)) << c.text;
    }
    // As a signed 32-bit number this would be -1, so the unsigned value must keep its own
    // overload.
    EXPECT_EQ("4294967295", util::StringUtils::toString(4294967295u));
}

TEST(LonDeviceDriverCoreServices, NeuronIdsAreTakenOnlyWhenTheTextGivesSixBytes)
{
    struct Case {
        const char* text;
        bool taken;
        const char* shown; // after fromString on 01 02 03 04 05 06
    } cases[] = {
        {"05 00 1A 2B 3C 4D", true, "05 00 1A 2B 3C 4D"},
        {"05001a2b3c4d", true, "05 00 1A 2B 3C 4D"},
        {"05 00 1A 2B 3C", false, "01 02 03 04 05 06"},
        {"05 00 1A 2B 3C 4D 5E", false, "01 02 03 04 05 06"},
        {"", false, "01 02 03 04 05 06"},
        {"000000000000", true, "00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so that a refused text which had already overwritten some bytes would
        // show. Five and seven bytes are both refused; a longer text is not cut to six.
        NeuronId id("01 02 03 04 05 06");
        EXPECT_EQ(c.taken, id.fromString(c.text)) << c.text;
        EXPECT_EQ(c.shown, id.toString()) << c.text;
    }
    // Being taken and being valid are separate questions: fromString() accepts twelve zeros, but
    // the resulting id is not valid.
    EXPECT_FALSE(NeuronId().isValid());
    EXPECT_FALSE(NeuronId("000000000000").isValid());
    EXPECT_TRUE(NeuronId("000000000001").isValid());
    // Ids compare by their bytes; blanks in the text make no difference.
    EXPECT_TRUE(NeuronId("05001A2B3C4D") == NeuronId("05 00 1A 2B 3C 4D"));
    EXPECT_FALSE(NeuronId("05001A2B3C4D") == NeuronId("05001A2B3C4E"));
    // The way through the stack's own id type and back must keep all six bytes.
    EXPECT_TRUE(NeuronId(NeuronId("05001A2B3C4D").toLtUniqueId()) == NeuronId("05001A2B3C4D"));
}

TEST(LonDeviceDriverCoreServices, LowestAndHighestFreeOfTheDriversRanges)
{
    // Both bounds belong to the range. With 100, 101 and 103 used, the lowest free id is the gap
    // at 102, while the highest stays at the untouched upper end.
    struct Case {
        int32_t first, last;
        std::vector<int32_t> used;
        int32_t lowest, highest;
    } cases[] = {
        {1, 0x7FFFFFFE, {}, 1, 0x7FFFFFFE},
        {100, 0x7FFFFFFE, {100, 101, 103}, 102, 0x7FFFFFFE},
        {1, 5, {1, 2, 3, 4, 5}, -1, -1},
        {1, 5, {2, 3, 4}, 1, 5},
        {1, 5, {1, 5}, 2, 4},
        {1, 5, {0, 6, 99}, 1, 5}, // used values outside the range change nothing
    };
    for (const auto& c : cases) {
        // The third argument is the answer for a range with nothing free, as in the row where 1 to
        // 5 are all used.
        IdRange range(c.first, c.last, -1);
        for (int32_t id : c.used) range.take(id);
        EXPECT_EQ(c.lowest, range.findLowestFree()) << c.first << ".." << c.last;
        EXPECT_EQ(c.highest, range.findHighestFree()) << c.first << ".." << c.last;
    }
    // Taking 100 alone would make 101 the lowest free id; after the release it must be 100 again.
    IdRange range(100, 0x7FFFFFFE, -1);
    range.take(100);
    range.release(100);
    EXPECT_EQ(100, range.findLowestFree());
}

TEST(LonDeviceDriverCoreServices, InterfaceAddressesAndTheAddressesNoDeviceMayUse)
{
    // 0xFFFFFFFF comes back for a name or an empty text, but also for the broadcast address
    // itself. Callers need not tell these apart, as none of them is valid.
    struct Case {
        const char* text;
        uint32_t address;
        bool valid;
    } cases[] = {
        {"192.168.1.20", 0xC0A80114, true},
        {"127.0.0.1", 0x7F000001, false},
        {"255.255.255.255", 0xFFFFFFFF, false},
        {"0.0.0.0", 0, false},
        // A name gives what the text read as, which no caller takes: no interface table here.
        {"eth0", 0xFFFFFFFF, false},
        {"", 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        uint32_t address = DriverUtil::getIpAddressFromInterface(c.text);
        EXPECT_EQ(c.address, address) << c.text;
        EXPECT_EQ(c.valid, DriverUtil::isValidIpAddress(address)) << c.text;
    }
}

} // namespace
