// The start of the devices the driver runs itself on the virtual network (the network
// interface, remote interfaces and routers on native and IP-70 interfaces), the domains and
// node states of devices, and how devices follow the documents they link to.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "kest/LogCapture.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Fb.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtRoutingMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;

// Runs driver devices against a simulated LON network and checks what starts, stops, domain
// changes, status reads and document updates leave in the device, the driver's channel table and
// the log. The fixture sets up two segments with an interface and a channel document for each; its
// put helpers create devices but drop their scheduled start, so that a test decides when start()
// runs. A device that runs on a native interface holds an entry in getLtChannels(), which stop()
// or a failed start has to give back. Devices out on the network are reached through the host node
// made by startNi(), and without it requests to them fail.
const std::string kIpKeys[] = {"ipPort", "configServerIP", "configServerPort", "configServerHostName", "ipAddress",
                               "hostName"};

// The road network with a blank node (no domain) and a bridge (router type 2).
constexpr const char* kNet = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}, "LON2": {"segment": "tp2", "xcvrId": 4}},
    "nodes": [
        {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "state": 4, "version": 16, "domains": [{"id": "11", "subnet": 1, "node": 5}],
         "nvs": [{"index": 0, "name": "nviValue", "dir": "in", "len": 2, "value": "0000", "selector": "0010"},
                 {"index": 1, "name": "nviConfigSrc", "dir": "in", "len": 1, "value": "00", "selector": "0012"}]},
        {"name": "blank", "neuronId": "0A0000000003", "programId": "9000010203040503", "attach": {"segment": "tp1"},
         "state": 2},
        {"name": "br1", "neuronId": "0A0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 20}],
         "router": {"type": 2, "far": {"neuronId": "0A0000000011", "programId": "8000010101010401",
                                       "state": 4, "domains": [{"id": "11", "subnet": 2, "node": 20}],
                                       "attach": {"segment": "tp2"}}}}
    ]
})";

// Interface documents 4 and 5 stand for LON1 and LON2, and channels 20 and 21 link to them. Tests
// use these ids in their links, so LON1 is reached as channel "/~/20".
class LonDeviceStart : public LonSimFixture {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture first, then the simulated network, then the
        // interfaces and the channels that link to them. The final drain() lets the driver take in
        // the documents before a test puts devices on them.
        LonSimFixture::SetUp();
        startNetwork(kNet);
        putIface(4, "LON1");
        putIface(5, "LON2");
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("link":{"iface":"/~/4"})"));
        host("PUT", "/~/21", docText(kLonChannelType, 21, R"("link":{"iface":"/~/5"})"));
        drain();
    }
    // Gives null when the driver's device of that id is not a DriverDevice, so check the result
    // where the device may be missing.
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    // The network interface on LON1 as 5/7 in domain 11, with the IP keys an earlier IP start left.
    DriverDevice* putNi(int id, const std::string& more = std::string())
    {
        std::string meta = R"("interface":"LON1","link":{"channel":"/~/20"},"label":"ni","uniqueId":"01 00 00 00 00 07",)"
                           R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":5,"nodeId":7}],)"
                           R"("ipPort":1628,"configServerIP":"10.0.0.9","configServerPort":"1629",)"
                           R"("configServerHostName":"cs","ipAddress":"10.0.0.5","hostName":"10.0.0.5"})";
        // The extra text is one or more JSON members without a leading comma, for example
        // "enabled":false, and lands beside the address in the meta.
        if (!more.empty()) meta += "," + more;
        DriverDevice* created = putDevice(id, meta, "", kLonNiType);
        // Without this the scheduled start could run in a later drain() and disturb the timers and
        // the counts of stops that the tests compare.
        dropScheduledStarts();
        return created;
    }
    // Both sides of a router with the given interfaces: the LonTalk side id, the other id + 1.
    void putRouter(int id, const std::string& nearLink, const std::string& farType, const std::string& farLink,
                   const std::string& nearId = "0A 00 00 00 00 10", const std::string& farId = "0A 00 00 00 00 11")
    {
        // The link text is passed in with its brace still open, and this line adds the router
        // member and closes it. With id 50 the near side gets a link to channel 20 and to router
        // "/~/51", and the far side one back to "/~/50".
        putDevice(id, R"("interface":"lon",)" + nearLink + R"(,"router":"/~/)" + std::to_string(id + 1) + R"("},"label":"lt","uniqueId":")" +
                          nearId + "\"," + kLonRouterProgId,
                  "", kLonRouterLtType);
        putDevice(id + 1, R"("interface":"lon",)" + farLink + R"(,"router":"/~/)" + std::to_string(id) + R"("},"label":"far","uniqueId":")" +
                              farId + "\"," + kLonRouterProgId + R"(,"address":{"routerSide":"Far"})",
                  "", farType);
        // Dropped only after both sides are put, since the second document may schedule a start as
        // well.
        dropScheduledStarts();
    }
};

// ---------------------------------------------------------------- the network interface

