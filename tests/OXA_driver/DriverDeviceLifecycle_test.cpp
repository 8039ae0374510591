// A LON device's life: what its creation, update and deletion decide (handles, duplicate
// Neuron IDs, enabled flags, delayed starts of router sides), its node-state statuses, and
// the start and stop of a device that runs on a native interface.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "kest/LogCapture.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;

const std::string kRouterLt = "/~/type/dev/LON/RouterLt";
const std::string kRouterLtIp = "/~/type/dev/LON/RouterLtIp";
const std::string kRni = "/~/type/dev/LON/RNI";
// Links a device to host 40, the local host that SetUp() caches, which makes it one the driver
// runs itself. Like the other meta texts it has neither outer braces nor a trailing comma, so that
// callers can append to it.
const std::string kLocalLink = R"("link":{"channel":"/~/20","host":"/~/40"})";

class DriverDeviceLifecycle : public LonBusFixture {
protected:
    void SetUp() override
    {
        LonBusFixture::SetUp();
        // After the base SetUp(), since the document goes into the cache of a driver that must
        // exist.
        cacheLocalHost();
    }
    // Tells the driver that its start is over, which changes how it treats devices created from
    // then on. The requests recorded up to then are dropped, so that later checks see just their
    // own.
    void initialise()
    {
        host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        drain();
        router.clear();
    }
    // Null when the id is unknown or belongs to an object of another class.
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    // Dereferences without a check, so the device must exist.
    int handle(int id) { return device(id)->getHandle(); }
};

TEST_F(DriverDeviceLifecycle, DevicesTakeTheNextFreeHandlesAndGiveThemBackWhenDeleted)
{
    // Created in this order on an empty driver, the devices get handles from 1 upwards.
    for (int id : {11, 12, 13}) ASSERT_NE(nullptr, putDevice(id, lonAddress("0A 00 00 00 00 " + std::to_string(id)), ""));
    EXPECT_EQ(1, handle(11));
    EXPECT_EQ(2, handle(12));
    EXPECT_EQ(3, handle(13));
    // A handle another device has, or one outside the range, is replaced by a free one.
    putDevice(14, lonAddress("0A 00 00 00 00 14") + R"(,"handle":2)", "");
    // Device 12 holds 2 and 1 to 3 are in use, so the next free one is 4.
    EXPECT_EQ(4, handle(14));
    putDevice(15, lonAddress("0A 00 00 00 00 15") + R"(,"handle":-7)", "");
    EXPECT_EQ(5, handle(15));
    // A field device deleted and created again keeps its handle.
    host("DELETE", "/~/15");
    drain();
    ASSERT_EQ(nullptr, device(15));
    putDevice(15, lonAddress("0A 00 00 00 00 15") + R"(,"handle":5)", "");
    EXPECT_EQ(5, handle(15));
    // Had the deletion not given 5 back, the new device would have been moved on to 6.
    EXPECT_EQ(1u, driver->getDeviceNumberRange().getUsed().count(5));
    // An update that leaves the handle out keeps the device's own.
    host("PUT", "/~/13", docText(kLonFieldType, 13, R"("uniqueId":"0A 00 00 00 00 13","link":{"channel":"/~/20"})"));
    drain();
    EXPECT_EQ(3, handle(13));
    // Five devices and five handles: neither the replaced wishes 2 and -7, nor the deletion, nor
    // the update left an extra one in use.
    EXPECT_EQ(5u, driver->getDeviceNumberRange().getUsed().size());
}

// The remote-interface defaults and the template come once at creation, the Neuron-ID
// check with each update; a configuration server takes none of them.
TEST_F(DriverDeviceLifecycle, CreationAndUpdateAskForDefaultsTemplateAndNeuronIdCheck)
{
    // The expected numbers per device type. The calls are counted by the device itself, and the
    // counts run on through its life, so the checks below compare totals.
    struct Case {
        int id;
        std::string type;
        int32_t atCreation; // defaults and template each
        int32_t checksPerUpdate;
    } cases[] = {
        {61, kLonFieldType, 1, 1},
        {62, kRni, 1, 1},
        {63, "/~/type/dev/configServer", 0, 0},
    };
    for (const auto& c : cases) {
        const std::string meta = lonAddress("0A 00 00 00 00 " + std::to_string(c.id));
        ASSERT_NE(nullptr, putDevice(c.id, meta, "", c.type)) << c.type;
        const DriverDevice::RecordedCalls& calls = device(c.id)->getRecordedCalls();
        EXPECT_EQ(c.atCreation, calls.rniDefaults) << c.type;
        EXPECT_EQ(c.atCreation, calls.templateLoadsOnCreate) << c.type;
        // Creation alone makes no check through this path; the counter moves with the updates that
        // follow.
        EXPECT_EQ(0, calls.neuronIdChecks) << c.type;
        // Two updates with different labels, so that each one is a real change to the document.
        for (const char* label : {"a", "b"}) {
            host("PUT", "/~/" + std::to_string(c.id),
                 docText(c.type, c.id, meta + R"(,"label":")" + label + "\""));
            drain();
        }
        // Two updates give 2 checks for a field device and the remote interface, and 0 for the
        // configuration server.
        EXPECT_EQ(2 * c.checksPerUpdate, device(c.id)->getRecordedCalls().neuronIdChecks) << c.type;
        // Still the number from creation: an update does not load the template again.
        EXPECT_EQ(c.atCreation, device(c.id)->getRecordedCalls().templateLoadsOnCreate) << c.type;
    }
}

