// The devices the driver runs on IP-852 channels over UDP on loopback: the network
// interface (reaching a device that the lonsim tool serves behind its router), remote
// interfaces, and router pairs between LON1 and an IP-852 endpoint of their own, with their
// failure paths. The ports are free ones of the test's.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"
#include "OXA_driver/LonIpTestSupport.h"
#include "OXA_driver/LonsimNets.h"

#include "kest/LogCapture.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace kest;
using namespace kest::testing;

namespace {

using lon_driver::DriverDevice;


// Counts the entries of /proc/self/fd. The number includes "." and ".." and the descriptor that
// opendir itself holds, the same surplus on each call, so only the difference between two calls
// has a meaning.
int openDescriptors()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        // Without this, each count would leave a descriptor open and the next one would come out
        // higher by itself.
        closedir(dir);
    }
    return n;
}

// Fixture for devices on loopback endpoints. A test first starts a simulated network, then puts
// the niface and device documents as the host would, and then starts the devices by hand. The two
// ports chosen in SetUp tie these steps together: they appear in the network text, in the
// documents and in the probes that check whether an endpoint is taken.
class LonDeviceIp852 : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        _niPort = freeDriverPort(0x7F000002u);
        _routerPort = freeDriverPort(0x7F000003u, _niPort);
        // A fatal failure here keeps the test body from running, so no test works with port 0.
        ASSERT_NE(0, _niPort);
        ASSERT_NE(0, _routerPort);
    }
    // LON1 alone, and the interface's endpoint without members.
    std::string aloneNet() const
    {
        return R"({"segments": {"tp0": {}}, "interfaces": {"LON1": {"segment": "tp0", "xcvrId": 4}},
                   "ip852": {")" + niEndpoint() + R"(": {"members": []}}})";
    }
    // The same text serves as the key of an entry under "ip852" and as a member in another entry,
    // so both must come from here to match.
    std::string niEndpoint() const { return "127.0.0.2:" + std::to_string(_niPort); }
    std::string routerEndpoint() const { return "127.0.0.3:" + std::to_string(_routerPort); }
    // The cast gives null for an unknown id as well as for a device of another class. The tests
    // use the result directly, so the id must have been put before.
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }

    // The niface /~/<id> on the address.
    void putNiface(int id, const std::string& address)
    {
        // The address given here is the one that a device linked to this niface later reports as
        // its ipAddress and started interface.
        host("PUT", "/~/" + std::to_string(id),
             docText("/~/type/niface", id, "", R"("inet":{"address":")" + address + "\"}"));
        drain();
    }
    // The network interface on the niface /~/2 (127.0.0.2) with its port, in domain 11 as 1/126.
    DriverDevice* putIpNi(int id, uint16_t port)
    {
        // The niface goes in first, because the device document links to /~/2. The port is written
        // as a bare number: 40001 would give "ipPort":40001.
        putNiface(2, "127.0.0.2");
        DriverDevice* created = putDevice(id,
                                     R"("link":{"niface":"/~/2"},"label":"ipni","uniqueId":"01 00 00 00 00 07",)"
                                     R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,)"
                                     R"("nodeId":126}],"ipPort":)" +
                                         std::to_string(port) + "}",
                                     "", kLonNiType);
        // Starts scheduled by the put are dropped, so that the test's own start() is the one that
        // counts, with its log capture or held endpoint already in place.
        dropScheduledStarts();
        return created;
    }
    // LON1 with fcu1 (1/5 in domain 11) on its segment, and both IP-852 endpoints each
    // other's members.
    void startRouterNet()
    {
        // The membership has to be mutual, as requests go from the interface to the router and
        // answers come back. The value 00C8 of nvoValue is what the router test expects to fetch,
        // as the bytes 0x00 and 0xC8.
        startNetwork(R"({
            "segments": {"tp1": {}},
            "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
            "ip852": {")" + niEndpoint() + R"(": {"members": [")" + routerEndpoint() + R"("]},
                      ")" + routerEndpoint() + R"(": {"members": [")" + niEndpoint() + R"("]}},
            "nodes": [
                {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501",
                 "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
                 "nvs": [{"index": 0, "name": "nvoValue", "dir": "out", "len": 2, "value": "00C8", "selector": "0011"}]}
            ]
        })");
        // Channel /~/20 links to iface /~/4, and the native router side links to the channel. This
        // chain must stand before putRouterPair() is called.
        putIface(4, "LON1");
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("link":{"iface":"/~/4"})"));
        drain();
    }
    // The RouterLt /~/50 on LON1 and the RouterLtIp /~/51 on the niface /~/3 (127.0.0.3).
    void putRouterPair(const std::string& mode = "Repeater")
    {
        // The two sides name each other through their "router" links, so the first document refers
        // to a device that is not there yet. Scheduled starts are dropped only after both are in.
        putNiface(3, "127.0.0.3");
        putDevice(50,
                  R"("interface":"lon","link":{"channel":"/~/20","router":"/~/51"},"label":"lt","uniqueId":"0A 00 00 00 00 30",)" +
                      kLonRouterProgId + R"(,"address":{"routerMode":")" + mode + R"(","domain":[{"domainId":"11",)"
                      R"("domainLength":1,"subnet":1,"nodeId":30}]})",
                  "", kLonRouterLtType);
        // The mode is written to both sides alike, but only this one carries routerSide "Far" and
        // a port. In domain 11 the sides sit in different subnets, 1/30 and 2/31.
        putDevice(51,
                  R"("interface":"lon","link":{"niface":"/~/3","router":"/~/50"},"label":"ip","uniqueId":"0A 00 00 00 00 31",)" +
                      kLonRouterProgId + R"(,"address":{"routerSide":"Far","routerMode":")" + mode + R"(","ipPort":)" +
                      std::to_string(_routerPort) + R"(,"domain":[{"domainId":"11","domainLength":1,"subnet":2,"nodeId":31}]})",
                  "", kLonRouterLtIpType);
        dropScheduledStarts();
    }

    // Both are zero until SetUp has found free ports.
    uint16_t _niPort = 0;
    uint16_t _routerPort = 0;
};