TEST_F(LonDeviceStart, ANativeNetworkInterfaceRunsItsHostNodeAndLosesTheIpKeys)
{
    DriverDevice* nid = putNi(2);
    LogCapture log(base::Logger::DEBUG);
    nid->start();
    ASSERT_NE(nullptr, nid->getInternalApp()) << log.text();
    EXPECT_EQ("LON1", nid->getStartedInterface());
    EXPECT_NE(std::string::npos, log.text().find("Start an NI with the following parameter:\n"));
    EXPECT_NE(std::string::npos, log.text().find("Device:\tLON1\n"));
    EXPECT_NE(std::string::npos, log.text().find("NeuronId:\t01 00 00 00 00 07\n"));
    EXPECT_NE(std::string::npos,
              log.text().find("Install domain: Set DomainLength: 1, Subnet: 5, Node: 7 for device '" +
                              nid->getLogName() + "'"));
    // putNi() wrote all six of these keys, so each one missing here was removed by the native
    // start.
    for (const std::string& key : kIpKeys) EXPECT_FALSE(nid->hasAddressValue(key)) << key;
    EXPECT_TRUE(nid->getOnline());
    EXPECT_FALSE(hasStatus(*nid, "disabled"));
    // One started device, one reference. Every successful start must be matched by a stop, or the
    // channel stays open.
    EXPECT_EQ(1, driver->getLtChannels()["LON1"].refCount);
    EXPECT_EQ("/~/4", nid->getIfaceLink()) << "its channel's";
    // The driver's host node reaches the bus.
    EXPECT_TRUE(callHostNi([](HostNI& node) {
        // fcu1 sits on tp1, the segment of LON1, so its answer shows that the node sends and
        // receives through the interface just started.
        const lonstack::LtUniqueId fcu1 = lon_driver::NeuronId("0A0000000001").toLtUniqueId();
        lonstack::LtStatus answer;
        return node.queryStatus(&fcu1, 512, 3, answer, false);
    }));
    nid->stop();
    // The entry itself goes with the last reference; it does not stay behind with a count of zero.
    EXPECT_TRUE(driver->getLtChannels().empty());
    EXPECT_FALSE(nid->getOnline());
}

TEST_F(LonDeviceStart, AnInterfaceWithoutNameRetriesAndTheTimerThenStopsIt)
{
    // There is no "interface" key, and the link names niface 9, which this test never puts, so no
    // interface name can be found.
    host("PUT", "/~/2",
         docText(kLonNiType, 2, R"("link":{"niface":"/~/9"},"label":"ni","uniqueId":"01 00 00 00 00 07")"));
    drain();
    DriverDevice* nid = device(2);
    ASSERT_NE(nullptr, nid);
    dropScheduledStarts();
    LogCapture log(base::Logger::DEBUG);
    // Counted before the call, because the value is compared as a difference; creating the device
    // may already have recorded stops.
    const int32_t stops = nid->getRecordedCalls().stops;
    nid->startNI();
    // The object's address in the log differs from run to run, hence a pattern for the hexadecimal
    // part.
    EXPECT_TRUE(std::regex_search(
        log.text(), std::regex(R"(\[DriverDevice::kest::lon_driver::DriverDevice::startNI\]\[0x[0-9a-f]+\]Channel Start error: 1\n)")))
        << log.text();
    // startNI() stops the device once on its way, and the failure itself adds no second stop. It
    // only arms the timer, which runs for 5000 ms.
    EXPECT_EQ(stops + 1, nid->getRecordedCalls().stops) << "only the delayed start stops it";
    EXPECT_TRUE(nid->getStartTimer().getRunning());
    EXPECT_EQ(5000, nid->getStartTimer().getMillis());
    EXPECT_EQ(nullptr, nid->getInternalApp());
    LogCapture timerLog(base::Logger::DEBUG);
    // The timer function is called directly so that nobody has to wait for the 5000 ms; afterwards
    // no start may be left pending.
    nid->onTimer(nid->getStartTimer());
    EXPECT_NE(std::string::npos, timerLog.text().find("DriverDevice::onTimer, stop device " + nid->getLogName()));
    EXPECT_FALSE(nid->isStartPending());
}

TEST_F(LonDeviceStart, ARegistrationInUseMarksAPortConflictAndIsNotRetried)
{
    // Another node holds the index already.
    startNi();
    // The handle serves as the registration index, and startNi() has already registered its node
    // under 1. Without the explicit handle the two might not collide.
    DriverDevice* nid = putNi(2, R"("handle":1)");
    ASSERT_EQ(1, nid->getHandle());
    nid->start();
    EXPECT_EQ(nullptr, nid->getInternalApp());
    // Unlike the missing interface name, which is tried again after 5000 ms, this failure leaves a
    // status for the user and a timer that stands still.
    EXPECT_TRUE(hasStatus(*nid, "portConflict"));
    EXPECT_TRUE(nid->hasMaintenanceStatus());
    EXPECT_FALSE(nid->getStartTimer().getRunning()) << "no retry";
    EXPECT_TRUE(nid->getStartedInterface().empty());
    EXPECT_TRUE(driver->getLtChannels().empty()) << "the channel no node holds is given back";
}

TEST_F(LonDeviceStart, ADisabledInterfaceShowsDisabledAndOnline)
{
    DriverDevice* nid = putNi(2, R"("enabled":false)");
    dynamic_cast<schema::Device::Meta*>(nid->getMetaChangeable())->setEnabled(false);
    nid->start();
    // Disabled is only a status here: the application is created and the device goes online like
    // an enabled one. Code that wants to know whether the interface runs must not look at the
    // enabled flag.
    ASSERT_NE(nullptr, nid->getInternalApp());
    EXPECT_TRUE(hasStatus(*nid, "disabled"));
    EXPECT_TRUE(nid->getOnline());
}

TEST_F(LonDeviceStart, OnlyAnRouterConfigurationFileTakesTheStackFilesOfANativeStart)
{
    DriverDevice* nid = putNi(2);
    const std::vector<std::string> files = nid->getPersistenceFiles();
    ASSERT_EQ(3u, files.size());
    const std::string folder = files[1].substr(0, files[1].rfind('/'));
    // An output stream does not create folders, so without this the files below would silently not
    // come into being and the checks would prove nothing.
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    std::ofstream(files[1]) << "image";
    nid->checkIPLtConfig(false);
    EXPECT_TRUE(lonstack::LtIpFileExists(files[1].c_str())) << "no router configuration: nothing goes";
    // Now all three files exist, so only the argument decides: true leaves them in place, and
    // false, the native start, removes every one.
    for (const std::string& file : files) std::ofstream(file) << "x";
    nid->checkIPLtConfig(true);
    for (const std::string& file : files) EXPECT_TRUE(lonstack::LtIpFileExists(file.c_str())) << "an IP start keeps them";
    nid->checkIPLtConfig(false);
    for (const std::string& file : files) EXPECT_FALSE(lonstack::LtIpFileExists(file.c_str())) << file;
}