TEST_F(DriverDeviceLifecycle, ADeviceWithTheNeuronIdOfAnotherIsDeletedAgainAndReported)
{
    putDevice(17, R"("uniqueId":"05 00 1A 2B 3C 4D","label":"first")", "");
    ASSERT_NE(nullptr, device(17));
    // Same Neuron ID under a different id. The device is gone again once the request has been
    // worked off.
    host("PUT", "/~/18", docText(kLonFieldType, 18, R"("uniqueId":"05 00 1A 2B 3C 4D","link":{"channel":"/~/20"})"));
    drain();
    EXPECT_EQ(nullptr, device(18));
    std::vector<std::string> syslog;
    bool deleted = false;
    for (const std::string& line : router.lines()) {
        // rfind() with position 0 can match only at the start of the line, so this is a test for a
        // prefix.
        if (line.rfind("POST /~/syslog ", 0) == 0) syslog.push_back(line);
        if (line.rfind("DELETE /~/18", 0) == 0) deleted = true;
    }
    EXPECT_TRUE(deleted);
    ASSERT_EQ(1u, syslog.size());
    // What follows the method and the path is the JSON body.
    const json::Value body = parse(syslog[0].substr(std::string("POST /~/syslog ").size()));
    EXPECT_EQ("LON", body["module"].asString());
    EXPECT_EQ("Cannot create Device with UniqueId: 05 00 1A 2B 3C 4D UniqueId already present in device with Id: 17",
              body["message"].asString());
    // The device that was there first keeps its identity, label and handle.
    EXPECT_EQ("05 00 1A 2B 3C 4D", device(17)->getUniqueId().toString());
    EXPECT_EQ("first", device(17)->getLabel());
    EXPECT_EQ(1, handle(17));
    EXPECT_EQ(1u, driver->getDeviceNumberRange().getUsed().size()) << "the deleted device took no handle";
}

TEST_F(DriverDeviceLifecycle, AfterTheStartADisabledDeviceIsEnabledAgainButAnRniIsNot)
{
    putDevice(21, lonAddress("0A 00 00 00 00 21") + R"(,"enabled":false)", "");
    EXPECT_FALSE(device(21)->isEnabled()) << "before the driver's start the flag is kept";
    // The same flag is treated differently before and after this call, so device 21 has to be
    // created before it and the other two after it.
    initialise();
    putDevice(22, lonAddress("0A 00 00 00 00 22") + R"(,"enabled":false)", "");
    putDevice(23, lonAddress("0A 00 00 00 00 23") + R"(,"enabled":false)", "", kRni);
    EXPECT_TRUE(device(22)->isEnabled());
    EXPECT_FALSE(device(23)->isEnabled());
}