TEST_F(LonDeviceIp852, TheNetworkInterfaceReachesTheToolsDeviceOverUdp)
{
    std::string gateway;
    // The net text depends on the gateway endpoint, which is known only once a port has been
    // tried; hence the callback. The chosen endpoint also ends up in gateway, and the network
    // started below needs it as a member.
    const auto tool = LonsimProcess::onFreePort(
        4, _temp.path() + "/tool.json", [&](const std::string& g) { return lonsimToolNet(g, niEndpoint()); },
        gateway);
    ASSERT_TRUE(tool);
    startNetwork(R"({"segments": {"tp0": {}}, "interfaces": {"LON1": {"segment": "tp0", "xcvrId": 4}},
                     "ip852": {")" + niEndpoint() + R"(": {"members": [")" + gateway + R"("]}},
                     "simPeers": [")" + gateway + R"("]})");
    DriverDevice* nid = putIpNi(12, _niPort);
    // Opened before start() and at DEBUG, since the checks below read the parameter text that the
    // start writes.
    LogCapture log(base::Logger::DEBUG);
    nid->start();
    ASSERT_NE(nullptr, nid->getInternalApp()) << log.text();
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Start an IP NI Device with the following parameter:\n"));
    EXPECT_NE(std::string::npos, text.find("IpAddress:\t127.0.0.2\n"));
    EXPECT_NE(std::string::npos, text.find("Port:\t" + std::to_string(_niPort) + "\n"));
    // The document gave no address, only a niface link and a port; both address strings are filled
    // from the niface by the start.
    EXPECT_EQ("127.0.0.2", nid->getAddressString("ipAddress"));
    EXPECT_EQ("127.0.0.2", nid->getAddressString("hostName"));
    EXPECT_FALSE(nid->isCommandActive("setConfigServer")) << "no server named: none to point at itself";
    EXPECT_TRUE(nid->getOnline());

    // The request is addressed by unique id, so it needs no subnet and node of the target.
    const lonstack::LtUniqueId fcu1 = lon_driver::NeuronId("04A1B2C30001").toLtUniqueId();
    bool answered = false;
    // Up to twenty tries, ending with the first answer, so one request without a reply does not
    // fail the test.
    for (int attempt = 0; attempt < 20 && !answered; ++attempt)
        answered = whileAdvancing(
            [&] {
                return callHostNi([&](HostNI& node) {
                    lonstack::LtStatus answer;
                    return node.queryStatus(&fcu1, 512, 3, answer, false);
                });
            },
            16);
    EXPECT_TRUE(answered) << "fcu1 behind gw1 answers over UDP";
    // The device is stopped while the tool still runs; only then is the tool ended and its result
    // checked.
    nid->stop();
    EXPECT_EQ(0, tool->end());
}