// ---------------------------------------------------------------- domains

TEST_F(LonDeviceStart, TheDomainIsInstalledOnceAndAnEmptyOneClearsSubnetAndNode)
{
    DriverDevice* nid = putNi(2);
    nid->start();
    lonstack::LtDeviceStack* app = nid->getInternalApp();
    ASSERT_NE(nullptr, app);
    LogCapture log(base::Logger::INFO);
    // Unconfigured by hand: a second installation would configure it again.
    app->goUnconfigured();
    // True means that the domain is in place, not that it was written: the call succeeds here
    // although it changes nothing in the stack.
    EXPECT_TRUE(nid->setInternalDomain(true));
    lonstack::LtStatus state;
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->retrieveStatus(state));
    // The lower three bits hold the node state. Bit 8 is masked off because it tells something
    // else, whether the application is offline, and is checked by itself at the end.
    EXPECT_EQ(lonstack::LtStatus::STATE_UNCONFIGURED, state.getNodeState() & 7) << "the same domain: not installed again";
    // The capture began after start(), so this single line comes from the second call. It is
    // logged even when the same domain is found and not written again.
    EXPECT_EQ(1u, occurrences(log.text(), "Install domain: Set DomainLength: 1, Subnet: 5, Node: 7 for device '" +
                                        nid->getLogName() + "'"));

    const int32_t resets = nid->getRecordedCalls().bindingResets;
    // Passing false takes the domain out everywhere: subnet and node in the address become 0, the
    // bindings are reset, and the stack's entry is no longer in use.
    EXPECT_TRUE(nid->setInternalDomain(false));
    // Both start at -1 so that the zeros below must have been written by the getter.
    int32_t subnet = -1;
    int32_t node = -1;
    nid->getSubnetAndNode(0, subnet, node);
    EXPECT_EQ(0, subnet);
    EXPECT_EQ(0, node);
    EXPECT_EQ(resets + 1, nid->getRecordedCalls().bindingResets) << "the bindings towards it go";
    lonstack::LtDomainConfiguration installed(0);
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->getDomainConfiguration(0, installed));
    EXPECT_FALSE(installed.getDomain().inUse());
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->retrieveStatus(state));
    EXPECT_EQ(0, state.getNodeState() & 8) << "the application stays online";
}

TEST_F(LonDeviceStart, DomainsOverTheNetworkAndTheirReadBack)
{
    startNi();
    // Written to the device: it then answers with the address's domain.
    DriverDevice* fcu = putDevice(30, lonAddress("0A 00 00 00 00 01", 1, 9) + R"(,"label":"fcu")", "");
    fcu->setDomain(lon_driver::DomainId("11"), 0);
    // fcu has no application of its own, so this writes over the network. The simulated node began
    // as 1/5, so reading back node 9 proves that the write arrived and that the address was not
    // simply echoed.
    EXPECT_TRUE(fcu->setInternalDomain(true));
    lonstack::LtDomainConfiguration read(0);
    ASSERT_TRUE(fcu->queryDomain(read));
    EXPECT_EQ(1, read.getSubnet());
    EXPECT_EQ(9, read.getNode());

    // A device that reports no domain ends as 0/0.
    DriverDevice* blank = putDevice(31, lonAddress("0A 00 00 00 00 03", 3, 4) + R"(,"label":"blank")", "");
    // The address says 3/4 but the node has no domain in kNet. The device's own answer wins over
    // the document, which is set to 0/0.
    blank->checkDomain();
    int32_t subnet = -1;
    int32_t node = -1;
    blank->getSubnetAndNode(0, subnet, node);
    EXPECT_EQ(0, subnet);
    EXPECT_EQ(0, node);

    // Nothing answers without a host node.
    ni.reset();
    // Both calls report failure through their result when the host node is gone, so callers have
    // to look at it; the contents of the read object mean nothing then.
    EXPECT_FALSE(fcu->setInternalDomain(true));
    EXPECT_FALSE(fcu->queryDomain(read));
}

TEST_F(LonDeviceStart, ANewDomainOfTheInterfaceBecomesTheDriversAndReachesTheDevices)
{
    DriverDevice* nid = putNi(2);
    DriverDevice* fcu = putDevice(30, lonAddress("0A 00 00 00 00 01", 1, 5) + R"(,"label":"fcu")", "");
    nid->start();
    lonstack::LtDeviceStack* app = nid->getInternalApp();
    ASSERT_NE(nullptr, app);
    // Changes the entry in the stack only, behind the device's back. Subnet and node stay 5/7, so
    // the domain id "2A" is the only difference checkDomain() can find.
    app->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "2A", 5, 7), false, false);
    nid->checkDomain();
    EXPECT_EQ(lon_driver::DomainId("2A"), nid->getDomainId(0));
    EXPECT_EQ(lon_driver::DomainId("2A"), driver->getDomain());
    // Nothing was called on fcu itself: the new id went from the stack to the interface, from
    // there to the driver, and from the driver to its other devices.
    EXPECT_EQ(lon_driver::DomainId("2A"), fcu->getDomainId(0));
}

