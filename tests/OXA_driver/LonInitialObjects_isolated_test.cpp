// The driver's initial objects and the router defaults it reads for them from
// "./config/.router.json" below the working folder, which is this program's to change.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/LonDriver.h"
#include "kest/LogCapture.h"
#include "kest/ProcessGuards.h"
#include "kest/TempDir.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Iface.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/channel/LtNetworkDescription.h"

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
        // The stream is a temporary and closes at the end of the statement, so the text is in the
        // file before the driver reads it. A second write replaces the first.
        std::ofstream(_folder.path() + "/config/.router.json", std::ios::binary | std::ios::trunc) << text;
    }

private:
    // The order of these two members matters: the folder has to exist before the guard is built
    // from its path, and because members are destroyed in reverse, the guard goes before the
    // folder does.
    TempDir _folder{"router_defaults"};
    CwdGuard _cwd;
};

std::unique_ptr<schema::Iface> iface(const std::string& moreMeta)
{
    // moreMeta is added behind the type member, so it has to begin with a comma or be empty.
    return std::unique_ptr<schema::Iface>(
        document<schema::Iface>(R"({"meta":{"id":4,"type":"/~/type/iface")" + moreMeta + "}}"));
}

class LonRouterDefaults : public LonDriverFixture {
protected:
    // What the driver reads for the interface: "ok|name|port|index|routerMode|domainId".
    std::string read(const schema::Iface& of)
    {
        // The start values are markers: one that still stands in the result shows that the driver
        // left the argument untouched, as with "dflt" for the name or -1 for the index.
        std::string name = "dflt";
        int32_t port = 0;
        int32_t index = -1;
        std::string mode = "-";
        std::string domain = "-";
        const bool ok = driver->getRouterDefaultsForIface(of, name, port, index);
        const bool modeOk = driver->getRouterDefaultForIface(of, "routerMode", mode);
        driver->getRouterDefaultForIface(of, "domainId", domain);
        // A "!" behind the first word means that the single value routerMode could not be looked
        // up. "true!|dflt|0|-1|-|-" thus reads: the defaults call succeeded, the routerMode call
        // did not, and nothing was filled in.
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
    // Two kinds of failure are kept apart. With no file, or one that does not parse, the call
    // returns true and the defaults stand. With a file that parses, it returns false if the file
    // is no object or the interface has no uniqueId. A value of the wrong type, such as the port
    // "1630" as text, is passed over without failing the call.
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
        // The driver reads the path relative to the working folder, and so does the remove below.
        // A row without a file has to delete it, because a file written for another row would
        // stay.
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
    // The result is true although the file is cut off: a file that does not parse counts like one
    // that is not there, and the log is where the difference shows.
    EXPECT_TRUE(driver->getRouterDefaultsForIface(*iface(R"(,"uniqueId":"U1")"), name, port, index));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[LonDriver::getRouterDefaultsForIface] Read ./config/.router.json\n"));
    EXPECT_NE(std::string::npos, text.find("[JsonFileReader::load] failed to parse file\n"));
}

// ---------------------------------------------------------------- the initial objects

// LON1 and LON2, TP/FT-10 interfaces of the virtual network, on segments of their own.
constexpr const char* kTwoInterfaces = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}, "LON2": {"segment": "tp2", "xcvrId": 4}},
    "nodes": []
})";

