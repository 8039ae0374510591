// The whole road of a data point on the virtual network: the host's request through the
// driver, the bus interface and the low-level bus task to a simulated device or to one of
// the driver's host devices, and the answer back to the host.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/HostDevice.h"
#include "kest/LogCapture.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverDevice;
using lon_driver::DriverDp;
using lon_driver::HostDevice;

namespace {

const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";
const std::string kFcu1 = "0A 00 00 00 00 01";
const std::string kRtr1 = "0A 00 00 00 00 10";
const std::string kRouterProgramId = "8000010101010401";

// Plays the host: host() hands a request to the driver, settled() or pumpUntil() lets the work
// run, and toldValue() looks up what came back. The simulated side is checked separately through
// received() and nvOf(), so a test sees both ends of the road.
class LonRoad : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startNetwork();
        startNi();
        // As the runner runs it towards a Corvex host: every value goes back to the host.
        driver->setInterfaceMode(driver::Driver::DIM_Corvex);
        host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        drain();
        router.clear();
        putDevice(5, lonAddress(kFcu1), lonFb({{"in", lonDp(0, 16, kPercent)}, {"out", lonDp(1, 17, kPercent)}}));
        // The extra 1 and 6 give this device a subnet and node to be addressed by, whereas device
        // 5 is reached by its Neuron ID. The two cover both ways of addressing.
        putDevice(6, lonAddress("0A 00 00 00 00 02", 1, 6), lonFb({{"out", lonDp(1, 17, kPercent)}}));
        // Creating the devices can already tell the host something; dropping it here keeps
        // toldValue() to what the test itself sets off.
        forget();
    }

    // What the driver sent to the host so far (kept).
    const std::vector<std::string>& lines()
    {
        // Lines gather in _lines across calls, so a line picked up by one poll is still found by a
        // later one, until forget() clears them.
        for (std::string& line : router.lines()) _lines.push_back(std::move(line));
        return _lines;
    }
    void forget()
    {
        // Fetches what still waits in the router before clearing; otherwise the next lines() would
        // bring those old messages back.
        lines();
        _lines.clear();
    }
    // The last value the host was told for the data point, "" when none.
    std::string toldValue(int device, const std::string& name, const std::string& fb = "f")
    {
        // The trailing space ends the address, so that a longer address with the same beginning
        // does not match.
        const std::string prefix = "PUT " + datUrl(device, name, fb) + " ";
        std::string told;
        for (const std::string& line : lines())
            if (line.rfind(prefix, 0) == 0) {
                const json::Value body = parse(line.substr(prefix.size()));
                const json::Value* value = body.findProperty("value");
                // The text is JSON: a number reads 25.0, while a string keeps its quotes. "null"
                // means a message without a value, as against "" for no message at all. Later
                // matches overwrite earlier ones.
                told = value ? value->stringify(0) : "null";
            }
        return told;
    }
    bool offline(const driver::Dp* d)
    {
        return util::SchemaUtil::isStatus(d->getCfg()->getDat().getStatus(), "offline", true);
    }
    // Until every request has its answer and the driver has handled it.
    bool settled()
    {
        // Both conditions are needed: once the last answer is in, its message may still lie in the
        // task's queue, unhandled by the driver.
        return pumpUntil([this] {
            return pending() == 0 && driver->getLowLevelTask()->getMessageQueue()->getSize() == 0;
        });
    }
    std::string nvOf(const std::string& node, const std::string& nv)
    {
        std::string value;
        net.getNv(node, nv, value);
        return value;
    }

private:
    std::vector<std::string> _lines;
};

