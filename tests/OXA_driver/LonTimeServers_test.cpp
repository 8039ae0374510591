// The host's SNTP settings: what the driver reads of them, the IP-852 routers that show
// whether they follow, the configuration server's record of the servers, and the retry.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/json/GenericJson.h"
#include "kest/schema/Host.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_driver::LonDriver;

// The SNTP application document with the data points given as JSON members.
std::string sntpApp(const std::string& dps)
{
    // The id 50 matches the url "/~/50" that the tests cache this document under. The data points
    // go in as raw text, so several are joined with a comma by the caller and none at all gives an
    // empty "dp" object.
    return R"({"meta":{"id":50,"type":"/~/type/app/sntp"},"dp":{)" + dps + "}}";
}
std::string sntpDp(const char* name, const std::string& value)
{
    return std::string("\"") + name + R"(":{"dat":{"value":)" + value + "}}";
}

// The configuration server's record is reached through a static accessor, not through the
// fixture's driver, so it is emptied before and after each test; otherwise servers written by one
// test would show up in the next.
class LonTimeServers : public LonBusFixture {
protected:
    void SetUp() override
    {
        LonBusFixture::SetUp();
        resetRecord();
    }
    void TearDown() override
    {
        // The base goes down first, so the reset also clears whatever that might still write to
        // the record.
        LonBusFixture::TearDown();
        resetRecord();
    }
    static void resetRecord()
    {
        // Clearing the names is not enough: updateNtpServerList() is run last so that the server
        // block is rebuilt from the emptied names.
        NtpIpAddrsEx& record = NtpIpAddrsEx::Driver();
        record.SetNames("", "");
        record.setFirstServer("");
        record.updateNtpServerList();
    }
    void cache(const std::string& url, const std::string& text)
    {
        json::GenericJson document(parse(text));
        driver->getRelatedObjectTable().updateCache(url, &document);
    }
    void localHost(const char* address)
    {
        std::unique_ptr<schema::Host> host(document<schema::Host>(
            std::string(R"({"meta":{"id":40,"type":"/~/type/host","hostType":"local","address":")") + address +
            "\"}}"));
        driver->getRelatedObjectTable().updateCache("/~/40", host.get());
    }
    bool notSynced(int id)
    {
        // A device without meta counts as not flagged, so an EXPECT_TRUE on it fails instead of
        // crashing. The id itself must belong to a device the driver holds, as getDevice() is
        // dereferenced unchecked.
        const auto* meta = driver->getDevice(id)->getMeta();
        return meta && util::SchemaUtil::isStatus(meta->getStatus(), "sntpServerConfigNotSynced", true);
    }
    DriverDevice* putIpRouter(int id, const char* sntp1)
    {
        // The router carries a first server only. Settings that also name a second one therefore
        // never match it, whatever sntp1 is.
        return putDevice(id,
                         std::string(R"("interface":"LON1","address":{"sntpServerIP1":")") + sntp1 +
                             R"(","sntpServerPort1":"123"})",
                         "", "/~/type/dev/LON/RouterLtIp");
    }
};

TEST_F(LonTimeServers, TheSettingsComeFromTheSntpApplicationOrTheLocalHost)
{
    struct Case {
        const char* what;
        std::string app; // empty: none cached
        const char* host;
        bool found;
        const char* primary;
        const char* secondary;
        bool retry;
    };
    const Case cases[] = {
        {"no application", "", nullptr, false, "0.0.0.0", "0.0.0.0", false},
        {"two servers", sntpApp(sntpDp("primaryServer", "\"10.0.0.1\"") + "," + sntpDp("secondaryServer", "\"10.0.0.2\"")),
         nullptr, true, "10.0.0.1", "10.0.0.2", false},
        {"the host serves", sntpApp(sntpDp("enableServer", "true") + "," + sntpDp("primaryServer", "\"10.0.0.1\"")), "10.9.9.9",
         true, "10.9.9.9", "0.0.0.0", false},
        {"the host serves, none known", sntpApp(sntpDp("enableServer", "true")), nullptr, true, "0.0.0.0", "0.0.0.0",
         false},
        {"not serving", sntpApp(sntpDp("enableServer", "false") + "," + sntpDp("primaryServer", "\"10.0.0.1\"")), "10.9.9.9",
         true, "10.0.0.1", "0.0.0.0", false},
        {"names and other kinds", sntpApp(sntpDp("primaryServer", "\"pool.ntp.org\"") + "," + sntpDp("secondaryServer", "7")),
         nullptr, true, "0.0.0.0", "0.0.0.0", false},
        {"data points still to come", R"({"meta":{"type":"/~/type/app/sntp"},"dp":[]})", nullptr, true, "0.0.0.0",
         "0.0.0.0", true},
    };
    for (const Case& c : cases) {
        // Both documents of the case before must go first, or the cases without a host would still
        // see 10.9.9.9.
        driver->getRelatedObjectTable().updateCache("/~/50", nullptr);
        driver->getRelatedObjectTable().updateCache("/~/40", nullptr);
        if (!c.app.empty()) cache("/~/50", c.app);
        if (c.host) localHost(c.host);
        uint32_t primary = 1;
        uint32_t secondary = 1;
        bool retry = !c.retry;
        EXPECT_EQ(c.found, driver->getSntpSettings(primary, secondary, retry)) << c.what;
        EXPECT_EQ(ipv4(c.primary), primary) << c.what;
        EXPECT_EQ(ipv4(c.secondary), secondary) << c.what;
        EXPECT_EQ(c.retry, retry) << c.what;
    }
}