class LonInitialObjects : public LonSimFixture {
protected:
    void SetUp() override
    {
        // The base class comes first, since startNetwork works on the fixture it sets up. The
        // virtual network has to run before a test brings in LON1 or LON2.
        LonSimFixture::SetUp();
        startNetwork(kTwoInterfaces);
    }
    // The local host 3 with its network interface 5 on the Ethernet interface 9.
    void putHost(const std::string& address = "10.0.0.2")
    {
        // The three documents form a chain: host 3 names network interface 5, and that names
        // Ethernet interface 9. The address goes into the host and the network interface alike, so
        // the two agree.
        host("PUT", "/~/9",
             docText("/~/type/iface", 9, R"("class":"net","hardwarePath":"eth0","devPath":"/sys/devices/eth0","uniqueId":"E9")"));
        host("PUT", "/~/3",
             docText("/~/type/host", 3, R"("hostType":"local","address":")" + address + R"(","niface":{"/~/5":")" +
                                            address + "\"}"));
        host("PUT", "/~/5",
             docText("/~/type/niface", 5, R"("iface":"/~/9")", R"("inet":{"address":")" + address + R"("})"));
        drain();
    }
    // A LON USB interface at /~/<id> on the hardware path.
    void putIface(int id, const std::string& path, const std::string& more = std::string())
    {
        // The id runs through the whole document: 6 gives the label "LON USB 6", the uniqueId "U6"
        // and the USB port "1-1.6". Tests rely on that for the keys of the defaults file and for
        // the routers' port. Text in more has to begin with a comma.
        host("PUT", "/~/" + std::to_string(id),
             docText("/~/type/iface", id,
                     R"("class":"tty","label":"LON USB )" + std::to_string(id) + R"(","hardwarePath":")" + path +
                         R"(","uniqueId":"U)" + std::to_string(id) + R"(","usb":{"port":"1-1.)" + std::to_string(id) +
                         "\"}" + more));
        drain();
    }
    void check()
    {
        // Called directly, so a test need not wait for the timer; the drain then handles the
        // messages the check has queued.
        driver->checkInitialObjects();
        drain();
    }
    template <class T, class Map>
    std::vector<T*> byLabel(const Map& map, const std::string& label)
    {
        // Objects of another class, and those without meta or label, are skipped. The pointers
        // returned are still the driver's and must not be used once the object is deleted.
        std::vector<T*> out;
        for (const auto& entry : map) {
            auto* object = dynamic_cast<T*>(entry.second);
            const auto* meta = object ? object->getMeta() : nullptr;
            if (meta && meta->getLabel() && *meta->getLabel() == label) out.push_back(object);
        }
        return out;
    }
    lon_driver::DriverChannel* channel(const std::string& label)
    {
        auto found = byLabel<lon_driver::DriverChannel>(driver->getChannels(), label);
        // Null stands for none and also for more than one, so a test that gets a channel knows at
        // the same time that the label is unique.
        return found.size() == 1 ? found[0] : nullptr;
    }
    std::vector<lon_driver::DriverDevice*> devices(const std::string& label)
    {
        return byLabel<lon_driver::DriverDevice>(driver->getDevices(), label);
    }
    // The pair labelled so: near first.
    std::pair<lon_driver::DriverDevice*, lon_driver::DriverDevice*> pair(const std::string& label)
    {
        lon_driver::DriverDevice* near = nullptr;
        lon_driver::DriverDevice* far = nullptr;
        // getRouterSide() is true for the far side. A side that is missing stays null, which is
        // why tests check both before using them.
        for (lon_driver::DriverDevice* d : devices(label)) (d->getRouterSide() ? far : near) = d;
        return {near, far};
    }
    static std::string link(const driver::Document& document, const std::string& name)
    {
        std::string value;
        // A missing link becomes the text "none", so a comparison that fails shows this in its
        // message.
        return document.getLink(name, value) ? value : "none";
    }
    size_t objects() { return driver->getNetworks().size() + driver->getChannels().size() + driver->getDevices().size(); }

    RouterDefaultsFolder folder;
};

