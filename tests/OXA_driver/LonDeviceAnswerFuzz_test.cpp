// Seeded fuzz test of what devices answer the driver's node-state reads: status, domain and
// memory answers cut, padded or refused at random, read by checkExternalStatus, checkDomain
// and checkExternalRouterType. Whatever comes back, the address keeps values a device can
// have and the router mode stays a router type's name.
#include "fuzz/FuzzDriver.h"
#include "fuzz/HostNIAnswerProperties.h"
#include "kest/FuzzText.h"

#include "OXA_driver/DriverDevice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace kest;
using lon_driver::DriverDevice;

// Turns a fuzz input into the replies that two simulated nodes give, runs the driver's checks
// against them and compares what the devices store afterwards with the ranges allowed. Byte i of
// the input shapes the answer to kCodes[i], so the order here is tied to the order of the seed
// bytes. The test uses one rig for the seeds and the mutated inputs, so a device starts an input
// with whatever the previous one left in its address.
constexpr int kCodes[] = {0x51, 0x6A, 0x6D}; // status, domain, memory

class DeviceAnswerRig : public fuzz::HostNIAnswerRig {
public:
    DeviceAnswerRig()
    {
        fuzz::run(*driver, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}})");
        fuzz::run(*driver, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}}})");
        // Devices 31 and 32 are the two sides of one router and name each other as "router"; 31 is
        // put while 32 does not exist yet. Both start as Repeater, one of the modes fault()
        // accepts.
        put(30, R"("uniqueId":"0A 00 00 00 00 01","address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":5}]})");
        put(31, R"("uniqueId":"0A 00 00 00 00 10","programId":"8000010101010401","link":{"channel":"/~/20","router":"/~/32"},)"
                R"("address":{"routerSide":"Near","routerMode":"Repeater"})");
        put(32, R"("uniqueId":"0A 00 00 00 00 11","programId":"8000010101010401","link":{"channel":"/~/20","router":"/~/31"},)"
                R"("address":{"routerSide":"Far","routerMode":"Repeater"})");
    }
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }

    // The fault found for the answers the input's first bytes shape, empty when none.
    std::string fault(const std::string& input)
    {
        for (size_t i = 0; i < 3; ++i) {
            // The length runs from -2 to 21: byte 0x02 gives 0, 0x17 (23) gives 21, and a missing
            // byte counts like 0x00 and gives -2. The cast keeps bytes from 0x80 up from yielding
            // a negative remainder where char is signed.
            const int length = i < input.size() ? static_cast<unsigned char>(input[i]) % 24 - 2 : -2;
            for (const char* node : {"fcu1", "rtr1"}) answer(node, kCodes[i], length, i == 0);
        }
        DriverDevice* fcu = device(30);
        DriverDevice* near = device(31);
        DriverDevice* far = device(32);
        // A device that was not created, or is of another class, is reported as a fault instead of
        // being dereferenced below.
        if (!fcu || !near || !far) return "devices missing";
        fcu->checkExternalStatus(true);
        fcu->checkDomain();
        near->checkExternalRouterType();
        static const std::set<std::string> modes = {"Configured", "Learning", "Bridge", "Repeater"};
        // The check ran on the near side, but both sides must still hold a known mode.
        for (DriverDevice* side : {near, far})
            if (!modes.count(side->getAddressString("routerMode")))
                return "router mode '" + side->getAddressString("routerMode") + "'";
        // Starting at -1 makes the test fail if getSubnetAndNode leaves the values unset.
        int32_t subnet = -1;
        int32_t node = -1;
        fcu->getSubnetAndNode(0, subnet, node);
        if (subnet < 0 || subnet > 255 || node < 0 || node > 127)
            return "subnet/node " + std::to_string(subnet) + "/" + std::to_string(node);
        if (fcu->getDomainId(0).getLength() > 6) return "domain id too long";
        // -1 is accepted next to the range of one byte, 0 to 255.
        const int32_t firmware = fcu->getAddressInt("firmwareVersion");
        if (firmware < -1 || firmware > 255) return "firmware version " + std::to_string(firmware);
        return std::string();
    }

private:
    void put(int id, const std::string& meta)
    {
        // The default link is added only when the text brings none, so the object does not get two
        // "link" keys: device 30 takes the default, 31 and 32 bring their own.
        const std::string link = meta.find("\"link\"") == std::string::npos ? R"("link":{"channel":"/~/20"},)" : "";
        fuzz::run(*driver, R"({"method":"PUT","url":"/~/)" + std::to_string(id) + R"(","body":{"meta":{"id":)" +
                               std::to_string(id) + R"(,"type":"/~/type/dev/LON/field",)" + link + meta + "}}}");
    }
};

TEST(LonDeviceAnswerFuzz, AnyAnswerOfStatusDomainOrMemoryLeavesValuesADeviceCanHave)
{
    kest::testing::QuietLog quiet;
    DeviceAnswerRig rig;
    // The last text is built with its length, 12, because it begins with a zero byte, at which a C
    // string would end.
    const fuzz::FuzzInputs inputs{{"", "\x02\x02\x02", "\x00\x01\x02", "\x17\x17\x17", "\x05\x10\x03", "\x01\x11\x03"},
                                  {"\x01", "\x02", "\x10", "\x11"},
                                  std::string("\x00\x01\x02\x03\x04\x05\x0f\x10\x11\x12\x16\x17", 12)};
    // PrintToString makes unprintable bytes readable in the failure message.
    for (const std::string& seed : inputs.seeds) ASSERT_EQ("", rig.fault(seed)) << ::testing::PrintToString(seed);
    // Fixed numbers keep the run repeatable; the pair returned holds the input and the fault found
    // for it.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20261227u, 60,
                                           [&](const std::string& input) { return rig.fault(input); });
    EXPECT_EQ(found.second, "") << ::testing::PrintToString(found.first);
}

} // namespace