TEST_F(LonTimeServers, RoutersAndTheConfigurationServerFollowTheSettings)
{
    // Router 8 has the right first server but lacks the second, router 9 has a wrong first one:
    // both must end up flagged.
    putIpRouter(8, "10.0.0.1");
    putIpRouter(9, "10.0.0.3");
    cache("/~/50", sntpApp(sntpDp("primaryServer", "\"10.0.0.1\"") + "," + sntpDp("secondaryServer", "\"10.0.0.2\"")));
    driver->checkSntpServerStatusForAllDevices();
    NtpIpAddrsEx& record = NtpIpAddrsEx::Driver();
    EXPECT_EQ("10.0.0.1", std::string(record.GetFirstServer()));
    EXPECT_EQ("10.0.0.2", std::string(record.GetSecondServer()));
    NtpIpAddrsEx::ServerBlock block = record.updateNtpServerList();
    EXPECT_EQ(0u, block.none);
    // The block holds its addresses in network byte order, the settings do not, hence htonl() here
    // and none in the test above.
    EXPECT_EQ(htonl(ipv4("10.0.0.1")), block.address1);
    EXPECT_EQ(htonl(ipv4("10.0.0.2")), block.address2);
    EXPECT_TRUE(notSynced(8)) << "no second server on the router";
    EXPECT_TRUE(notSynced(9));

    // The same settings again write nothing.
    record.SetNames("kept", "kept");
    // "kept" stands in none of the settings, so it survives only if the check compares them with
    // those it last applied and not with the record.
    driver->checkSntpServerStatusForAllDevices();
    EXPECT_EQ("kept", std::string(record.GetFirstServer()));

    // The host serves the time itself, but no local host is known: the first server goes.
    cache("/~/50", sntpApp(sntpDp("enableServer", "true") + "," + sntpDp("secondaryServer", "\"10.0.0.2\"")));
    driver->checkSntpServerStatusForAllDevices();
    EXPECT_EQ("", std::string(record.GetFirstServer()));
    EXPECT_EQ("kept", std::string(record.GetSecondServer()));
    EXPECT_EQ(0u, record.updateNtpServerList().address1);
}

TEST_F(LonTimeServers, TheRetryBelongsToTheDriverAndOutlivesTheDeviceThatAskedForIt)
{
    // An application without "dp" is one whose data points are still to come, the state that calls
    // for a retry.
    cache("/~/50", R"({"meta":{"type":"/~/type/app/sntp"}})");
    DriverDevice* asking = putIpRouter(8, "10.0.0.1");
    // Setting the servers on the device makes it look at the settings, and finding them incomplete
    // starts the driver's timer.
    asking->setSntpServers(ipv4("10.0.0.4"), 123, 0, 0);
    base::Timer& timer = driver->getCheckSntpServerStatusForAllDevicesTimer();
    EXPECT_TRUE(timer.getRunning());
    EXPECT_EQ(2000, timer.getMillis());
    EXPECT_EQ(driver.get(), timer.getListener());

    // The asking device has to be really gone before the retry fires, so the test stops below if
    // it is still there.
    host("DELETE", "/~/8");
    drain();
    ASSERT_EQ(nullptr, driver->getDevice(8));
    EXPECT_EQ(driver.get(), timer.getListener());
    putIpRouter(9, "10.0.0.3");
    cache("/~/50", sntpApp(sntpDp("primaryServer", "\"10.0.0.1\"")));
    driver->onTimer(timer);
    EXPECT_TRUE(notSynced(9)) << "the retry checked the routers there are then";
    EXPECT_EQ("10.0.0.1", std::string(NtpIpAddrsEx::Driver().GetFirstServer()));
}

} // namespace
} // namespace testing
} // namespace kest