TEST_F(LonInitialObjects, TheHostsLonInterfaceGetsItsChannelAndARouterPairToTheIpChannel)
{
    putHost();
    putIface(6, "LON1");
    // Clears what the setup sent, so the line found at the end of this test was sent by the check
    // itself.
    router.clear();
    check();

    auto networks = byLabel<lon_driver::DriverNetwork>(driver->getNetworks(), "LON");
    ASSERT_EQ(1u, networks.size());
    EXPECT_EQ("/~/type/network/LON", networks[0]->getType());
    lon_driver::DriverChannel* ip = channel("IP-70");
    ASSERT_NE(nullptr, ip);
    EXPECT_EQ("/~/type/channel/LON/IP-70", ip->getType());
    EXPECT_EQ("/~/5", link(*ip, "niface"));
    EXPECT_EQ("/~/9", link(*ip, "iface"));
    EXPECT_EQ(networks[0]->getUri().toString(), link(*ip, "network"));

    auto nis = devices("LON NI");
    ASSERT_EQ(1u, nis.size());
    EXPECT_EQ("/~/type/dev/LON/NI/local.json", nis[0]->getType());
    EXPECT_EQ("8000010102810401", nis[0]->getProgId().toString());
    EXPECT_EQ(ip, nis[0]->getChannel());
    EXPECT_EQ("/~/3", link(*nis[0], "host"));
    EXPECT_FALSE(nis[0]->hasAddressValue("ipPort")) << "an IP-70 channel needs no port";

    lon_driver::DriverChannel* tp = channel("TP_FT-10[1]");
    ASSERT_NE(nullptr, tp);
    EXPECT_EQ("/~/type/channel/LON/TP_FT-10", tp->getType());
    // The handle is the number in the label: both come from the same number, and the far router's
    // channel id further down is 1 as well.
    EXPECT_EQ(1, tp->getHandle());
    const schema::Channel::Meta* tpMeta = tp->getCfg()->getMeta();
    EXPECT_EQ("FTT", *tpMeta->getHardwareType());
    EXPECT_EQ(96u, tpMeta->getTimeout());
    EXPECT_EQ(64, tpMeta->getMaxMembers());
    EXPECT_EQ("/~/6", link(*tp, "iface"));
    EXPECT_EQ(networks[0]->getUri().toString(), link(*tp, "network"));
    EXPECT_TRUE(driver->getLtChannels().empty()) << "the probe's reference went back";

    auto routers = pair("Router 1");
    ASSERT_TRUE(routers.first && routers.second);
    EXPECT_EQ("/~/type/dev/LON/RouterIp70", routers.first->getType());
    EXPECT_EQ("8000010101018501", routers.first->getProgId().toString());
    EXPECT_EQ(ip, routers.first->getChannel());
    EXPECT_EQ("/~/type/dev/LON/RouterLt", routers.second->getType());
    EXPECT_EQ("8000010101010401", routers.second->getProgId().toString());
    EXPECT_EQ(tp, routers.second->getChannel());
    EXPECT_EQ("Near", routers.first->getAddressString("routerSide"));
    EXPECT_EQ("Far", routers.second->getAddressString("routerSide"));
    // The links have to point both ways. Deleting one side finds the other through them, as
    // ADeletedRouterTakesItsOtherSideWithItAndThePairComesBack shows.
    EXPECT_EQ(routers.second->getUri().toString(), link(*routers.first, "router"));
    EXPECT_EQ(routers.first->getUri().toString(), link(*routers.second, "router"));
    // The USB port from the interface document that putIface(6) sends.
    EXPECT_EQ("1-1.6", routers.first->getIfacePort());
    EXPECT_EQ(1, routers.second->getChannelId());

    bool posted = false;
    for (const std::string& line : router.lines()) posted = posted || line.find("\"label\":\"Router 1\"") != std::string::npos;
    EXPECT_TRUE(posted) << "the host is told of the routers";

    // A second run finds everything.
    const size_t before = objects();
    check();
    EXPECT_EQ(before, objects());
}

TEST_F(LonInitialObjects, TwoInterfacesOfOneRunGetOneAndTwo)
{
    putHost();
    putIface(6, "LON1");
    putIface(7, "LON2");
    // Both interfaces are known before the single check, so the number given to the first has to
    // count as taken within the same run. Otherwise both channels would get 1.
    check();
    EXPECT_NE(nullptr, channel("TP_FT-10[1]"));
    EXPECT_NE(nullptr, channel("TP_FT-10[2]"));
    EXPECT_TRUE(pair("Router 1").first && pair("Router 1").second);
    EXPECT_TRUE(pair("Router 2").first && pair("Router 2").second);
    EXPECT_EQ(2, channel("TP_FT-10[2]")->getHandle());
}