TEST_F(LonDeviceIp852, ATakenEndpointIsRetriedWithoutLeakingItsChannels)
{
    startNetwork(aloneNet());
    // The holder takes the device's exact address and port before start(), and keeps them to the
    // end of the test, so that every retry below must fail.
    HeldEndpoint holder(0x7F000002u, _niPort);
    ASSERT_TRUE(holder.bound());
    DriverDevice* nid = putIpNi(12, _niPort);
    nid->start();
    ASSERT_EQ(nullptr, nid->getInternalApp());
    // Counted after the first failed start, so whatever that start opened for good belongs to the
    // baseline. The holder's own descriptor is in both counts too.
    const int before = openDescriptors();
    // Calling onTimer() directly stands in for the expiry, so no pass waits five seconds. Each
    // failed try must arm the timer again with 5000 ms; if one did not, the assertion at the top
    // of the next pass would end the test.
    for (int retry = 0; retry < 10; ++retry) {
        ASSERT_TRUE(nid->isStartPending()) << retry;
        EXPECT_EQ(5000, nid->getStartTimer().getMillis());
        nid->onTimer(nid->getStartTimer());
    }
    EXPECT_TRUE(nid->isStartPending()) << "still retried";
    EXPECT_EQ(before, openDescriptors()) << "every failed channel was released";
    EXPECT_FALSE(nid->getOnline());
}

TEST_F(LonDeviceIp852, ARemoteInterfaceKeepsItsChannelUntilItStops)
{
    startNetwork(aloneNet());
    putNiface(2, "127.0.0.2");
    // This document carries a port but no domain, unlike that of the network interface: the remote
    // interface is started without one.
    DriverDevice* rni = putDevice(40,
                                  R"("link":{"niface":"/~/2"},"label":"rni","uniqueId":"0A 00 00 00 00 40",)"
                                  R"("address":{"ipPort":)" +
                                      std::to_string(_niPort) + "}",
                                  "", kLonRniType);
    dropScheduledStarts();
    rni->start();
    // For a device on a niface the started interface is the IP address, where a native one records
    // a name such as LON1.
    EXPECT_EQ("127.0.0.2", rni->getStartedInterface());
    EXPECT_EQ("127.0.0.2", rni->getAddressString("ipAddress"));
    EXPECT_FALSE(rni->getOnline()) << "a remote interface shows no run state online";
    EXPECT_FALSE(hasStatus(*rni, "disabled"));
    // Its port is taken while it runs, and free again once it stopped.
    EXPECT_FALSE(HeldEndpoint(0x7F000002u, _niPort).bound());
    rni->stop();
    // The probe is a temporary that ends with its statement, so its hold on the port is over
    // before the start() below needs it.
    EXPECT_TRUE(HeldEndpoint(0x7F000002u, _niPort).bound());
    rni->start();
    EXPECT_EQ("127.0.0.2", rni->getStartedInterface()) << "a restart on its port";
    rni->stop();
}