TEST_F(LonRoad, AHostWriteReachesTheDeviceByItsSelectorOrByItsIndex)
{
    DriverDevice* device = dynamic_cast<DriverDevice*>(driver->getDevice(5));
    DriverDp* in = dp(5, "in");
    // The cases run in order on the same device and its flags persist, which is why the third one
    // switches the index support of the second off again. Values count in steps of 0.005: 25.0 is
    // 5000, or 1388 in hex. By selector, the data is selector 16 as 10 and then the value; by
    // index, it is 02, index 0 as 0000 and then the value. The third form is laid out like the
    // second, with 08 in front.
    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* value;
        int code;
        std::string data; // as the device received it
        std::string nv;   // the device's variable afterwards
    } cases[] = {
        {"by selector", [] {}, "25.0", 0x80, "101388", "1388"},
        {"by index", [device] { device->setNvByIndexSupported = true; }, "30.0", 0x60, "0200001770", "1770"},
        {"by the alternative command",
         [device] {
             device->setNvByIndexSupported = false;
             device->expandedCommands = true;
         },
         "35.0", 0x70, "0800001B58", "1B58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Records and takeovers add up over the cases, so each case measures against the counts
        // from before its own write.
        const size_t before = received("fcu1", c.code).size();
        const size_t taken = nvTakes("fcu1", "nviValue");
        host("PUT", datUrl(5, "in") + "/value", c.value);
        ASSERT_TRUE(settled());
        // settled() speaks for the driver's side only; the device may take the value into its
        // variable a little later.
        ASSERT_TRUE(waitNvTaken("fcu1", "nviValue", taken + 1));
        const auto records = received("fcu1", c.code);
        ASSERT_EQ(before + 1, records.size());
        EXPECT_EQ(c.data, records.back().data);
        EXPECT_EQ(c.nv, nvOf("fcu1", "nviValue"));
        EXPECT_EQ(driver::Dp::PendingAction_None, in->getPendingAction()) << "acknowledged";
        EXPECT_FALSE(offline(in));
        EXPECT_EQ(c.value, toldValue(5, "in"));
    }
}

TEST_F(LonRoad, AReadReturnsTheDevicesValue)
{
    host("GET", datUrl(5, "out"));
    host("GET", datUrl(6, "out"));
    ASSERT_TRUE(settled());
    // An answer that has been handled need not have reached the host yet. Device 6 was asked last,
    // so its value is the one waited for.
    ASSERT_TRUE(pumpUntil([this] { return !toldValue(6, "out").empty(); }));
    // In steps of 0.005, 00C8 is 200 and gives 1.0, and 0064 is 100 and gives 0.5.
    EXPECT_EQ("1.0", toldValue(5, "out")) << "00C8 by Neuron ID";
    EXPECT_EQ("0.5", toldValue(6, "out")) << "0064 by subnet and node";
    EXPECT_EQ(1u, received("fcu2", 0x73).size());
    // The data byte 01 is the index that lonDp(1, 17, ...) gave to "out".
    EXPECT_EQ("request 01", received("fcu2", 0x73).back().service + " " + received("fcu2", 0x73).back().data);
}

TEST_F(LonRoad, ASilentDeviceFailsTheRead)
{
    setFault("fcu1", R"({"code": "0x73", "do": "silence"})");
    host("GET", datUrl(5, "out"));
    // The request stays pending until its retries run out, so the clock is advanced here instead
    // of being waited for.
    ASSERT_TRUE(advanceUntil([this] {
        drain();
        return pending() == 0;
    }));
    // The condition above looks at pending() alone; one more round handles whatever the end of the
    // request left in the queue.
    drain();
    DriverDp* out = dp(5, "out");
    EXPECT_TRUE(offline(out));
    EXPECT_FALSE(driver->getDevice(5)->getOnline());
    EXPECT_EQ(driver::Dp::PendingAction_Read, out->getPendingAction()) << "the read waits to be tried again";
    // The device is asked whether it is still there, and not reset.
    EXPECT_EQ(1u, received("fcu1", 0x51).size());
    EXPECT_TRUE(received("fcu1", 0x6C).empty());
}

TEST_F(LonRoad, AWriteTheDeviceRefusesByIndexGoesAgainByItsSelector)
{
    // The sub code 2 is the first data byte of a write by index, so the fault hits that command
    // and leaves the write by selector alone.
    setFault("fcu1", R"({"code": "0x60", "sub": 2, "do": "failCode"})");
    DriverDevice* device = dynamic_cast<DriverDevice*>(driver->getDevice(5));
    device->setNvByIndexSupported = true;
    host("PUT", datUrl(5, "in") + "/value", "25.0");
    ASSERT_TRUE(settled());
    // settled() can already hold between the refusal and the second attempt, so the record of the
    // write by selector is awaited as well.
    ASSERT_TRUE(pumpUntil([this] { return received("fcu1", 0x80).size() == 1 && pending() == 0; }));
    EXPECT_EQ(1u, received("fcu1", 0x60).size());
    // The refusal also clears the flag on the device, so the driver no longer counts on writes by
    // index for it.
    EXPECT_FALSE(device->isSetNvByIndexSupported());
    ASSERT_TRUE(waitNvTaken("fcu1", "nviValue"));
    EXPECT_EQ("1388", nvOf("fcu1", "nviValue"));
    EXPECT_EQ(driver::Dp::PendingAction_None, dp(5, "in")->getPendingAction());
    EXPECT_FALSE(offline(dp(5, "in")));
}