TEST_F(LonDeviceStart, TheStatusOfADeviceOnTheNetwork)
{
    startNi();
    DriverDevice* fcu = putDevice(30, lonAddress("0A 00 00 00 00 01") + R"(,"label":"fcu")", "");
    // Set to the opposite first, so that being online afterwards can only come from the status
    // read; the unanswered device below starts online for the same reason.
    fcu->setOnline(false);
    fcu->checkExternalStatus(true);
    EXPECT_TRUE(hasStatus(*fcu, "configured"));
    // 16 is the version kNet gives fcu1, so the value was read from the node and not taken from
    // the document.
    EXPECT_EQ(16, fcu->getAddressInt("firmwareVersion"));
    EXPECT_TRUE(fcu->getOnline());
    // A device that does not answer goes offline.
    DriverDevice* gone = putDevice(31, lonAddress("0A 00 00 00 00 77") + R"(,"label":"gone")", "");
    gone->setOnline(true);
    // No node in kNet has the neuron id ending in 77. The call has to run into its timeouts, and
    // simulated time is moved on while it waits.
    EXPECT_TRUE(whileAdvancing([&] {
        gone->checkExternalStatus(true);
        return true;
    }));
    EXPECT_FALSE(gone->getOnline());
}

TEST_F(LonDeviceStart, TheTransceiverTypeGoesToTheApplicationsChannel)
{
    DriverDevice* nid = putNi(2);
    {
        // The block ends this capture before the device starts, so the later one sees only the
        // lines of the second call.
        LogCapture log(base::Logger::DEBUG);
        nid->setTransceiverType("TP/FT-10");
        EXPECT_EQ(std::string::npos, log.text().find("set of transceiver comm params")) << "not started: nothing";
    }
    nid->start();
    LogCapture log(base::Logger::DEBUG);
    nid->setTransceiverType("TP/FT-10");
    // Either outcome is accepted, since only the attempt is tested. As the optional word stands
    // between two spaces, the text for success has both of them, "was  successful".
    EXPECT_TRUE(std::regex_search(log.text(), std::regex("set of transceiver comm params for Type: TP/FT-10 for Device: " +
                                                         nid->getLogName() + " was (NOT)? successful")))
        << log.text();
}

TEST_F(LonDeviceStart, TheNeuronIdOfTheApplicationWins)
{
    DriverDevice* nid = putNi(2);
    nid->start();
    ASSERT_NE(nullptr, nid->getInternalApp());
    // Gives the device an id that differs from the one its application runs with. checkNeuronId()
    // then restores 07 from the application, so the id in the document never overrules a running
    // stack.
    nid->setUniqueId(lon_driver::NeuronId("01 00 00 00 00 99"));
    nid->checkNeuronId();
    EXPECT_EQ("01 00 00 00 00 07", nid->getUniqueId().toString());
}

TEST_F(LonDeviceStart, TheConfigurationSourceIsReportedOnlyWhenItWentOut)
{
    // Index 1 and selector 0x12 match the variable nviConfigSrc of fcu1 in kNet; the update is
    // sent to that index.
    const std::string fb = lonFb({{"nviConfigSrc", lonDp(1, 0x12, "/~/type/value/LON/0000000000000000-0/SNVT_config_src")}});
    DriverDevice* fcu = putDevice(30, lonAddress("0A 00 00 00 00 01") + R"(,"label":"fcu")", fb);
    // Discards what creating the device reported, so that the empty list below speaks only of the
    // failed call.
    takeCallbacks();
    EXPECT_FALSE(fcu->setConfigSourceExternal()) << "no host node";
    EXPECT_TRUE(takeCallbacks().empty());
    startNi();
    EXPECT_TRUE(fcu->setConfigSourceExternal());
    const std::vector<std::string> callbacks = takeCallbacks();
    // Exactly one report, and it follows a call that returned true; the earlier call without a
    // host node returned false and reported nothing.
    ASSERT_EQ(1u, callbacks.size());
    EXPECT_NE(std::string::npos, callbacks[0].find("1")) << callbacks[0];
    // An update of the variable's index with the value 1.
    EXPECT_TRUE(advanceUntil([&] {
        for (const auto& r : received("fcu1", 0x80))
            if (r.data == "0101") return true;
        return false;
    }));
    // A device without such a variable gets nothing.
    DriverDevice* plain = putDevice(31, lonAddress("0A 00 00 00 00 02") + R"(,"label":"p")", "");
    EXPECT_FALSE(plain->setConfigSourceExternal());
}

TEST_F(LonDeviceStart, TheCommandsAreAskedAgainWhenTheNodeStateDisagrees)
{
    // Commands are asked again only while management is on; the end of this test switches it off
    // to show that.
    driver->SetManagementService(true);
    DriverDevice* fcu = putDevice(30, lonAddress("0A 00 00 00 00 01") + R"(,"label":"fcu")", "");
    // A missing desired value counts as online for applicationState, but for commission a
    // configured node is then asked again, just as with "decommission". An application state is
    // asked again only for a configured node: softOffline alone gives no request, while
    // softOffline together with configured does.
    const struct {
        const char* command;
        const char* desired; // null: no "desired"
        std::set<std::string> statuses;
        bool again;
    } cases[] = {
        {"commission", "commission", {"unconfigured"}, true},
        {"commission", "decommission", {"configured"}, true},
        {"commission", "commission", {"configured"}, false},
        {"commission", nullptr, {"configured"}, true},
        {"commission", "decommission", {"unconfigured"}, false},
        {"applicationState", nullptr, {"configured", "softOffline"}, true},
        {"applicationState", nullptr, {"configured"}, false},
        {"applicationState", nullptr, {"softOffline"}, false},
        {"applicationState", "offline", {"configured"}, true},
        {"applicationState", "offline", {"configured", "softOffline"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.desired ? c.desired : "-") + " " +
                     ::testing::PrintToString(c.statuses));
        // All cases share one device, so both commands are deleted first. Otherwise a request left
        // by the case before would make the next one look as if it had asked.
        driver::CmdTableWrapper commands(&fcu->getCommandTable());
        commands.deleteCommand("commission");
        commands.deleteCommand("applicationState");
        driver::CmdWrapper& command = commands[c.command];
        if (c.desired) command.getCommand()->getCmdChangeable()->getArg()["desired"] = c.desired;
        // Finished on purpose: a request seen after requestDesiredCommands() can then only come
        // from that call.
        command.setDone();
        // Each of the three is set or cleared explicitly, since a status left from the previous
        // case would change the result.
        for (const char* name : {"unconfigured", "configured", "softOffline"})
            fcu->updateStatus(name, c.statuses.count(name) != 0);
        fcu->requestDesiredCommands();
        EXPECT_EQ(c.again, DriverDevice::isCommandState(fcu->getCommandTable(), c.command,
                                                        schema::fragment::Cmd::PS_Request));
    }
    // The node state written asks for it too.
    driver::CmdTableWrapper commands(&fcu->getCommandTable());
    commands["commission"].getCommand()->getCmdChangeable()->getArg()["desired"] = "commission";
    // A failed command is asked again as well, not only a done one. State 2 is the one kNet gives
    // the blank node without a domain, which disagrees with the desired commission.
    commands["commission"].setError();
    fcu->setStatus(2, false);
    EXPECT_TRUE(DriverDevice::isCommandState(fcu->getCommandTable(), "commission", schema::fragment::Cmd::PS_Request));
    // Never for a router.
    DriverDevice* bridge = putDevice(31, lonAddress("0A 00 00 00 00 10") + "," + kLonRouterProgId, "");
    driver::CmdTableWrapper routerCommands(&bridge->getCommandTable());
    routerCommands["commission"].setDone();
    bridge->setStatus(2, false);
    // The device is the same in all but its router program id, and the command stays done although
    // the same state 2 was written.
    EXPECT_TRUE(DriverDevice::isCommandState(bridge->getCommandTable(), "commission", schema::fragment::Cmd::PS_Done));
    // Without network management nothing is asked.
    driver->SetManagementService(false);
    commands["commission"].setDone();
    fcu->setStatus(2, false);
    EXPECT_TRUE(DriverDevice::isCommandState(fcu->getCommandTable(), "commission", schema::fragment::Cmd::PS_Done));
}