TEST_F(LonInitialObjects, AFarRouterWithoutItsPartnerGetsANewNearSide)
{
    putHost();
    putIface(6, "LON1");
    check();
    auto routers = pair("Router 1");
    ASSERT_TRUE(routers.first && routers.second);
    // Kept as text to show later that the far side is still the same object, and that the new near
    // side links to it.
    const std::string farUri = routers.second->getUri().toString();
    // The new label tells where the near side's name comes from: the pair is found as "Renamed"
    // afterwards, so the new side took the name of the router that stayed and not a fresh "Router
    // 1".
    routers.second->getMetaChangeable()->setLabel("Renamed");
    // The near side goes alone: without its link it does not take the far side with it.
    routers.first->getMetaChangeable()->getLink().erase("router");
    driver->deleteDevice(routers.first);
    drain();
    // Deleting a router arms the check with a short delay of 100 ms, where onDriverInitialized
    // uses 10000. The test does not wait for it and calls the check itself.
    EXPECT_TRUE(driver->getCheckInitialObjectsTimer().getRunning());
    EXPECT_EQ(100, driver->getCheckInitialObjectsTimer().getMillis());
    check();
    auto again = pair("Renamed");
    ASSERT_TRUE(again.first && again.second);
    EXPECT_EQ(farUri, again.second->getUri().toString());
    EXPECT_EQ(farUri, link(*again.first, "router"));
    EXPECT_EQ(again.first->getUri().toString(), link(*again.second, "router"));
    EXPECT_EQ("Near", again.first->getAddressString("routerSide"));
}

TEST_F(LonInitialObjects, ADeletedRouterTakesItsOtherSideWithItAndThePairComesBack)
{
    putHost();
    putIface(6, "LON1");
    check();
    auto routers = pair("Router 1");
    ASSERT_TRUE(routers.first && routers.second);
    // Here the link is left in place, unlike in the test before, so deleting the near side also
    // removes the far one.
    driver->deleteDevice(routers.first);
    drain();
    EXPECT_TRUE(devices("Router 1").empty());
    // Goes through the timer's handler and not through check(), to cover the way the pair comes
    // back in a running driver.
    driver->onTimer(driver->getCheckInitialObjectsTimer());
    drain();
    EXPECT_TRUE(pair("Router 1").first && pair("Router 1").second);
}

TEST_F(LonInitialObjects, AfterADeletedChannelTheLowestFreeNumberIsGivenAgain)
{
    putHost();
    putIface(6, "LON1");
    putIface(7, "LON2");
    check();
    lon_driver::DriverChannel* first = channel("TP_FT-10[1]");
    ASSERT_NE(nullptr, first);
    for (lon_driver::DriverDevice* d : devices("Router 1")) driver->deleteDevice(d);
    // Frees number 1 while LON2's channel keeps number 2.
    driver->deleteChannel(first);
    drain();
    host("DELETE", "/~/6");
    // A new interface document on the same hardware path. Numbering that just went on upwards
    // would give its channel 3; the lowest free number is 1.
    putIface(8, "LON1");
    check();
    // Its number is the deleted channel's: label and handle agree.
    lon_driver::DriverChannel* third = channel("TP_FT-10[1]");
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(1, third->getHandle());
    EXPECT_EQ("/~/8", link(*third, "iface"));
    EXPECT_TRUE(pair("Router 1").first && pair("Router 1").second);
}

TEST_F(LonInitialObjects, OverIp852TheRoutersAndTheInterfaceHavePorts)
{
    // Has to be set before the check, because the mode decides which kind of IP channel and which
    // type of near router are made.
    driver->setIp70Mode(false);
    putHost("10.0.0.7");
    putIface(6, "LON1");
    check();
    lon_driver::DriverChannel* ip = channel("IP-852");
    ASSERT_NE(nullptr, ip);
    auto nis = devices("LON NI");
    ASSERT_EQ(1u, nis.size());
    auto routers = pair("Router 1");
    ASSERT_TRUE(routers.first && routers.second);
    EXPECT_EQ("/~/type/dev/LON/RouterLtIp", routers.first->getType());
    EXPECT_EQ("8000010101019A01", routers.first->getProgId().toString());
    EXPECT_EQ("10.0.0.7", routers.first->getAddressString("ipAddress"));
    EXPECT_EQ("false", routers.first->getAddressString("disabled"));
    // The interface and the near router both need an IP port of their own here, so the two must
    // differ; for the router the upper limit is checked as well.
    const int32_t routerPort = routers.first->getIpPort();
    const int32_t niPort = nis[0]->getIpPort();
    EXPECT_GE(routerPort, 1500);
    EXPECT_LE(routerPort, 1628);
    EXPECT_GE(niPort, 1500);
    EXPECT_NE(routerPort, niPort);
    EXPECT_FALSE(routers.second->hasAddressValue("ipPort")) << "the far side is on the LON channel";
}

