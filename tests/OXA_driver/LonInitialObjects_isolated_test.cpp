// The driver's initial objects and the router defaults it reads for them from
// "./config/.router.json" below the working folder, which is this program's to change.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/LonDriver.h"
#include "kest/LogCapture.h"
#include "kest/ProcessGuards.h"
#include "kest/TempDir.h"
#include "kest/schema/Iface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kest {
namespace testing {
namespace {

// A working folder of the test's own, with a config folder for the router defaults.
class RouterDefaultsFolder {
public:
    RouterDefaultsFolder() : _cwd(_folder.path())
    {
        EXPECT_TRUE(_cwd.ok());
        std::filesystem::create_directory(_folder.path() + "/config");
    }
    void write(const std::string& text)
    {
        std::ofstream(_folder.path() + "/config/.router.json", std::ios::binary | std::ios::trunc) << text;
    }

private:
    TempDir _folder{"router_defaults"};
    CwdGuard _cwd;
};

std::unique_ptr<schema::Iface> iface(const std::string& moreMeta)
{
    return std::unique_ptr<schema::Iface>(
        document<schema::Iface>(R"({"meta":{"id":4,"type":"/~/type/iface")" + moreMeta + "}}"));
}

class LonRouterDefaults : public LonDriverFixture {
protected:
    // What the driver reads for the interface: "ok|name|port|index|routerMode|domainId".
    std::string read(const schema::Iface& of)
    {
        std::string name = "dflt";
        int32_t port = 0;
        int32_t index = -1;
        std::string mode = "-";
        std::string domain = "-";
        const bool ok = driver->getRouterDefaultsForIface(of, name, port, index);
        const bool modeOk = driver->getRouterDefaultForIface(of, "routerMode", mode);
        driver->getRouterDefaultForIface(of, "domainId", domain);
        return std::string(ok ? "true" : "false") + (modeOk ? "" : "!") + "|" + name + "|" + std::to_string(port) +
               "|" + std::to_string(index) + "|" + mode + "|" + domain;
    }
    RouterDefaultsFolder folder;
};

TEST_F(LonRouterDefaults, TheInterfacesMemberGivesTheRoutersSettings)
{
    const auto withId = iface(R"(,"uniqueId":"U1")");
    const auto withoutId = iface("");
    EXPECT_EQ("./config/.router.json", driver->getRouterDefaultsPath());
    struct Case {
        const char* file; // null: no file
        const char* withId;
        const char* withoutId;
    };
    const Case cases[] = {
        {nullptr, "true!|dflt|0|-1|-|-", "true!|dflt|0|-1|-|-"},
        {R"({"U1":{"name":"GW","routerMode":"Repeater","domainId":"2A","port":1630,"index":3}})",
         "true|GW|1630|3|Repeater|2A", "false!|dflt|0|-1|-|-"},
        {R"({"U1":{"name":5,"port":"1630","routerMode":3,"domainId":["2A"]}})", "true|dflt|0|-1|-|-",
         "false!|dflt|0|-1|-|-"},
        {R"({"U2":{"name":"GW"}})", "true|dflt|0|-1|-|-", "false!|dflt|0|-1|-|-"},
        {R"([{"U1":{"name":"GW"}}])", "false!|dflt|0|-1|-|-", "false!|dflt|0|-1|-|-"},
        // One that does not read leaves the defaults.
        {R"({"U1":{"name":"GW")", "true!|dflt|0|-1|-|-", "true!|dflt|0|-1|-|-"},
    };
    for (const Case& c : cases) {
        if (c.file)
            folder.write(c.file);
        else
            std::filesystem::remove("config/.router.json");
        EXPECT_EQ(c.withId, read(*withId)) << (c.file ? c.file : "no file");
        EXPECT_EQ(c.withoutId, read(*withoutId)) << (c.file ? c.file : "no file");
    }
}

TEST_F(LonRouterDefaults, AFileThatDoesNotReadIsReportedByTheParser)
{
    folder.write(R"({"U1":)");
    LogCapture log;
    std::string name;
    int32_t port = 0;
    int32_t index = -1;
    EXPECT_TRUE(driver->getRouterDefaultsForIface(*iface(R"(,"uniqueId":"U1")"), name, port, index));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[LonDriver::getRouterDefaultsForIface] Read ./config/.router.json\n"));
    EXPECT_NE(std::string::npos, text.find("[JsonFileReader::load] failed to parse file\n"));
}

} // namespace
} // namespace testing
} // namespace kest