// ---------------------------------------------------------------- remote network interfaces

TEST_F(LonDeviceStart, ANewRemoteInterfaceGetsItsDefaultsAndAKeyOfItsOwn)
{
    DriverDevice* first = putDevice(40, lonAddress("0A 00 00 00 00 40") + R"(,"label":"r1")", "", kLonRniType);
    DriverDevice* second = putDevice(41, lonAddress("0A 00 00 00 00 41") + R"(,"label":"r2")", "", kLonRniType);
    DriverDevice* field = putDevice(42, lonAddress("0A 00 00 00 00 42"), "");
    // Thirty-two hexadecimal digits make a key of 16 bytes; the match covers the whole text, so a
    // longer or shorter key fails.
    const std::regex key("[0-9A-Fa-f]{32}");
    for (DriverDevice* rni : {first, second}) {
        EXPECT_EQ(1628, rni->getRniPort());
        EXPECT_TRUE(std::regex_match(rni->getRniAuthKey(), key)) << rni->getRniAuthKey();
        EXPECT_EQ(1629, rni->getLsPort());
        EXPECT_EQ("false", rni->getAddressString("lsEnable"));
    }
    // Two interfaces are created just for this comparison: a fixed default key would pass the
    // pattern above but fail here.
    EXPECT_NE(first->getRniAuthKey(), second->getRniAuthKey());
    for (const char* name : {"rniPort", "rniAuthKey", "lsPort", "lsEnable"})
        EXPECT_FALSE(field->hasAddressValue(name)) << name;
    // A key the host gave stays.
    DriverDevice* given =
        putDevice(43, lonAddress("0A 00 00 00 00 43") + R"(,"address":{"rniAuthKey":"00112233445566778899AABBCCDDEEFF"})",
                  "", kLonRniType);
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", given->getRniAuthKey());
}

TEST_F(LonDeviceStart, RemoteInterfacesOnNativeAndIp70Interfaces)
{
    // The address carries ipAddress and hostName, which the start must remove as it does for the
    // network interface, and lsEnable as "true" where a new device would get "false".
    DriverDevice* native = putDevice(40,
                                     R"("interface":"lon","link":{"channel":"/~/20"},"label":"rn","uniqueId":"0A 00 00 00 00 40",)"
                                     R"("address":{"ipAddress":"10.0.0.5","hostName":"h","lsEnable":"true"})",
                                     "", kLonRniType);
    dropScheduledStarts();
    native->start();
    // A remote interface has no internal application, so the started interface name is the sign
    // that it runs. Being online is no such sign either, as it shows offline while running.
    EXPECT_EQ("LON1", native->getStartedInterface());
    EXPECT_FALSE(native->hasAddressValue("ipAddress"));
    EXPECT_FALSE(native->hasAddressValue("hostName"));
    EXPECT_EQ(1, native->getRecordedCalls().lspaSteps);
    EXPECT_FALSE(native->getOnline()) << "a running remote interface shows offline";
    EXPECT_EQ(nullptr, native->getInternalApp());
    native->stop();
    EXPECT_TRUE(driver->getLtChannels().empty()) << "the remote interface gives its channel back";

    // Niface 6 holds the address and channel 22 of type IP-70 links to it; both must be known to
    // the driver before the device that uses the channel is put.
    host("PUT", "/~/6", docText("/~/type/niface", 6, "", R"("inet":{"address":"10.0.0.2"})"));
    host("PUT", "/~/22",
         docText("/~/type/channel/LON/IP-70", 22, R"("hardwareType":"Ethernet","link":{"niface":"/~/6"})"));
    drain();
    DriverDevice* ip70 =
        putDevice(41, R"("interface":"lon","link":{"channel":"/~/22"},"label":"r70","uniqueId":"0A 00 00 00 00 41")", "", kLonRniType);
    dropScheduledStarts();
    LogCapture log(base::Logger::DEBUG);
    ip70->start();
    EXPECT_NE(std::string::npos, log.text().find("DriverDevice::startRNI, stop device " + ip70->getLogName() +
                                                 " before starting"));
    EXPECT_NE(std::string::npos, log.text().find("startRNI][" )) << "its start error is logged";
    // The closing and opening brackets make this match the prefix of an error line only. The stop
    // message checked above also contains startRNI, but is followed by a comma.
    EXPECT_TRUE(ip70->getStartedInterface().empty());
    // The failed start clears the interface name and arms the same 5000 ms retry as a network
    // interface that finds no name.
    EXPECT_TRUE(ip70->getStartTimer().getRunning());
    EXPECT_EQ(5000, ip70->getStartTimer().getMillis());
}