TEST_F(LonInitialObjects, TheRouterDefaultsNameTheRoutersAndGiveThemModeAndDomain)
{
    // The key "U6" is the uniqueId that putIface(6) sends; under another key the settings would
    // not be found.
    folder.write(R"({"U6":{"name":"GW","routerMode":"Repeater","domainId":"2A","port":1630}})");
    putHost();
    putIface(6, "LON1");
    check();
    auto routers = pair("GW");
    ASSERT_TRUE(routers.first && routers.second);
    // Both sides of the pair have to carry the same settings. The text "2A" is two hex digits, so
    // the domain id is one byte long.
    for (lon_driver::DriverDevice* d : {routers.first, routers.second}) {
        EXPECT_EQ("Repeater", d->getAddressString("routerMode"));
        EXPECT_EQ(lon_driver::DomainId("2A"), d->getDomainId(0));
        EXPECT_EQ(1u, d->getDomainId(0).getLength());
    }
    EXPECT_FALSE(routers.first->hasAddressValue("ipPort")) << "the port is for IP-852 routers only";
}

TEST_F(LonInitialObjects, ADefaultsFileThatIsNoObjectKeepsTheInterfaceOut)
{
    // The array parses but is no object, so getRouterDefaultsForIface returns false and the check
    // passes the interface over: neither channel nor routers are made for it.
    folder.write(R"([{"U6":{"name":"GW"}}])");
    putHost();
    putIface(6, "LON1");
    LogCapture log(base::Logger::INFO);
    check();
    EXPECT_NE(std::string::npos,
              log.text().find("There is no device configured for Iface: LON USB 6 with hardwarePath: LON1 on Hardware: \n"));
    EXPECT_EQ(nullptr, channel("TP_FT-10[1]"));
    EXPECT_TRUE(pair("Router 1").first == nullptr && pair("Router 1").second == nullptr);
    EXPECT_NE(nullptr, channel("IP-70")) << "the rest is made all the same";
}

TEST_F(LonInitialObjects, ADefaultsFileThatDoesNotReadLeavesTheDefaults)
{
    // Cut-off text does not parse, and that counts as no file at all: the pair is made under its
    // standard name, where the array in the test before kept the interface out.
    folder.write(R"({"U6":{"name":)");
    putHost();
    putIface(6, "LON1");
    LogCapture log;
    check();
    EXPECT_NE(std::string::npos, log.text().find("[JsonFileReader::load] failed to parse file\n"));
    EXPECT_TRUE(pair("Router 1").first && pair("Router 1").second);
}

TEST_F(LonInitialObjects, AnInterfaceThatDoesNotOpenGetsAChannelInErrorAndNoRouters)
{
    putHost();
    // The error has to be set before the check, which is what tries to open the interface. Setting
    // it to 0 further down lets the interface open again.
    ASSERT_TRUE(lonstack::LtNetworkDescription::setStartError("LON1", 7));
    putIface(6, "LON1");
    check();
    // The label is normally the transceiver's name followed by the number in brackets. With no
    // transceiver known just "[1]" is left, and the type stays the general LON channel.
    lon_driver::DriverChannel* failed = channel("[1]");
    ASSERT_NE(nullptr, failed) << "no transceiver yet: no name before the number";
    EXPECT_EQ("/~/type/channel/LON", failed->getType());
    EXPECT_TRUE(util::SchemaUtil::isStatus(failed->getMeta()->getStatus(), "error", true));
    EXPECT_TRUE(devices("Router 1").empty());

    // The interface works again, and the host says so.
    ASSERT_TRUE(lonstack::LtNetworkDescription::setStartError("LON1", 0));
    // Sending the document again makes the next check try the interface once more.
    putIface(6, "LON1");
    check();
    // The same object as before: the failed channel is completed in place with label, type and
    // hardware type, so references to it stay valid and no second number is used.
    EXPECT_EQ(failed, channel("TP_FT-10[1]"));
    EXPECT_EQ("/~/type/channel/LON/TP_FT-10", failed->getType());
    EXPECT_EQ("FTT", *failed->getCfg()->getMeta()->getHardwareType());
    EXPECT_TRUE(pair("Router 1").first && pair("Router 1").second);
}