TEST_F(DriverDeviceLifecycle, ARouterLtIpStartsItsLonTalkSideOnceThatIsThere)
{
    // The meta of one side of a router, naming the other side by its id. Sides can name a partner
    // that does not exist yet.
    auto side = [](int partner, const char* label) {
        return std::string(R"("link":{"channel":"/~/20","host":"/~/40","router":"/~/)") + std::to_string(partner) +
               R"("},"programId":"8000010101010401","label":")" + label + "\"";
    };
    // Before its partner: nothing starts.
    ASSERT_NE(nullptr, putDevice(31, side(32, "early"), "", kRouterLtIp));
    // Partner 32 is never created, so there is no LonTalk side to start.
    EXPECT_FALSE(device(31)->isStartPending());

    ASSERT_NE(nullptr, putDevice(34, side(33, "lt"), "", kRouterLt));
    // Its partner 33 is missing as well at this point, but the LonTalk side does not wait for it.
    EXPECT_TRUE(device(34)->isStartPending()) << "the LonTalk side starts itself";
    EXPECT_EQ("Repeater", device(34)->getAddressString("routerMode")) << "a router of the driver's repeats";
    // Clears the start that device 34 scheduled for itself; the pending start found below must
    // then come from the creation of device 33.
    dropScheduledStarts();
    // A value that only device 34 has, to show later that the IP side takes over the port of its
    // partner.
    device(34)->setIfacePort("COM7");
    LogCapture log(base::Logger::DEBUG);
    ASSERT_NE(nullptr, putDevice(33, side(34, "ip"), "", kRouterLtIp));
    EXPECT_NE(std::string::npos,
              log.text().find("DriverDevice::onCreate, delayed start Router device ip type: " + kRouterLtIp));
    // The IP side schedules nothing for itself; it sets the timer of its partner to one second
    // instead.
    EXPECT_FALSE(device(33)->isStartPending());
    EXPECT_TRUE(device(34)->isStartPending());
    EXPECT_EQ(1000, device(34)->getStartTimer().getMillis());
    EXPECT_EQ("COM7", device(33)->getIfacePort());
}