// ---------------------------------------------------------------- routers

TEST_F(LonDeviceStart, RouterPairsThatDoNotStart)
{
    // Both sides on one interface.
    putRouter(50, R"("link":{"channel":"/~/20")", kLonRouterIp70Type, R"("link":{"channel":"/~/20")");
    // Both sides name channel 20 and so LON1. The pair is refused without leaving an application,
    // a started interface or a channel behind.
    device(50)->startRouter();
    EXPECT_EQ(nullptr, device(50)->getInternalApp());
    EXPECT_TRUE(device(50)->getStartedInterface().empty());
    EXPECT_TRUE(driver->getLtChannels().empty());

    // An IP-70 far side is only logged, and the native channel no application holds goes.
    host("PUT", "/~/6", docText("/~/type/niface", 6, "", R"("inet":{"address":"10.0.0.2"})"));
    host("PUT", "/~/22",
         docText("/~/type/channel/LON/IP-70", 22, R"("hardwareType":"Ethernet","link":{"niface":"/~/6"})"));
    drain();
    // The ids of both sides are given here so that the log can be checked for each by itself.
    putRouter(60, R"("link":{"channel":"/~/20")", kLonRouterIp70Type, R"("link":{"channel":"/~/22")", "0A 00 00 00 00 60",
              "0A 00 00 00 00 61");
    LogCapture log(base::Logger::INFO);
    device(60)->startRouter();
    EXPECT_NE(std::string::npos, log.text().find("Start an IP-70 to native LonTalk Router with the following parameter:\n"));
    // The near device supplies the LonTalk id and the far one the IP id; sides mixed up would show
    // as 60 and 61 swapped.
    EXPECT_NE(std::string::npos, log.text().find("LtNeuronId:\t0A 00 00 00 00 60\n"));
    EXPECT_NE(std::string::npos, log.text().find("IpNeuronId:\t0A 00 00 00 00 61\n"));
    EXPECT_EQ(nullptr, device(60)->getInternalApp());
    EXPECT_EQ(nullptr, device(61)->getInternalApp());
    EXPECT_TRUE(driver->getLtChannels().empty());
    // Differs from the remote interface on IP-70, whose failed start arms the timer: this pair
    // stays down until something else starts it.
    EXPECT_FALSE(device(60)->getStartTimer().getRunning()) << "no retry";
}

TEST_F(LonDeviceStart, TheRouterTypeOfARouterOnTheNetwork)
{
    startNi();
    // Devices 70 and 71 carry the neuron ids of br1 and of its far side, and link to each other.
    // Both start as "Repeater", which differs from the bridge type in kNet, so a change is
    // visible.
    putDevice(70, lonAddress("0A 00 00 00 00 10") + R"(,"link":{"router":"/~/71"},"label":"near",)" + kLonRouterProgId +
                      R"(,"address":{"routerSide":"Near","routerMode":"Repeater"})",
              "");
    putDevice(71, lonAddress("0A 00 00 00 00 11") + R"(,"link":{"router":"/~/70"},"label":"farside",)" + kLonRouterProgId +
                      R"(,"address":{"routerSide":"Far","routerMode":"Repeater"})",
              "");
    // Asked on the near side only, yet the answer is written to both devices of the pair.
    device(70)->checkExternalRouterType();
    EXPECT_EQ("Bridge", device(70)->getAddressString("routerMode"));
    EXPECT_EQ("Bridge", device(71)->getAddressString("routerMode"));

    // The near side silent: the far side is read through it with the far-side escape.
    device(70)->setRouterMode(3);
    device(71)->setRouterMode(3);
    setFault("br1", R"({"code": "0x6D", "do": "silence"})");
    // The record of calls also holds those of the first half, so only entries from this position
    // on are examined.
    const size_t before = net.calls().size();
    EXPECT_TRUE(whileAdvancing([&] {
        device(70)->checkExternalRouterType();
        return true;
    }));
    bool escaped = false;
    const std::vector<lonstack::sim::CallRecord> calls = net.calls();
    // Looks for code 0x7E that carries 0x6D as its sub code and goes to the far side's neuron id.
    // A plain 0x6D to the near side is not enough.
    for (size_t i = before; i < calls.size(); ++i)
        escaped = escaped || (calls[i].code == 0x7E && calls[i].sub == 0x6D && calls[i].destination == "id 0A0000000011");
    EXPECT_TRUE(escaped) << "the far side asked with the far-side escape";
    EXPECT_EQ("Repeater", device(70)->getAddressString("routerMode")) << "no answer: unchanged";

    // Not a router by its program id: nothing is asked.
    DriverDevice* plain = putDevice(72, lonAddress("0A 00 00 00 00 01") + R"(,"address":{"routerMode":"Learning"})", "");
    plain->checkExternalRouterType();
    EXPECT_EQ("Learning", plain->getAddressString("routerMode"));
}

// The block "routerTableConfig" with its four points holding the given values.
std::string routerTableFb(const std::vector<std::string>& values)
{
    std::string dps;
    // All four points are always there; a value not given becomes the empty array. With one value
    // passed, the first point holds it and the other three hold "[]".
    for (size_t i = 0; i < 4; ++i) {
        const std::string value = i < values.size() ? values[i] : "[]";
        // The value is pasted in as raw JSON, so callers can also pass something that is no array,
        // such as 17, and see how the reader takes it.
        dps += std::string(i ? "," : "") + "\"" + DriverDevice::routingTableDps[i] + R"(":{"cfg":)" +
               lonDp(static_cast<int>(i), -1, "array") + R"(,"dat":{"value":)" + value + "}}";
    }
    return R"({"routerTableConfig":{"meta":{"type":"/~/type/fb/LON/routerTableConfig","handle":1},"dp":{)" + dps +
           "}}}";
}

