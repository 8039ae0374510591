// The origin (what the host last received) reads the live data points' cfgs instead of
// holding copies: every change to a point's cfg still reaches the host as a difference,
// once, and a host write still goes unechoed.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/Device.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/json/Parser.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/DeviceDp.h"

#include <functional>

using namespace kest;
using namespace kest::testing;
using schema::fragment::DeviceDp;

namespace {

class OriginCfgTest : public FieldFixture {
protected:
    const DeviceDp* originPoint(int id)
    {
        const schema::Device* origin = driver->getDevice(id)->getCfgOrigin();
        if (!origin || !origin->hasFb()) return nullptr;
        auto fb = origin->getFb().find("f");
        if (fb == origin->getFb().end() || !fb->second) return nullptr;
        auto dp = fb->second->getDp().find("a");
        return dp == fb->second->getDp().end() ? nullptr : dp->second;
    }

    std::string originLabel(int id)
    {
        const DeviceDp* dp = originPoint(id);
        const std::string* label = dp ? dp->getCfg().getLabel() : nullptr;
        return label ? *label : "(none)";
    }

    // The lines sent about the point's cfg, and whether each names the label.
    std::vector<std::string> cfgLines(int id)
    {
        std::vector<std::string> lines;
        const std::string uri = "PUT /~/" + std::to_string(id) + "/fb/f/dp/a";
        for (const std::string& line : sent())
            if (line.compare(0, uri.size(), uri) == 0) lines.push_back(line);
        return lines;
    }
};

// Each way the driver changes a point's cfg: the commit sends the new label once, and
// after the commit (the origin reads the cfg again) the next change goes out too.
TEST_F(OriginCfgTest, EachWayToChangeAPointsCfgGoesOutOnce)
{
    struct Case {
        const char* name;
        std::function<void(driver::Dp&, const std::string&)> change;
    };
    const Case cases[] = {
        {"driver accessor", [](driver::Dp& dp, const std::string& label) { dp.cfgChangeable()->setLabel(label); }},
        {"fragment accessor",
         [](driver::Dp& dp, const std::string& label) { dp.getCfgChangeable()->getCfgChangeable().setLabel(label); }},
        {"setCfg",
         [](driver::Dp& dp, const std::string& label) {
             std::unique_ptr<schema::fragment::dp::DriverDpCfgBase> cfg(
                 static_cast<schema::fragment::dp::DriverDpCfgBase*>(dp.cfg()->clone()));
             cfg->setLabel(label);
             dp.getCfgChangeable()->setCfg(*cfg);
         }},
        {"assign",
         [](driver::Dp& dp, const std::string& label) {
             DeviceDp other(*dp.getCfg());
             other.getCfgChangeable().setLabel(label);
             dp.getCfgChangeable()->assign(other);
         }},
        {"read",
         [](driver::Dp& dp, const std::string& label) {
             json::Value text;
             dp.getCfg()->toJson(text);
             text["cfg"]["label"] = json::Value(label);
             base::JsonParsingStack stack;
             EXPECT_TRUE(dp.getCfgChangeable()->fromJson(text, stack));
         }},
        {"through the device",
         [](driver::Dp& dp, const std::string& label) {
             dp.getDevice()->getCfgChangeable()->getFb().find("f")->second->getDp().find("a")->second
                 ->getCfgChangeable().setLabel(label);
         }},
    };
    int id = 100;
    for (const Case& c : cases) {
        driver::Device* device = putDevice(++id);
        ASSERT_NE(nullptr, device) << c.name;
        driver->commit();
        router.clear();
        driver::Dp* dp = device->getFbByName("f")->getDpByName("a");
        for (const std::string label : {"L1", "L2"}) {
            ASSERT_NE(nullptr, originPoint(id)) << c.name;
            // Else the case shows nothing about a shared cfg.
            ASSERT_TRUE(originPoint(id)->sharesCfg()) << c.name;
            c.change(*dp, label);
            EXPECT_NE(label, originLabel(id)) << c.name;
            driver->commit();
            const std::vector<std::string> lines = cfgLines(id);
            ASSERT_EQ(1u, lines.size()) << c.name << " " << label;
            EXPECT_NE(std::string::npos, lines[0].find("\"label\":\"" + label + "\"")) << c.name << ": " << lines[0];
            EXPECT_EQ(label, originLabel(id)) << c.name;
            router.clear();
            driver->commit();
            EXPECT_TRUE(cfgLines(id).empty()) << c.name;
        }
    }
}

// A host write goes into the configuration and the origin, unechoed; a change the driver
// makes afterwards still differs from what the host has.
TEST_F(OriginCfgTest, AfterAHostWriteTheDriversChangeStillGoesOut)
{
    driver::Device* device = putDevice(5);
    ASSERT_NE(nullptr, device);
    driver->commit();
    host("PUT", "/~/5/fb/f/dp/a/cfg/label", "\"H\"");
    EXPECT_EQ("H", originLabel(5));
    router.clear();
    driver->commit();
    EXPECT_TRUE(cfgLines(5).empty());

    device->getFbByName("f")->getDpByName("a")->cfgChangeable()->setLabel("D");
    EXPECT_EQ("H", originLabel(5));
    driver->commit();
    const std::vector<std::string> lines = cfgLines(5);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"label\":\"D\"")) << lines[0];
}

// Removing a point, its block or the device while the origin reads its cfg frees each
// cfg once (the address sanitizer shows a dangling or doubly freed one).
TEST_F(OriginCfgTest, RemovalsWhileTheOriginReadsTheCfg)
{
    const std::function<void(driver::Device&)> removals[] = {
        [&](driver::Device&) { host("DELETE", "/~/5/fb/f/dp/a"); },
        [&](driver::Device&) { host("DELETE", "/~/5/fb/f"); },
        [&](driver::Device& d) { EXPECT_TRUE(d.deleteFb("f")); },
        [&](driver::Device& d) { driver->deleteDevice(&d); },
    };
    for (const auto& remove : removals) {
        driver::Device* device = putDevice(5);
        ASSERT_NE(nullptr, device);
        driver->commit();
        ASSERT_TRUE(originPoint(5) && originPoint(5)->sharesCfg());
        remove(*device);
        driver->commit();
        EXPECT_EQ(nullptr, driver->getDp(base::Uri("/~/5/fb/f/dp/a")));
        if (driver->getDevice(5)) host("DELETE", "/~/5");
        router.clear();
    }
}

} // namespace