TEST_F(LonRoad, WhileTheTaskIsBusyTheStrategyTriesAgain)
{
    // A router that does not answer keeps the task busy until its retries run out.
    setFault("rtr1", R"({"code": "0x7B", "do": "silence"})");
    putDevice(8, lonAddress(kRtr1) + R"(,"programId":")" + kRouterProgramId + R"(","address":{"routerSide":"Near"})",
              lonFb({{"subnets", lonDp(0, 0, "")}}, DriverDp::str_routerTableFbType));
    host("GET", datUrl(8, "subnets"));
    drain();
    // The router must have received the read before the other two requests go out; only then is
    // the task certain to be occupied when they arrive.
    ASSERT_TRUE(waitReceived("rtr1", 0x7B));
    host("GET", datUrl(5, "out"));
    host("GET", datUrl(6, "out"));
    // One request waits for the task; the other is refused and tried again every 10 ms.
    for (int i = 0; i < 30; ++i) {
        drain();
        EXPECT_LE(driver->getLowLevelTask()->getMessageQueue()->getSize(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The running timer shows that the refused request will be tried again, and the empty record
    // below that nothing has overtaken the router's read.
    EXPECT_TRUE(driver->getContinueTimer().getRunning());
    EXPECT_TRUE(received("fcu1", 0x73).empty());
    // Advancing the clock lets the router's retries run out, which frees the task for the two
    // waiting reads.
    ASSERT_TRUE(advanceUntil([this] {
        drain();
        return !toldValue(5, "out").empty() && !toldValue(6, "out").empty();
    }));
    EXPECT_EQ("1.0", toldValue(5, "out"));
    EXPECT_EQ("0.5", toldValue(6, "out"));
    EXPECT_TRUE(offline(dp(8, "subnets"))) << "the silent router's read failed";
    ASSERT_TRUE(settled());
}

TEST_F(LonRoad, ARouterTableIsWrittenInFourSegmentsAndTheRouterToldToTakeIt)
{
    putDevice(8, lonAddress(kRtr1) + R"(,"programId":")" + kRouterProgramId + R"(","address":{"routerSide":"Near"})",
              lonFb({{"subnets", lonDp(0, 0, "")}, {"groups", lonDp(1, 0, "")}}, DriverDp::str_routerTableFbType));
    // Ten bytes are given for a table of 32. Each message carries a segment number and eight
    // bytes: 01 to 08 go into segment 0, 09 and 0A with six zeros into segment 1, and segments 2
    // and 3 are all zeros. A short value thus still overwrites the whole table.
    host("PUT", datUrl(8, "subnets") + "/value", R"("0102030405060708090A")");
    ASSERT_TRUE(settled());
    std::vector<std::string> segments;
    for (const auto& r : received("rtr1", 0x76)) segments.push_back(r.data);
    EXPECT_EQ((std::vector<std::string>{"000102030405060708", "01090A000000000000", "020000000000000000",
                                        "030000000000000000"}),
              segments);
    ASSERT_TRUE(waitReceived("rtr1", 0x74));
    EXPECT_EQ("01", received("rtr1", 0x74).back().data);
    EXPECT_FALSE(offline(dp(8, "subnets")));
    // Read back: the 32 bytes of the table, and the read ends.
    host("GET", datUrl(8, "subnets"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(pumpUntil([this] { return !toldValue(8, "subnets").empty(); }));
    // Four reads of eight bytes each make up the 32. The bytes come back as a JSON string with
    // spaces between them, hence the quotes in the expected text.
    EXPECT_EQ(4u, received("rtr1", 0x7B).size());
    EXPECT_EQ("\"01 02 03 04 05 06 07 08 09 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\"",
              toldValue(8, "subnets"));

    // The group table of the same router, whose second segment the router refuses.
    setFault("rtr1", R"({"code": "0x76", "do": "failCode"})");
    LogCapture log(base::Logger::ERROR);
    host("PUT", datUrl(8, "groups") + "/value", R"("01")");
    ASSERT_TRUE(settled());
    // The very first segment, number 0, already fails. The single 0x74 counted below is the one
    // from the table written before.
    EXPECT_NE(std::string::npos, log.text().find("Failed to write router table (Segment: 0)"));
    EXPECT_EQ(1u, received("rtr1", 0x74).size()) << "no mode after a failed segment";
    EXPECT_TRUE(offline(dp(8, "groups")));
}

// Adds device 7, which stands for a host device living in this process. Requests for its data
// points end in the variables and files of that HostDevice, so the tests look at the object itself
// instead of at the simulated nodes.
class LonInternalRoad : public LonRoad {
protected:
    // Above the handles the field devices of the fixture were given.
    static constexpr int kIndex = 9;

    void SetUp() override
    {
        LonRoad::SetUp();
        // The handle gets its unique id before the host device is built on it; the id is read back
        // below and put into the document, which ties device 7 to this object.
        giveUniqueId(kIndex, 0x0100000020ull);
        std::vector<HostDevice::NvSpec> nvs(2);
        nvs[0].name = "nviSet";
        nvs[0].length = 2;
        // Standard type 81 is SNVT_lev_percent, so this variable appears as a percentage. The
        // second one has no standard type, and its data point carries plain bytes.
        nvs[0].standardType = 81;
        nvs[1].name = "nvoState";
        nvs[1].length = 2;
        nvs[1].output = true;
        const uint8_t programId[8] = {0x90, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10};
        auto owned = std::make_unique<HostDevice>(kIndex, channel.get(), nvs, programId);
        // Kept for the tests, since ownership passes to device 7 at the end of the set-up. The
        // pointer is good only as long as that device holds the object.
        hostDevice = owned.get();
        ASSERT_EQ(lonstack::LT_NO_ERROR, hostDevice->getRegistrationResult());
        base::Buffer file;
        util::BinaryUtils::stringToBuffer(file, "A0A1A2A3A4A5A6A7", 0);
        ASSERT_TRUE(hostDevice->createFile(1, 1, "values", file));
        const std::string id = lon_driver::NeuronId(hostDevice->getOwnUniqueId()).toString();
        // Two configuration properties in the host device's file 1: one inside it, one past its end.
        const std::string cp = R"({"cfg":{"type":"/~/type/cpCfg","length":2,"address":{"fileIndex":1,"fileOffset":)";
        // A device of this host: the host's document says it is the local one.
        cacheLocalHost();
        // Each property is two bytes long. Offset 2 covers bytes 2 and 3 of the file, A2 and A3;
        // offset 7 would need bytes 7 and 8, but the eight bytes end at number 7.
        DriverDevice* device = putDevice(
            7,
            R"("uniqueId":")" + id + R"(","interface":"LON1","link":{"channel":"/~/20","host":"/~/40"},"handle":)" +
                std::to_string(kIndex),
            R"({"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{"cp":)" + cp + R"(2}}},"past":)" + cp +
                R"(7}}}}}})");
        ASSERT_NE(nullptr, device);
        // The test runs the host device itself: the creation's start would stop it.
        dropScheduledStarts();
        // Handed over only after the scheduled starts are dropped, so that none of them meets the
        // running host device.
        device->setInternalApp(std::move(owned));
    }
    std::string nvValue(int index)
    {
        uint8_t value[228];
        // A count of zero or below gives an empty text instead of a huge unsigned length.
        const int n = hostDevice->getNv(index)->copyNvData(value, sizeof(value), 0);
        return util::BinaryUtils::toString(base::Buffer(value, n > 0 ? static_cast<uint32_t>(n) : 0));
    }

    HostDevice* hostDevice = nullptr;
};

TEST_F(LonInternalRoad, TheVariablesOfAHostDeviceBecomeDataPointsThatAreReadAndWritten)
{
    hostDevice->announceNvs();
    // Data points appear only after the announcement has been handled. The wait is for the second
    // variable; the first is then required without a further wait.
    ASSERT_TRUE(pumpUntil([this] { return dp(7, "nvoState", DriverDevice::virtualFbName) != nullptr; }));
    DriverDp* set = dp(7, "nviSet", DriverDevice::virtualFbName);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(kPercent, set->getValueType());
    EXPECT_EQ("0.0", set->getCurrentValue().stringify(0)) << "the value of two zero bytes";

    host("PUT", datUrl(7, "nviSet", DriverDevice::virtualFbName) + "/value", "25.0");
    ASSERT_TRUE(pumpUntil([set] { return set->getPendingAction() == driver::Dp::PendingAction_None; }));
    // 25.0 in steps of 0.005 is 5000, which is 1388 in hex.
    EXPECT_EQ("13 88", nvValue(0));
    EXPECT_FALSE(offline(set));

    const uint8_t state[] = {0x12, 0x34};
    // Sets the output from the device's own side, so the bytes can reach the host only through the
    // driver.
    hostDevice->writeNv(1, state, 2);
    host("GET", datUrl(7, "nvoState", DriverDevice::virtualFbName));
    // Its creation told the host it has no value yet; the read tells the bytes.
    const std::string read = json::Value(base::Buffer(state, 2)).stringify(0);
    ASSERT_TRUE(pumpUntil([&] { return toldValue(7, "nvoState", DriverDevice::virtualFbName) == read; }))
        << toldValue(7, "nvoState", DriverDevice::virtualFbName);
}

TEST_F(LonInternalRoad, PropertiesInTheHostDevicesFilesAreReadAndWrittenThere)
{
    DriverDp* cp = dp(7, "cp");
    DriverDp* past = dp(7, "past");
    ASSERT_TRUE(cp && past);
    const uint8_t read[] = {0xA2, 0xA3};
    host("GET", datUrl(7, "cp"));
    // The two bytes at offset 2, compared as the JSON form of a buffer because the property has no
    // value type to scale it.
    ASSERT_TRUE(pumpUntil([&] { return cp->getCurrentValue() == json::Value(base::Buffer(read, 2)); }));

    EXPECT_FALSE(offline(cp));
    // A region the file does not hold is no value: the read fails.
    host("GET", datUrl(7, "past"));
    ASSERT_TRUE(pumpUntil([&] { return offline(past); }));

    host("PUT", datUrl(7, "cp") + "/value", R"("B1B2")");
    ASSERT_TRUE(pumpUntil([cp] { return cp->getPendingAction() == driver::Dp::PendingAction_None; }));
    base::Buffer bytes;
    ASSERT_TRUE(hostDevice->readFromFile(1, 0, 8, bytes));
    // The write replaces just bytes 2 and 3; its neighbours on both sides stay as they were.
    EXPECT_EQ("A0 A1 B1 B2 A4 A5 A6 A7", util::BinaryUtils::toString(bytes));
    // What the file cannot take is no success either.
    past->setStatus(driver::Dp::DpStatus_Offline, false);
    // The failed read had left the point offline. With that status taken back above, the offline
    // awaited next has to come from this write.
    host("PUT", datUrl(7, "past") + "/value", R"("C1C2")");
    ASSERT_TRUE(pumpUntil([&] { return offline(past); }));
    ASSERT_TRUE(hostDevice->readFromFile(1, 0, 8, bytes));
    // Byte 7 is still A7: a write that fits only in part changes nothing, not even the byte that
    // lies inside the file.
    EXPECT_EQ("A0 A1 B1 B2 A4 A5 A6 A7", util::BinaryUtils::toString(bytes));
}

TEST_F(LonInternalRoad, AWriteOfTheStateVariableReadsItAndIsAcknowledged)
{
    // The index is set before the announcement, so variable 1 already counts as the state variable
    // when its data point is made.
    hostDevice->setStateNvIndex(1);
    hostDevice->announceNvs();
    ASSERT_TRUE(pumpUntil([this] { return dp(7, "nvoState", DriverDevice::virtualFbName) != nullptr; }));
    DriverDp* state = dp(7, "nvoState", DriverDevice::virtualFbName);
    host("PUT", datUrl(7, "nvoState", DriverDevice::virtualFbName) + "/value", R"("FFFF")");
    ASSERT_TRUE(pumpUntil([state] { return state->getPendingAction() == driver::Dp::PendingAction_None; }));
    EXPECT_EQ("00 20", nvValue(1)) << "not written";
    const uint8_t directory[] = {0x00, 0x20};
    // The acknowledgement alone would leave open which value the data point holds. It has to end
    // up with the variable's own 00 20 and not with the FFFF that the host sent.
    ASSERT_TRUE(pumpUntil([&] { return state->getCurrentValue() == json::Value(base::Buffer(directory, 2)); }));
    EXPECT_FALSE(offline(state));
}

} // namespace