TEST_F(LonDeviceStart, TheForwardingTablesBecomeTheRouterTableConfigPoints)
{
    DriverDevice* side = putDevice(50, R"("link":{"channel":"/~/20"},"label":"lt","uniqueId":"0A 00 00 00 00 10",)" +
                                           kLonRouterProgId,
                                   routerTableFb({}), kLonRouterLtType);
    ASSERT_NE(nullptr, side);
    dropScheduledStarts();
    side->checkRouterTables();
    EXPECT_TRUE(takeCallbacks().empty()) << "no router application: nothing";
    // The id is set for the handle before the application is made with that same handle. It is
    // kept by the platform and not by the device, so it is cleared at the end, after stop().
    lonstack::LtPlatform::setUniqueId(lon_driver::NeuronId("0A0000000010").toLtUniqueId(), side->getHandle());
    auto app = std::make_unique<lonstack::LtRouterApp>(side->getHandle(), channel.get(), 1);
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->getRegistrationResult());
    lonstack::LtRoutingMap map;
    // Numbers chosen at byte borders: subnet 1 is in the first byte, 8 is the first bit of the
    // second, and group 255 is the last bit of the map. They come out as lists of numbers, not as
    // bytes.
    map.setSubnet(1, true);
    map.setSubnet(8, true);
    map.setGroup(255, true);
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->updateRoute(0, map));
    // The device owns the application from here on, and the local pointer is empty; the route had
    // to be set before.
    side->setRouterApp(std::move(app));
    side->checkRouterTables();
    // All reports are joined into one text, so neither their number nor their order matters to the
    // search.
    const std::string text = ::testing::PrintToString(takeCallbacks());
    EXPECT_NE(std::string::npos, text.find("[1,8]")) << text;
    EXPECT_NE(std::string::npos, text.find("[255]")) << text;
    side->stop();
    lonstack::LtPlatform::clearUniqueId(side->getHandle());
}

TEST_F(LonDeviceStart, TheNumbersOfARouterTableValueSetTheirBits)
{
    // Number n sets bit n % 8 of byte n / 8: 9 gives 0x02 in byte 1, 255 gives 0x80 in byte 31,
    // and 256 is dropped. Of the odd values only 2.9 counts, cut to 2, which gives 0x04.
    // 4294967296 must not wrap round to 0, or byte 0 would be 0x05. A value that is no array sets
    // nothing.
    const struct {
        const char* value;
        std::vector<std::pair<int, int>> bytes; // index, value
    } cases[] = {
        {"[0,9,255,256]", {{0, 0x01}, {1, 0x02}, {31, 0x80}}},
        {"[7,7,6]", {{0, 0xC0}}},
        {"[-1,4294967296,1e10,\"3\",null,2.9]", {{0, 0x04}}},
        {"{\"a\":1}", {}},
        {"17", {}},
    };
    int id = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The id is also pasted into the neuron id as its last two digits, so it has to stay a
        // two-digit number.
        ++id;
        DriverDevice* side = putDevice(id, lonAddress("0A 00 00 00 00 " + std::to_string(id)), routerTableFb({c.value}));
        ASSERT_NE(nullptr, side);
        const driver::Fb* block = side->getFbs().at("routerTableConfig");
        uint8_t map[33] = {};
        map[32] = 0x5A; // past the map: never written
        DriverDevice::initRoutingTable(map, block->getDps().at("forwardSubnetsDomain0"));
        uint8_t expected[33] = {};
        expected[32] = 0x5A;
        for (const auto& b : c.bytes) expected[b.first] = static_cast<uint8_t>(b.second);
        for (int i = 0; i < 33; ++i) EXPECT_EQ(expected[i], map[i]) << "byte " << i;
    }
    // Bits already set stay; without a data point nothing is set and the error is logged.
    uint8_t map[32] = {0xFF};
    {
        LogCapture log(base::Logger::ERROR);
        DriverDevice::initRoutingTable(map, nullptr);
        EXPECT_NE(std::string::npos,
                  log.text().find("[DriverDevice::kest::lon_driver::DriverDevice::initRoutingTable]DP not found\n"));
    }
    EXPECT_EQ(0xFF, map[0]);
    // The near side's four maps first; nothing without the far device.
    DriverDevice* near = putDevice(90, lonAddress("0A 00 00 00 00 90"), routerTableFb({"[1]", "[2]", "[3]", "[4]"}));
    DriverDevice* far = putDevice(91, lonAddress("0A 00 00 00 00 91"), routerTableFb({"[9]", "[10]", "[11]", "[12]"}));
    // Zeroed first, as bits are only added to a map and never cleared.
    DriverDevice::RoutingMaps maps{};
    // A missing far device leaves even the near side's four maps empty, so a caller never gets
    // half a set.
    DriverDevice::initRoutingTables(&maps, near, nullptr);
    for (const auto& one : maps)
        for (uint8_t byte : one) EXPECT_EQ(0, byte);
    DriverDevice::initRoutingTables(&maps, near, far);
    // Eight different numbers, so each map can be told by its content: places 0 to 3 are the near
    // side's points, 4 to 7 the far side's. For 9 that is byte 1 with the value 2, for 12 byte 1
    // with the value 16.
    const int bits[8] = {1, 2, 3, 4, 9, 10, 11, 12};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(1 << (bits[i] % 8), maps[i][static_cast<size_t>(bits[i] / 8)]) << i;
}

// ---------------------------------------------------------------- related objects