TEST_F(LonDeviceIp852, ARouterPairCarriesTheInterfacesRequestsToTheNativeSegment)
{
    // The network and the interface come up first. The interface's only member is the router
    // endpoint, which nobody serves until startRouter() runs.
    startRouterNet();
    DriverDevice* nid = putIpNi(12, _niPort);
    nid->start();
    ASSERT_NE(nullptr, nid->getInternalApp());
    putRouterPair();
    LogCapture log(base::Logger::DEBUG);
    // Only the native side is told to start; it brings up the application of its partner 51 as
    // well.
    device(50)->startRouter();
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Start an IP852 to native LonTalk Router with the following parameter:\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("IpAddress:\t127.0.0.3\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Port:\t" + std::to_string(_routerPort) + "\n"));
    EXPECT_NE(std::string::npos, text.find("IP852 router started\n"));
    // The cast gives null both when there is no application and when it is of another class. The
    // asserts below must come before the first use of either pointer.
    auto* nearApp = dynamic_cast<lonstack::LtRouterApp*>(device(50)->getInternalApp());
    auto* farApp = dynamic_cast<lonstack::LtRouterApp*>(device(51)->getInternalApp());
    ASSERT_NE(nullptr, nearApp);
    ASSERT_NE(nullptr, farApp);
    // The link must hold in both directions, or packets would cross the pair one way only.
    EXPECT_EQ(farApp, nearApp->getPartner());
    EXPECT_EQ(nearApp, farApp->getPartner());
    EXPECT_EQ("LON1", device(50)->getStartedInterface());
    EXPECT_EQ("127.0.0.3", device(51)->getStartedInterface());
    EXPECT_EQ("127.0.0.3", device(51)->getAddressString("ipAddress"));
    EXPECT_TRUE(device(50)->getOnline());
    EXPECT_TRUE(device(51)->getOnline());
    // The mode text maps to a number: Repeater is 3 here, and the mode change test below pairs
    // Configured with 0, Learning with 1 and Bridge with 2.
    EXPECT_EQ(3, nearApp->getRouterType()) << "the address's Repeater";
    // The IP-852 side is the one checked against a configuration server; it names none.
    EXPECT_EQ(farApp->getChannel(), device(51)->getIpChannel());
    // The native side runs on LON1, so it has no IP channel to report.
    EXPECT_EQ(nullptr, device(50)->getIpChannel());
    EXPECT_TRUE(hasStatus(*device(51), "CfgSrvUnconfigured"));
    EXPECT_FALSE(device(51)->getCfgSrvCheckTimer().getRunning());

    // A fetch of the interface goes out on IP-852 and is answered from LON1's segment.
    const lonstack::LtUniqueId fcu1 = lon_driver::NeuronId("0A0000000001").toLtUniqueId();
    // Starts at -1 so that the loop runs at least once; it ends when a fetch gives the two bytes
    // of nvoValue.
    int length = -1;
    for (int attempt = 0; attempt < 10 && length != 2; ++attempt)
        whileAdvancing(
            [&] {
                return callHostNi([&](HostNI& node) {
                    uint8_t value[2] = {};
                    // fcu1 sits on tp1 and the interface has only its IP-852 endpoint, so a value
                    // can come back only through the router pair.
                    length = node.fetchNvValue(&fcu1, 0, 512, 3, value, 2, false);
                    return length == 2 && value[0] == 0x00 && value[1] == 0xC8;
                });
            },
            16);
    EXPECT_EQ(2, length);

    // Stopping the native side must take down both applications and give back the far side's
    // endpoint, just as one call started them.
    device(50)->stop();
    EXPECT_EQ(nullptr, device(50)->getInternalApp());
    EXPECT_EQ(nullptr, device(51)->getInternalApp());
    EXPECT_TRUE(HeldEndpoint(0x7F000003u, _routerPort).bound()) << "the far side's port is free again";
    nid->stop();
}

TEST_F(LonDeviceIp852, ATakenRouterPortLeavesBothSidesOfflineAndIsRetried)
{
    startRouterNet();
    putRouterPair();
    // The far side's port is taken after the documents are in but before startRouter(), so the
    // failure falls into the start itself.
    HeldEndpoint holder(0x7F000003u, _routerPort);
    ASSERT_TRUE(holder.bound());
    device(50)->startRouter();
    // LON1 would be usable for the native side, yet it must not run alone: when one side cannot
    // open its channel, neither keeps an application.
    EXPECT_EQ(nullptr, device(50)->getInternalApp());
    EXPECT_EQ(nullptr, device(51)->getInternalApp());
    EXPECT_FALSE(device(50)->getOnline());
    EXPECT_FALSE(device(51)->getOnline());
    EXPECT_TRUE(device(50)->getStartedInterface().empty()) << "nothing recorded";
    EXPECT_TRUE(device(51)->getStartedInterface().empty());
    // The retry is expected on the native side, the one startRouter() was called on.
    EXPECT_TRUE(device(50)->isStartPending());
    EXPECT_EQ(5000, device(50)->getStartTimer().getMillis());
    EXPECT_TRUE(driver->getLtChannels().empty()) << "the native channel no application holds went";
}

