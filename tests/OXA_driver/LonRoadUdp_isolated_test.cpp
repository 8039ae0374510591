// The road of a data point over IP-852 on loopback: the driver's interface LON1 reaches,
// through a repeater of its own description, a device that the lonsim tool serves in a
// process of its own behind its IP-852 router (as in examples/lonsim-ip852.json); a scan
// finds it there. The tool is ended by its pid.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonScanTestSupport.h"
#include "OXA_driver/LonsimNets.h"

#include "OXA_driver/DriverChannel.h"

#include "platform/lonstack/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";

using ToolProcess = LonsimProcess;

class LonRoadUdp : public LonSimFixture {
protected:
    std::string callLog()
    {
        std::string text;
        for (const auto& r : net.calls()) text += r.toJson() + "\n";
        return text;
    }
    // The tool on its network, the driver's network and host network interface, and the
    // tool's device heard from.
    void startWithTool()
    {
        const std::string driverSide = loopbackEndpoint(2);
        std::string gateway;
        tool = ToolProcess::onFreePort(
            4, _temp.path() + "/tool.json", [&](const std::string& g) { return lonsimToolNet(g, driverSide); },
            gateway);
        ASSERT_TRUE(tool);
        startNetwork(lonsimDriverNet(gateway, driverSide));
        startNi();
        ASSERT_TRUE(toolRuns()) << callLog();
    }
    // The tool runs once its device's service pin reaches the driver.
    bool toolRuns()
    {
        for (int i = 0; i < 2000; ++i) {
            for (const std::string& m : takeMessages())
                if (m.find("from 04 A1 B2 C3 00 01") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::unique_ptr<ToolProcess> tool;
};

TEST_F(LonRoadUdp, AToolsDeviceIsReadAndWrittenByItsSelectorAndByItsIndex)
{
    ASSERT_NO_FATAL_FAILURE(startWithTool());

    driver->setInterfaceMode(driver::Driver::DIM_Corvex);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    auto* device = putDevice(5, lonAddress("04 A1 B2 C3 00 01"),
                             lonFb({{"set", lonDp(0, 16, kPercent)}, {"temp", lonDp(1, 17, kPercent)}}));
    ASSERT_NE(nullptr, device);
    auto valueOf = [this](const std::string& name) {
        router.clear();
        host("GET", datUrl(5, name));
        std::string told;
        pumpUntil(
            [&] {
                for (const std::string& line : router.lines())
                    if (line.rfind("PUT " + datUrl(5, name) + " ", 0) == 0)
                        told = parse(line.substr(line.find('{'))).getPropertyAsString("value");
                return !told.empty();
            },
            5000);
        return told;
    };
    EXPECT_EQ("10.65", valueOf("temp"));
    auto written = [&](const std::string& value) {
        host("PUT", datUrl(5, "set") + "/value", value);
        EXPECT_TRUE(pumpUntil([&] { return dp(5, "set")->getPendingAction() == driver::Dp::PendingAction_None; }));
        return valueOf("set");
    };
    EXPECT_EQ("25.0", written("25.0")) << "by selector";
    device->setNvByIndexSupported = true;
    EXPECT_EQ("30.0", written("30.0")) << "by index";
    EXPECT_TRUE(device->isSetNvByIndexSupported()) << "the tool's device takes the write by index";
    EXPECT_EQ(0u, pending());

    EXPECT_EQ(0, tool->end());
}

TEST_F(LonRoadUdp, AScanFindsAToolsDeviceBehindItsRouter)
{
    ASSERT_NO_FATAL_FAILURE(startWithTool());
    holdLowLevelTask();
    driver->setInterfaceMode(driver::Driver::DIM_Corvex);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    // Only the own domain: the tool's device is configured in it.
    const std::string own = lon_driver::NeuronId(ni->getOwnUniqueId()).toString();
    host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":")" + own + "\"", {"", "false", "true"}));
    drain();
    auto* scanned = dynamic_cast<lon_driver::DriverChannel*>(driver->getChannel("20"));
    ASSERT_NE(nullptr, scanned);
    withClockRunning([&] {
        host("PUT", "/~/60/fb/scanner/dp/scan/dat/value", "true");
        drain();
    });
    for (int i = 0; i < 20 && scanned->getScanTimer().getRunning(); ++i)
        withClockRunning([&] {
            scanned->onTimer(scanned->getScanTimer());
            drain();
        });
    const json::Value* found = driver->getDevice(60)->getFbByName("scanner")->getDpValueObj("found");
    ASSERT_NE(nullptr, found);
    const json::Value& meta = (*found)["04 A1 B2 C3 00 01"]["meta"];
    ASSERT_TRUE(meta.isObject()) << found->stringify(0) << callLog();
    EXPECT_EQ("9FFFFF0501840401", meta["programId"].asString());
    EXPECT_EQ("11", meta["address"]["domain"]["0"]["domainId"].asString());
    EXPECT_EQ(5, meta["address"]["domain"]["0"]["nodeId"].asInt32());
    EXPECT_EQ(0, tool->end());
}

} // namespace