TEST_F(DriverDeviceLifecycle, OnlyAChangeThatCountsRestartsTheDevice)
{
    // As the host sends it back: with the handle and the driver the driver gave it.
    const std::string meta = kLocalLink + R"(,"uniqueId":"0A 00 00 00 00 41","label":"d","handle":1,"driver":"/~/1")";
    putDevice(41, meta, "");
    ASSERT_NE(nullptr, device(41));
    const struct {
        const char* what;
        std::string extra;
        bool restarts;
    } cases[] = {
        {"the description", R"(,"description":"hall")", false},
        {"the location", R"(,"location":"floor 2")", false},
        {"the serial number", R"(,"serialNumber":"S-1")", false},
        {"the interface", R"(,"interface":"LON2")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the start left by the creation or by the case before, so that a pending start
        // can only come from the update below.
        dropScheduledStarts();
        // Each update holds the base text and its own extra alone, so it also takes away the extra
        // of the case before. Adding the location, for example, removes the description, and
        // neither may cause a restart.
        host("PUT", "/~/41", docText(kLonFieldType, 41, meta + c.extra));
        drain();
        EXPECT_EQ(c.restarts, device(41)->isStartPending());
        EXPECT_TRUE(hasStatus(*device(41), DriverDevice::statusIfComplete));
    }
}

TEST_F(DriverDeviceLifecycle, TheNodeStateBecomesOneStatus)
{
    DriverDevice* d = putDevice(51, lonAddress("0A 00 00 00 00 51"), "");
    ASSERT_NE(nullptr, d);
    const char* const names[] = {"unconfigured", "applicationless", "configured", "hardOffline", "softOffline"};
    // Several states share a status: 2 and 10 mean unconfigured, 6 and 14 hard offline. State 0
    // has none.
    const struct {
        int state;
        const char* expected; // the one status set, "" for none
    } cases[] = {{2, "unconfigured"}, {10, "unconfigured"}, {3, "applicationless"}, {4, "configured"},
                 {6, "hardOffline"},  {14, "hardOffline"},  {12, "softOffline"},     {0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The same device goes through all states in turn, so a status left over from the state
        // before would be found as a second one.
        d->setStatus(c.state, false);
        // All five are checked each time. The std::string makes this a comparison of text and not
        // of pointers; with an expected "" no name is equal, so none may be set.
        for (const char* name : names) EXPECT_EQ(std::string(name) == c.expected, hasStatus(*d, name)) << name;
    }
    // Without goOnline the online flag stays; with it the device goes online.
    d->setOnline(false);
    d->setStatus(12, false);
    EXPECT_FALSE(d->getOnline());
    // The maintenance flag is derived from the statuses in a step of its own, so it is brought up
    // to date before the check.
    d->updateMaintenanceStatus();
    EXPECT_TRUE(d->hasMaintenanceStatus()) << "soft offline is maintenance";
    d->setStatus(0, true);
    EXPECT_TRUE(d->getOnline());
    // No updateMaintenanceStatus() is called here: going online with state 0 drops the flag by
    // itself.
    EXPECT_FALSE(d->hasMaintenanceStatus());
    for (const char* name : names) EXPECT_FALSE(hasStatus(*d, name)) << name;
}

TEST_F(DriverDeviceLifecycle, ADeviceOnTheDefaultChannelUsesTheDefaultTiming)
{
    host("PUT", "/~/21", docText("/~/type/channel/LON/IP-852", 21, R"("timeout":96,"retryCount":5)"));
    drain();
    DriverDevice* d = putDevice(61, lonAddress("0A 00 00 00 00 61") + R"(,"link":{"channel":"/~/21"})", "");
    ASSERT_NE(nullptr, d);
    // Both start at 0, so the values found afterwards can only have been filled in by the call.
    int32_t timer = 0;
    int32_t retries = 0;
    d->getTransactionTimerAndRetries(timer, retries);
    EXPECT_EQ(96, timer);
    EXPECT_EQ(5, retries);
    // The link to channel 21 remains, but the tag takes precedence: the timing changes from the
    // channel's 96 and 5 to the defaults 512 and 3.
    d->setNoChannelTag(true);
    EXPECT_TRUE(d->hasNoChannelTag());
    d->getTransactionTimerAndRetries(timer, retries);
    EXPECT_EQ(512, timer);
    EXPECT_EQ(3, retries);
    // A change of the channel ends the use of the defaults.
    d->onChannelChanged();
    EXPECT_FALSE(d->hasNoChannelTag());
}

TEST_F(DriverDeviceLifecycle, ABlockIsFoundByTheNumberAfterTheLastUnderscore)
{
    const std::string fb3 = R"("b3":{"meta":{"type":"/~/type/fb/test","handle":3}},)";
    // The block with handle -2 is the one used when the name leads to no other.
    const std::string virtualFb = R"("v":{"meta":{"type":"/~/type/fb/test","handle":-2}})";
    DriverDevice* d = putDevice(71, lonAddress("0A 00 00 00 00 71"), "{" + fb3 + virtualFb + "}");
    ASSERT_NE(nullptr, d);
    const struct {
        const char* name;
        const char* block;
    } cases[] = {{"nviTemp_3", "b3"}, {"nvi_x_3", "b3"}, {"nviTemp_3a", "v"}, {"nviTemp", "v"},
                 {"nviTemp_", "v"},   {"nviTemp_4", "v"}, {"nviTemp_99999999999", "v"}};
    // In nvi_x_3 the text after the last underscore counts, giving 3. The rest fall back to v: 3a
    // is not wholly a number, nviTemp has no underscore, nviTemp_ has nothing after it, no block
    // has number 4, and 99999999999 does not fit into 32 bits.
    for (const auto& c : cases) {
        driver::Fb* found = d->findFbForName(c.name);
        ASSERT_NE(nullptr, found) << c.name;
        EXPECT_EQ(c.block, d->getFbId(*found)) << c.name;
    }
}

TEST_F(DriverDeviceLifecycle, ADeletedDeviceOfTheDriverTakesItsStackFilesWithIt)
{
    const std::string meta = kLocalLink + R"(,"uniqueId":"0A 00 00 00 00 81","handle":6)";
    DriverDevice* d = putDevice(81, meta, "");
    ASSERT_NE(nullptr, d);
    // A free handle that the document names is kept, although 1 would be free as well. The file
    // names are built from it.
    ASSERT_EQ(6, d->getHandle());
    const std::vector<std::string> files = d->getPersistenceFiles();
    ASSERT_EQ(3u, files.size());
    // The files the stack writes for the handle are the ones deleted.
    lonstack::LtPlatform::setPersistPath((driver->getDbDir() + lon_driver::LonDriver::str_persistFolder).c_str());
    ASSERT_TRUE(lonstack::LtPlatform::ensurePersistPath());
    EXPECT_EQ(lonstack::LtPlatform::getPersistFile(lonstack::LtPlatform::IMAGE_FILE, 6), files[0]);
    EXPECT_EQ(lonstack::LtPlatform::getPersistFile(lonstack::LtPlatform::NODEDEF_FILE, 6), files[1]);
    EXPECT_EQ(lonstack::LtPlatform::getPersistFile(lonstack::LtPlatform::ROUTER_CONFIG_FILE, 6), files[2]);
    // The stream is a temporary that closes at the end of the statement, so each file exists and
    // is closed before the device is deleted.
    for (const std::string& file : files) std::ofstream(file) << "x";
    host("DELETE", "/~/81");
    drain();
    for (const std::string& file : files) EXPECT_FALSE(lonstack::LtIpFileExists(file.c_str())) << file;
}

TEST_F(DriverDeviceLifecycle, TheDriverTriesToBringADeviceBackOnlyWithAnInterfaceOnTheNet)
{
    DriverDevice* d = putDevice(91, lonAddress("0A 00 00 00 00 91"), "");
    ASSERT_NE(nullptr, d);
    // The device itself is the same in all three checks; what changes is the driver's network
    // interface and its management mode.
    EXPECT_FALSE(d->canTryGoOnline()) << "no network interface";
    putDevice(2, R"("interface":"LON1","link":{"channel":"/~/20","host":"/~/40"})", "", "/~/type/dev/LON/NI/local.json");
    ASSERT_NE(nullptr, driver->getNetworkInterfaceDevice());
    EXPECT_TRUE(d->canTryGoOnline());
    driver->setNetworkManagementMode(2);
    EXPECT_FALSE(d->canTryGoOnline()) << "off the net";
    // Back on the net, so that the mode does not keep tryGoOnline() from acting below.
    driver->setNetworkManagementMode(1);
    // A command in error has the device asked for its state instead.
    driver->addCommand(DriverDevice::cmdCommission, new schema::fragment::Cmd(), *d);
    // The command is put into the error state directly, without being run.
    d->getCommandTable().getCommandChangeable(DriverDevice::cmdCommission)->getCmdChangeable()->setProcessingState(
        schema::fragment::Cmd::PS_Error);
    d->tryGoOnline();
    // The device is asked for its state by a request to the query command.
    EXPECT_EQ("request", commandState(*d, DriverDevice::cmdQueryStatus));
}


TEST_F(DriverDeviceLifecycle, TheAuthenticationKeysOfADeviceReachNoLogLine)
{
    // The bytes all differ, so a part of the key is enough to recognise it in the log.
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    // The finest level, so that detailed lines are searched too.
    LogCapture log(base::Logger::TRACE);
    for (const char* name : {"ipAuthKey", "rniAuthKey", "initialAuthenticationKey"}) {
        SCOPED_TRACE(name);
        const std::string meta = kLocalLink + R"(,"uniqueId":"0A 00 00 00 00 71","address":{")" + name + R"(":")" +
                                 key + R"("}})";
        // The text ends in two braces, one for the address and one too many, since docText()
        // closes the document itself; the last character is cut off. The first round creates
        // device 71, the other two update it.
        host("PUT", "/~/71", docText(kLonFieldType, 71, meta.substr(0, meta.size() - 1)));
        drain();
        ASSERT_NE(nullptr, device(71));
        EXPECT_EQ(key, device(71)->getAddressString(name)) << "the document keeps it";
    }
    // Without this the two checks below would also pass on an empty log.
    EXPECT_NE(std::string::npos, log.text().find("PUT")) << "the requests were logged";
    EXPECT_EQ(std::string::npos, log.text().find(key));
    // The same key could be printed as bytes with spaces between them, so its first four are
    // looked for in that form too.
    EXPECT_EQ(std::string::npos, log.text().find("00 11 22 33"));
}