TEST_F(LonDeviceStart, DevicesFollowTheDocumentsTheyLinkTo)
{
    DriverDevice* nid = putNi(2);
    nid->start();
    ASSERT_EQ("LON1", nid->getStartedInterface());
    const schema::Iface& same = *driver->getCachedIface("/~/4");
    // Taken after start(), which may record stops itself; from here on only the update can add
    // one.
    const int32_t stops = nid->getRecordedCalls().stops;
    nid->onRelatedObjectUpdate("meta/link/iface", "iface", same);
    EXPECT_EQ(stops, nid->getRecordedCalls().stops) << "the same name: no stop";
    EXPECT_FALSE(nid->getStartTimer().getRunning()) << "and no restart";

    // A changed host of a RouterIp70 restarts its LonTalk side, not itself.
    host("PUT", "/~/40", docText("/~/type/host", 40, R"("hostType":"local","address":"10.0.0.2")"));
    drain();
    // The far side reaches its host only through the link to document 40, which is therefore put
    // and drained before the pair.
    putRouter(50, R"("link":{"channel":"/~/20")", kLonRouterIp70Type, R"("link":{"host":"/~/40")");
    host("PUT", "/~/40", docText("/~/type/host", 40, R"("hostType":"local","address":"10.0.0.3")"));
    drain();
    // The changed document is handed over directly, so the start seen next belongs to this call on
    // device 51. It is due on device 50 after 1000 ms, not the 5000 ms of a failed start.
    device(51)->onRelatedObjectUpdate("meta/link/host", "host", *driver->getCachedHost("/~/40"));
    EXPECT_TRUE(device(50)->isStartPending());
    EXPECT_EQ(1000, device(50)->getStartTimer().getMillis());
    EXPECT_FALSE(device(51)->isStartPending());

    // A new address of the niface of a RouterLtIp without its LonTalk side restarts nothing.
    host("PUT", "/~/6", docText("/~/type/niface", 6, "", R"("inet":{"address":"10.0.0.7"})"));
    drain();
    // The link names router 61, which is never put, so there is no LonTalk side that could be
    // restarted.
    DriverDevice* lonely = putDevice(60, R"("interface":"lon","link":{"niface":"/~/6","router":"/~/61"},"label":"alone",)"
                                         R"("uniqueId":"0A 00 00 00 00 60",)" + kLonRouterProgId,
                                     "", kLonRouterLtIpType);
    dropScheduledStarts();
    {
        LogCapture log(base::Logger::DEBUG);
        // The update is still noticed and logged, from '' because the device had no address
        // before; only the restart is left out.
        lonely->onRelatedObjectUpdate("meta/link/niface", "niface", *driver->getCachedNiface("/~/6"));
        EXPECT_NE(std::string::npos,
                  log.text().find("[DriverDevice::onRelatedNifaceUpdate] niface update for Device: '" +
                                  lonely->getLogName() + "' update ipAddress from '' to '10.0.0.7'"));
    }
    EXPECT_FALSE(lonely->isStartPending());

    // A deleted niface stops the device; a deleted host link does not.
    LogCapture log(base::Logger::DEBUG);
    const int32_t before = nid->getRecordedCalls().stops;
    nid->onRelatedObjectDelete("meta/link/host", "host");
    EXPECT_EQ(before, nid->getRecordedCalls().stops);
    // The link path decides: the same call with the host path has just left the count alone, while
    // this one stops the device and clears its interface name.
    nid->onRelatedObjectDelete("meta/link/niface", "niface");
    EXPECT_EQ(before + 1, nid->getRecordedCalls().stops);
    EXPECT_NE(std::string::npos, log.text().find("DriverDevice::onReleatedObjectDelete, stop device " + nid->getLogName() +
                                                 ", linkpath: meta/link/niface"));
    EXPECT_TRUE(nid->getStartedInterface().empty());

    // Every change reaches the configuration-server companion, a channel's too.
    nid->setCfgSrvDevice(std::make_unique<lon_ltip_config_server::CfgSrvDriverDevice>(*nid));
    // An empty channel document is enough, since this and the delete below only have to pass
    // through the companion without trouble.
    schema::Channel channelDoc;
    nid->onRelatedObjectUpdate("meta/link/channel", "channel", channelDoc);
    nid->onRelatedObjectDelete("meta/link/channel", "channel");
    std::unique_ptr<schema::Host> hostDoc(document<schema::Host>(docText("/~/type/host", 3, R"("address":"10.0.0.3")")));
    nid->onRelatedObjectUpdate("meta/link/host", "host", *hostDoc);
    // Read from the companion and not from the device, which shows that the host update was handed
    // on.
    EXPECT_EQ("10.0.0.3", nid->getCfgSrvDevice()->getHostAddressText());
}

TEST_F(LonDeviceStart, TheNoChannelTagIsSetOnceAndRemovedAlone)
{
    DriverDevice* fcu = putDevice(30, lonAddress("0A 00 00 00 00 01"), "");
    // Removing a tag that was never set must do no harm, so this comes before the capture begins.
    fcu->setNoChannelTag(false);
    LogCapture log(base::Logger::DEBUG);
    fcu->setNoChannelTag(true);
    fcu->setNoChannelTag(true);
    // Two calls but one log line: the second finds the tag and writes nothing, which spares a
    // needless change of the document.
    EXPECT_EQ(1u, occurrences(log.text(), "set deep tag sys/noChannel"));
    EXPECT_TRUE(fcu->hasNoChannelTag());
    fcu->setNoChannelTag(false);
    EXPECT_FALSE(fcu->hasNoChannelTag());
    // The tag is nested as sys/noChannel, and removing it must take only the inner part, because
    // "sys" may hold other tags.
    EXPECT_TRUE(util::SchemaUtil::hasTag(fcu->getMeta()->getTag(), "sys")) << "the tag sys stays";
}

} // namespace
} // namespace testing
} // namespace kest