TEST_F(LonInitialObjects, AProbeWhoseLinkDoesNotOpenLeavesNoChannelBehind)
{
    putHost();
    ASSERT_TRUE(lonstack::LtNetworkDescription::setLinkOpen("LON1", false));
    putIface(6, "LON1");
    check();
    // What must not stay behind is the stack's channel that the probe opened. The driver's own
    // channel object does stay, labelled "[1]", as the last check shows.
    EXPECT_TRUE(driver->getLtChannels().empty());
    EXPECT_TRUE(devices("Router 1").empty());
    ASSERT_NE(nullptr, channel("[1]"));
}

TEST_F(LonInitialObjects, InterfacesOutOfServiceOrWithoutHardwarePathAreLeftAlone)
{
    putHost();
    // Two reasons to pass an interface over: number 6 is offline, number 7 has no hardware path.
    // Neither gets a channel, not even one in error.
    putIface(6, "LON1", R"(,"status":{"offline":true})");
    host("PUT", "/~/7", docText("/~/type/iface", 7, R"("class":"tty","uniqueId":"U7")"));
    drain();
    check();
    // Two channels in total: the one the fixture brings and the IP channel. One more would mean
    // that an interface had been taken up.
    EXPECT_EQ(1u, driver->getChannels().size() - 1) << "the IP channel beside the fixture's";
    EXPECT_TRUE(devices("Router 1").empty());
    // Back in service.
    putIface(6, "LON1", R"(,"status":{"offline":false})");
    // The same interface is taken up as soon as its document no longer says offline, without the
    // driver being started again.
    check();
    EXPECT_TRUE(pair("Router 1").first && pair("Router 1").second);
}

TEST_F(LonInitialObjects, TheDriversOwnHostIsTheOneItsDevicesBelongTo)
{
    // Not a local host, but the driver document names it.
    host("PUT", "/~/1", docText("/~/type/driver/LON", 1, R"("host":"/~/4")"));
    // Host 4 is external and would not be picked for its type. The link in the driver document
    // takes precedence over the local host 3, which is there as well and must not be chosen.
    host("PUT", "/~/4", docText("/~/type/host", 4, R"("hostType":"external","niface":{"/~/5":"10.0.0.9"})"));
    putHost();
    putIface(6, "LON1");
    check();
    auto nis = devices("LON NI");
    ASSERT_EQ(1u, nis.size());
    EXPECT_EQ("/~/4", link(*nis[0], "host"));
    auto routers = pair("Router 1");
    ASSERT_TRUE(routers.first && routers.second);
    EXPECT_EQ("/~/4", link(*routers.first, "host"));
}

TEST_F(LonInitialObjects, WithoutAHostOnlyTheInterfaceChannelsAreMade)
{
    putIface(6, "LON1");
    // Without a host there is no network, no IP channel and no network interface device. The near
    // router would have no channel to sit on, so no pair is made, but the LON channel needs just
    // its own interface.
    check();
    EXPECT_TRUE(driver->getNetworks().empty());
    EXPECT_EQ(nullptr, channel("IP-70"));
    EXPECT_NE(nullptr, channel("TP_FT-10[1]"));
    EXPECT_TRUE(devices("LON NI").empty());
    EXPECT_TRUE(devices("Router 1").empty());
}

} // namespace
} // namespace testing
} // namespace kest