TEST_F(DriverDeviceLifecycle, TheLinkAddressIsTheFirstCachedDocumentsAndABlockIsFoundByItsIndex)
{
    DriverDevice* d = putDevice(95, R"("link":{"channel":"/~/20","host":"/~/40","iface":"/~/4"},"uniqueId":"0A 00 00 00 00 95")",
                                R"({"b7":{"meta":{"type":"/~/type/fb/test","handle":7}}})");
    ASSERT_NE(nullptr, d);
    // The host document cached by SetUp() has no address, and interface 4 is not cached yet.
    EXPECT_EQ("", d->getLinkIpAddress()) << "the host has no address";
    cacheLocalHost(R"(,"address":"10.1.2.3")");
    EXPECT_EQ("10.1.2.3", d->getLinkIpAddress());
    // An interface by its name: no address on this platform.
    std::unique_ptr<schema::Iface> iface(
        document<schema::Iface>(R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"eth0"}})"));
    driver->getRelatedObjectTable().updateCache("/~/4", iface.get());
    EXPECT_EQ("", d->getLinkIpAddress());

    std::string key;
    // The number is the block's handle, not its position: 7 finds the only block, and its name is
    // returned through the second parameter.
    ASSERT_NE(nullptr, d->getFbByIndex(7, &key));
    EXPECT_EQ("b7", key);
    EXPECT_EQ(nullptr, d->getFbByIndex(8));
    // Values other than 0 are set first, so that the zeros found below are the work of the reset.
    d->setSubnet(4, 0);
    d->setNodeId(9, 0);
    d->resetSubnetNode();
    EXPECT_EQ(0, d->getSubnet(0));
    EXPECT_EQ(0, d->getNodeId(0));
    // Resetting the address also resets the bindings, once for the whole call.
    EXPECT_EQ(1, d->getRecordedCalls().bindingResets);
}

} // namespace
} // namespace testing
} // namespace kest