TEST_F(LonDeviceIp852, AModeChangeReconfiguresBothApplications)
{
    startRouterNet();
    // Starts as Configured, type 0, so that the first row of the table is a real change.
    putRouterPair("Configured");
    device(50)->startRouter();
    auto* nearApp = dynamic_cast<lonstack::LtRouterApp*>(device(50)->getInternalApp());
    auto* farApp = dynamic_cast<lonstack::LtRouterApp*>(device(51)->getInternalApp());
    ASSERT_NE(nullptr, nearApp);
    ASSERT_NE(nullptr, farApp);
    ASSERT_EQ(0, nearApp->getRouterType());
    // domain says whether the mode writes the device's domain into entry 0 of both applications.
    // The order of the rows matters: each mode differs from the one before it, since a repeated
    // mode would change nothing and the cleared entries would stay empty.
    const struct {
        const char* mode;
        int type;
        bool domain;
    } cases[] = {{"Bridge", 2, true}, {"Configured", 0, false}, {"Learning", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each side's domain entry cleared, so that an installation shows.
        for (lonstack::LtRouterApp* app : {nearApp, farApp})
            app->updateDomainConfiguration(0, lonstack::LtDomainConfiguration(0), false, false);
        // The mode is changed on the native side only, and setRouterType() has to carry it over to
        // the partner; the loop below therefore checks both applications.
        device(50)->setAddressString("routerMode", c.mode);
        // Opened after the entries were cleared, so that the text holds just what setRouterType()
        // logs.
        LogCapture log(base::Logger::INFO);
        device(50)->setRouterType();
        const std::string text = log.text();
        for (lonstack::LtRouterApp* app : {nearApp, farApp}) {
            EXPECT_EQ(c.type, app->getRouterType());
            // Begins as an unused entry and is filled by the call below. Configured leaves it
            // unused, while Bridge and Learning must put a domain in.
            lonstack::LtDomainConfiguration entry(0);
            ASSERT_EQ(lonstack::LT_NO_ERROR, app->getDomainConfiguration(0, entry));
            EXPECT_EQ(c.domain, entry.getDomain().inUse());
            lonstack::LtStatus state;
            ASSERT_EQ(lonstack::LT_NO_ERROR, app->retrieveStatus(state));
            // Only the low three bits of the node state are compared, so other bits set in it do
            // not matter. The state follows the domain: without one, the application counts as
            // unconfigured.
            EXPECT_EQ(c.domain ? lonstack::LtStatus::STATE_CONFIGURED : lonstack::LtStatus::STATE_UNCONFIGURED,
                      state.getNodeState() & 7);
        }
        // The log must agree with the entries. The length 1 is the domainLength of both router
        // documents, whose domain id 11 is one byte.
        EXPECT_EQ(c.domain, text.find("Install domain: Set DomainLength: 1") != std::string::npos) << text;
    }
    // The same mode again changes nothing.
    LogCapture log(base::Logger::INFO);
    // The last row left Learning in place, so this call finds the mode unchanged and must not
    // install the domain a second time.
    device(50)->setRouterType();
    EXPECT_EQ(std::string::npos, log.text().find("Install domain")) << log.text();
    device(50)->stop();
}

TEST_F(LonDeviceIp852, AnInternalDeviceRunsOnItsOwnEndpointOnceThatIsFree)
{
    startNetwork(aloneNet());
    putNiface(2, "127.0.0.2");
    // Like the remote interface, this device is given just a niface and a port; its type is the
    // default of putDevice().
    DriverDevice* lta = putDevice(45,
                                  R"("link":{"niface":"/~/2"},"label":"iplta","uniqueId":"0A 00 00 00 00 45",)"
                                  R"("address":{"ipPort":)" +
                                      std::to_string(_niPort) + "}",
                                  "");
    dropScheduledStarts();
    {
        // The holder lives only inside this block. Its end frees the endpoint, while the retry
        // armed by the last failed try stays pending.
        HeldEndpoint holder(0x7F000002u, _niPort);
        ASSERT_TRUE(holder.bound());
        lta->start();
        ASSERT_EQ(nullptr, lta->getInternalApp());
        const int before = openDescriptors();
        // One more failed try per pass, each of which must release its channel; the count after
        // the loop would grow with every one left open.
        for (int retry = 0; retry < 5; ++retry) {
            ASSERT_TRUE(lta->isStartPending()) << retry;
            EXPECT_EQ(5000, lta->getStartTimer().getMillis());
            lta->onTimer(lta->getStartTimer());
        }
        EXPECT_EQ(before, openDescriptors()) << "every failed channel was released";
        EXPECT_FALSE(lta->getOnline());
    }
    // The next retry finds the endpoint free.
    ASSERT_TRUE(lta->isStartPending());
    LogCapture log(base::Logger::INFO);
    // The same timer call that failed five times succeeds now, without a new start() or a changed
    // document.
    lta->onTimer(lta->getStartTimer());
    ASSERT_NE(nullptr, lta->getInternalApp()) << log.text();
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Start an IP Lta Device with the following parameter:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("IpAddress:\t127.0.0.2\n"));
    EXPECT_NE(std::string::npos, text.find("Port:\t" + std::to_string(_niPort) + "\n"));
    EXPECT_EQ("127.0.0.2", lta->getAddressString("ipAddress"));
    EXPECT_TRUE(lta->getOnline());
    EXPECT_FALSE(HeldEndpoint(0x7F000002u, _niPort).bound()) << "it holds its endpoint while it runs";
    lta->stop();
    EXPECT_TRUE(HeldEndpoint(0x7F000002u, _niPort).bound());
}

} // namespace
