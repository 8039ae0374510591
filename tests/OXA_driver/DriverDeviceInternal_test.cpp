// Devices the driver runs itself on the virtual network: a host device built from the
// device's interface file, its variables as data points, a host write that reaches a bound
// field device, and the starts that fail (retried every 5 s, their channels given back).

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/HostDevice.h"
#include "TestData.h"
#include "fileimport/Util.h"
#include "kest/LogCapture.h"
#include "kest/driver/Fb.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_driver::HostDevice;

// fcu1 on LON1 (1/5 in domain 11) with a two-byte input at selector 0x0100.
constexpr const char* kNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
         "nvs": [{"index": 0, "name": "nviTemp", "dir": "in", "len": 2, "value": "0000", "selector": "0100"}]}
    ]
})";

// The program id of the test's interface file.
const std::string kXifProgramId = R"("programId":"9000010203040530")";

// The resource folder holds the host devices' interface file; the same file lies under a
// type's name in it, and beside it where no type may reach.
class DriverDeviceInternal : public LonSimFixture {
protected:
    // The order matters: the base fixture makes the driver and the temporary folder, the network
    // must know LON1, and the resource folder must be filled and configured before a device looks
    // for its interface file.
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startNetwork(kNet);
        // The resource folder is one level below the temporary folder, so that something can lie
        // beside it and outside it. From res/type/dev/LON, four steps up lead to the temporary
        // folder itself.
        _res = _temp.path() + "/res";
        std::filesystem::create_directories(_res + "/type/dev/LON");
        std::filesystem::copy_file(testData("OXA_driver/host_device.xif"), _res + "/type/dev/LON/host_device.xif");
        // This copy has no .xif ending and is found through a device type's name, not through a
        // program id.
        std::filesystem::copy_file(testData("OXA_driver/host_device.xif"), _res + "/type/dev/LON/Foo");
        std::filesystem::copy_file(testData("OXA_driver/host_file_server.xif"),
                                   _res + "/type/dev/LON/host_file_server.xif");
        // A valid interface file on purpose: if a type's path could climb out of the resource
        // folder, the device would show its six variables instead of none.
        std::filesystem::copy_file(testData("OXA_driver/host_device.xif"), _temp.path() + "/secret");
        driver::Driver::DriverConfig config;
        config.dbDir = _temp.path() + "/";
        config.resDir = _res + "/";
        driver->setDriverConfig(config);
        // The cache is shared by the whole process and outlives a test, while each fixture has a
        // resource folder of its own. Entries of an earlier test would hide this test's files.
        fileimport::Util::_cache.clear();
        putIface(4, "LON1");
        // Interface 4 is put before channel 20, which links to it. The devices of putInternal()
        // name the channel, and its interface is LON1.
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("link":{"iface":"/~/4"})"));
        drain();
    }
    void TearDown() override
    {
        // Cleared here as well, so that later tests in the same process do not meet entries for
        // files of this fixture's folder.
        fileimport::Util::_cache.clear();
        LonSimFixture::TearDown();
    }
    // An internal device on LON1 as 1/<id> in domain 11, its Neuron ID ending in the id's digits.
    DriverDevice* putInternal(int id, const std::string& more = kXifProgramId, const std::string& type = kLonFieldType,
                              const std::string& fb = "")
    {
        // The id is pasted as decimal text into both places: id 30 gives the Neuron ID 0A 00 00 00
        // 00 30, whose last byte is 0x30, and the node number 30. Ids therefore need two digits; a
        // one-digit id would leave the last byte with a single digit.
        DriverDevice* created = putDevice(
            id,
            R"("interface":"LON1","link":{"channel":"/~/20"},"label":"lta","uniqueId":"0A 00 00 00 00 )" +
                std::to_string(id) + R"(","address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":)" +
                std::to_string(id) + "}]}" +
                (more.empty() ? "" : "," + more),
            fb, type);
        // Creation may schedule a start. It is dropped so that the start() a test calls is the one
        // it observes.
        dropScheduledStarts();
        return created;
    }
    // Null both when the device has no application and when its application is of another class,
    // so one check for null covers both.
    static HostDevice* hostOf(const DriverDevice& device) { return dynamic_cast<HostDevice*>(device.getInternalApp()); }
    std::vector<std::string> dpNames(const DriverDevice& device)
    {
        // The names come in the order of the block's container, which the expected list shows to
        // be by name and not by variable index: nvoTemp[0] has index 1 but stands behind nviState.
        // Without the virtual block the result is empty.
        std::vector<std::string> names;
        if (const driver::Fb* block = device.getFbByName(DriverDevice::virtualFbName))
            for (const auto& entry : block->getDps()) names.push_back(entry.first);
        return names;
    }

    // Kept without a trailing slash; the driver's configuration gets it with one, and expected
    // paths add their own.
    std::string _res;
};

TEST_F(DriverDeviceInternal, AnInternalDeviceRunsItsInterfaceFileOnTheNativeInterface)
{
    DriverDevice* lta = putInternal(30);
    ASSERT_NE(nullptr, lta);
    // The capture has to exist before start(), which writes the lines looked for below.
    LogCapture log(base::Logger::INFO);
    lta->start();
    HostDevice* app = hostOf(*lta);
    ASSERT_NE(nullptr, app) << log.text();
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Start an Lta Device with the following parameter:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Label: '" + lta->getLogName() + "'\n"));
    EXPECT_NE(std::string::npos, text.find("Device:\tLON1\n"));
    EXPECT_NE(std::string::npos, text.find("NeuronId:\t0A 00 00 00 00 30\n"));
    EXPECT_NE(std::string::npos, text.find("XIF File:\t'" + _res + "/")) << text;
    EXPECT_NE(std::string::npos, text.find("/type/dev/LON/host_device.xif'\n")) << text;
    // The device runs on a native interface, so the start parameters name LON1 and no IP address.
    EXPECT_EQ(std::string::npos, text.find("IpAddress:"));
    // Each element of an array counts as a variable: nviFlags, nviState, three of nvoTemp and
    // nvoText make six.
    EXPECT_EQ(6, app->getNvCount());
    EXPECT_EQ("LON1", lta->getStartedInterface());
    EXPECT_TRUE(lta->getOnline());
    EXPECT_FALSE(hasStatus(*lta, DriverDevice::statusDisabled));
    // The channel is shared by interface name and counts its users; this device is the only one.
    // When the last user stops, the entry itself goes, as the check after stop() shows.
    EXPECT_EQ(1, driver->getLtChannels()["LON1"].refCount);
    EXPECT_TRUE(lta->isInterfaceFileRead());
    // Its domain is the device's.
    lonstack::LtDomainConfiguration domain;
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->getDomainConfiguration(0, domain));
    EXPECT_EQ(1, domain.getSubnet());
    EXPECT_EQ(30, domain.getNode());

    // Its variables become data points of the virtual block.
    drain();
    EXPECT_EQ((std::vector<std::string>{"nviFlags", "nviState", "nvoTemp[0]", "nvoTemp[1]", "nvoTemp[2]", "nvoText"}),
              dpNames(*lta));

    lta->stop();
    EXPECT_EQ(nullptr, lta->getInternalApp());
    EXPECT_TRUE(driver->getLtChannels().empty());
}

TEST_F(DriverDeviceInternal, TheServiceCommandStartDeviceRestartsItsApplication)
{
    DriverDevice* lta = putInternal(31);
    ASSERT_NE(nullptr, lta);
    lta->start();
    // Only proves that an application ran before the command. The pointer is not compared with the
    // later one, since a new object may get the address of the old one.
    const lonstack::LtDeviceStack* first = lta->getInternalApp();
    ASSERT_NE(nullptr, first);
    host("PUT", "/~/cmd/31/service/startDevice", R"({"processingState":"request"})");
    drain();
    // Stopped and started again on the same interface: a new application, one channel user.
    ASSERT_NE(nullptr, hostOf(*lta));
    EXPECT_TRUE(lta->getOnline());
    // A restart that did not release the old application's share first would leave a count of 2
    // here.
    EXPECT_EQ(1, driver->getLtChannels()["LON1"].refCount);
    lta->stop();
    EXPECT_TRUE(driver->getLtChannels().empty());
}

TEST_F(DriverDeviceInternal, AnInterfaceWithFileVariablesHandsThemToItsApplication)
{
    // The template's data points, as a host that loaded it would give them.
    const auto nv = [](int index, const std::string& type) { return lonDp(index, index, kLonType + type); };
    // The last byte of the program id is 31 where the other tests use 30, so the start looks for a
    // different interface file. The data points are given with the device because the file
    // variables are recognised by their types.
    DriverDevice* lta = putInternal(32, R"("programId":"9000010203040531")", kLonFieldType,
                                    lonFb({{"nviFileReq", nv(0, "SNVT_file_req")},
                                           {"nvoFileStat", nv(1, "SNVT_file_status")},
                                           {"nviFilePos", nv(2, "SNVT_file_pos")},
                                           {"nviObjRequest", nv(3, "SNVT_obj_request")},
                                           {"nvoObjStatus", nv(4, "SNVT_obj_status")}}));
    ASSERT_NE(nullptr, lta);
    lta->start();
    ASSERT_NE(nullptr, hostOf(*lta));
    EXPECT_TRUE(lta->isInterfaceFileRead());
    // Each special variable is found by its type, and the result is its index: SNVT_file_req is
    // given at index 0, SNVT_obj_status at 4. A type that does not occur yields -1.
    EXPECT_EQ(0, lta->getSpecialNv(DriverDevice::nvFileRequest));
    EXPECT_EQ(1, lta->getSpecialNv(DriverDevice::nvFileStatus));
    EXPECT_EQ(2, lta->getSpecialNv(DriverDevice::nvFilePosition));
    EXPECT_EQ(3, lta->getSpecialNv(DriverDevice::nvObjectRequest));
    EXPECT_EQ(4, lta->getSpecialNv(DriverDevice::nvObjectStatus));
    // No SNVT_address: the application has no directory variable.
    EXPECT_EQ(-1, lta->getSpecialNv(DriverDevice::nvAddress));
    EXPECT_EQ(-1, hostOf(*lta)->getStateNvIndex());
    lta->stop();
}

TEST_F(DriverDeviceInternal, AHostWriteOfAnOutputReachesTheBoundFieldDevice)
{
    DriverDevice* lta = putInternal(30);
    lta->start();
    HostDevice* app = hostOf(*lta);
    ASSERT_NE(nullptr, app);
    // The data points of the virtual block come into being here; without this step the lookup of
    // nvoTemp[0] further down would find nothing.
    drain();
    // nvoTemp[0] (index 1) bound to fcu1's input.
    lonstack::LtAddressConfiguration address(0);
    // The destination matches fcu1 in kNet: domain entry 0 of this device is domain 11, as
    // configured by putInternal(), and subnet 1 node 5 is where fcu1 sits.
    address.setAddressType(1);
    address.setDomainIndex(0);
    address.setSubnet(1);
    address.setNode(5);
    address.setRetry(3);
    address.setTxTimer(512);
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->updateAddressConfiguration(address));
    lonstack::LtNetworkVariableConfiguration config;
    // Read first and then changed, so that the fields not set here keep what the application gave
    // them.
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->getNetworkVariableConfiguration(1, config));
    config.setIndex(1);
    // A LonTalk update finds its variable by the selector, not by name or index, so this has to
    // equal the selector 0100 of nviTemp in kNet.
    config.setSelector(0x0100);
    // Points to the address entry written above, which must be in place before the variable's
    // first update goes out.
    config.setAddressTableIndex(0);
    config.setServiceType(0);
    ASSERT_EQ(lonstack::LT_NO_ERROR, app->updateNetworkVariableConfiguration(config));

    lon_driver::DriverDp* out = dp(30, "nvoTemp[0]", DriverDevice::virtualFbName);
    ASSERT_NE(nullptr, out);
    // The test's type files do not know the variable's type: its value is its bytes.
    host("PUT", datUrl(30, "nvoTemp[0]", DriverDevice::virtualFbName), R"({"value":"0867"})");
    drain();
    // The update travels over the simulated network, so time is advanced until fcu1 has taken at
    // least one value.
    ASSERT_TRUE(advanceUntil([&] { return nvTakes("fcu1", "nviTemp") > 0; })) << "the update reached fcu1";
    const auto takes = net.calls(nvTake("fcu1", "nviTemp"));
    // Checked before back(), which is undefined on an empty list.
    ASSERT_FALSE(takes.empty());
    // The last value taken counts, in case the variable was sent more than once.
    std::string data = takes.back().data;
    // The comparison is meant to ignore the case of hex digits. The parameter is an unsigned char
    // because tolower() is undefined for negative values.
    std::transform(data.begin(), data.end(), data.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ("0867", data);
}

TEST_F(DriverDeviceInternal, AtItsStartEveryDataPointIsWrittenWithItsValueOrRead)
{
    // The two data points differ in what matters to the start: temp brings the value 0867 for
    // variable 1, flags has none for variable 0. The first is therefore written, the second read.
    DriverDevice* lta = putInternal(30, kXifProgramId, kLonFieldType,
                                    lonFb({{"temp", lonDp(1, 1, "") + R"(,"dat":{"value":"0867"})"},
                                           {"flags", lonDp(0, 0, "")}}));
    ASSERT_NE(nullptr, lta);
    // Taken at DEBUG, a finer level than the INFO of the other start tests, to catch the initDps
    // lines.
    LogCapture log(base::Logger::DEBUG);
    lta->start();
    HostDevice* app = hostOf(*lta);
    ASSERT_NE(nullptr, app);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[DriverDevice::initDps] write Dp: temp with value: \"0867\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[DriverDevice::initDps] read Dp: flags \n")) << text;
    // The value reaches the variable some time after start(), so it is polled for. The lock is
    // taken anew in each poll and released when the lambda returns; it is not held while waiting.
    // The text 0867 must arrive as the two bytes 08 and 67.
    EXPECT_TRUE(pumpUntil([&] {
        CMutexLock guard;
        const lonstack::LtNetworkVariable* nv = app->getNv(1);
        uint8_t value[2] = {};
        return nv && nv->copyNvData(value, 2) == 2 && value[0] == 0x08 && value[1] == 0x67;
    })) << "the host device's variable holds the data point's value";
}

TEST_F(DriverDeviceInternal, TheFileOfATypeIsReadOnlyBelowTheResourceFolder)
{
    // The second type climbs four levels to the file beside the resource folder; the third would
    // do the same once its %2F were decoded to slashes. For both, xif is empty because no file may
    // be chosen.
    const struct {
        std::string type;
        std::string xif;
        int nvs;
    } cases[] = {
        {"/~/type/dev/LON/Foo", "/type/dev/LON/Foo", 6},
        {"/~/type/dev/LON/../../../../secret", "", 0},
        {"/~/type/dev/LON/..%2F..%2F..%2F..%2Fsecret", "", 0},
    };
    int id = 30;
    for (const auto& c : cases) {
        // With no match by program id, the start is left with the file that the type names, which
        // is the path under test. The devices of earlier cases still exist, hence a new id, Neuron
        // ID and node for each.
        SCOPED_TRACE(c.type);
        // No interface file carries this program id.
        DriverDevice* lta = putInternal(id++, R"("programId":"9000010203040599")", c.type);
        ASSERT_NE(nullptr, lta);
        LogCapture log(base::Logger::INFO);
        lta->start();
        HostDevice* app = hostOf(*lta);
        // A refused file does not make the start fail: the application runs, but with no
        // variables.
        ASSERT_NE(nullptr, app) << log.text();
        // For the refused types the expected line has an empty path between its quotes.
        EXPECT_NE(std::string::npos, log.text().find("XIF File:\t'" + (c.xif.empty() ? "" : _res + c.xif) + "'\n"))
            << log.text();
        // The file beside the folder is a copy of the same interface, so reading it would give 6
        // here and not 0.
        EXPECT_EQ(c.nvs, app->getNvCount());
        lta->stop();
    }
}

TEST_F(DriverDeviceInternal, AHostDeviceThatCannotRegisterGivesItsChannelBack)
{
    // The driver's host node holds the index already.
    startNi();
    // Handle 1 is asked for on purpose, since it is the one in use by the driver's own host node.
    DriverDevice* lta = putInternal(30, kXifProgramId + R"(,"handle":1)");
    ASSERT_EQ(1, lta->getHandle());
    lta->start();
    EXPECT_EQ(nullptr, lta->getInternalApp());
    // A taken index is not treated like the failed IP starts below: the device gets a status that
    // counts as maintenance, and its timer stays off, because waiting would not free the index.
    EXPECT_TRUE(hasStatus(*lta, DriverDevice::statusPortConflict));
    EXPECT_TRUE(lta->hasMaintenanceStatus());
    EXPECT_TRUE(lta->getStartedInterface().empty());
    EXPECT_TRUE(driver->getLtChannels().empty()) << "no host device holds the channel";
    EXPECT_FALSE(lta->getStartTimer().getRunning()) << "no retry";
}

TEST_F(DriverDeviceInternal, OnAnIp70InterfaceTheDeviceRunsOnAChannelOfItsOwn)
{
    host("PUT", "/~/6", docText("/~/type/niface", 6, "", R"("inet":{"address":"10.0.0.2"})"));
    host("PUT", "/~/22",
         docText("/~/type/channel/LON/IP-70", 22, R"("hardwareType":"Ethernet","link":{"niface":"/~/6"})"));
    drain();
    DriverDevice* lta = putDevice(41,
                                  R"("interface":"lon","link":{"channel":"/~/22"},"label":"l70","uniqueId":"0A 00 00 00 00 41",)"
                                  R"("address":{"ipPort":1600,"ipAddress":"10.0.0.9"},)" +
                                      kXifProgramId,
                                  "");
    dropScheduledStarts();
    LogCapture log(base::Logger::INFO);
    lta->start();
    HostDevice* app = hostOf(*lta);
    ASSERT_NE(nullptr, app) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("Start an Lta Device with the following parameter:\n"));
    EXPECT_NE(std::string::npos, log.text().find("Device:\t10.0.0.2\n"));
    EXPECT_EQ("10.0.0.2", lta->getStartedInterface());
    EXPECT_TRUE(driver->getLtChannels().empty()) << "not one of the driver's shared channels";
    // Both keys were in the document that created the device, so it is the start that removed
    // them.
    EXPECT_FALSE(lta->hasAddressValue("ipPort")) << "no IP-852 keys";
    EXPECT_FALSE(lta->hasAddressValue("ipAddress"));
    lta->stop();
    EXPECT_EQ(nullptr, lta->getInternalApp());
}

// IP-852 starts that never make a channel: the port or the address is not usable. The start timer stands in for the 5 s wait.
TEST_F(DriverDeviceInternal, AnIp852StartThatCannotBeMadeIsRetriedEveryFiveSeconds)
{
    // Every port the driver hands out is another device's.
    for (int port = 1500; port <= 1628; ++port) {
        // The holders go straight into the driver's device map, without a request from the host,
        // so nothing is started for them. They only need a configuration that names their port:
        // port 1500 belongs to device 2500, port 1628 to device 2628.
        auto* holder = new DriverDevice();
        holder->setDriver(driver.get());
        const int id = 1000 + port;
        holder->setUri(base::Uri::getIdUri(id));
        holder->setCfg(document<schema::Device>(docText(kLonFieldType, id,
                                                        R"("interface":"x","address":{"ipPort":)" +
                                                            std::to_string(port) + "}")),
                       true);
        driver->getDevices()[std::to_string(id)] = holder;
    }
    host("PUT", "/~/2", docText("/~/type/niface", 2, "", R"("inet":{"address":"127.0.0.2"})"));
    host("PUT", "/~/3", docText("/~/type/niface", 3, "", R"("inet":{"address":"127.0.0.1"})"));
    drain();
    const struct {
        const char* what;
        std::string meta;
    } cases[] = {
        {"no port left for ipPort 0", R"("link":{"niface":"/~/2"},"address":{"ipPort":0})"},
        {"a port of another device", R"("link":{"niface":"/~/2"},"address":{"ipPort":1510})"},
        {"the loopback address", R"("link":{"niface":"/~/3"},"address":{"ipPort":1700})"},
    };
    int id = 40;
    // The log line contains the object's address in hex, which differs from run to run, so it is
    // matched by a pattern.
    const std::regex startError(R"(\[DriverDevice::kest::lon_driver::DriverDevice::startInternal\]\[0x[0-9a-f]+\])"
                                R"(Channel Start error: 1\n)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before id is incremented in the next statement, so device 41 gets the Neuron ID
        // ending in 41.
        const std::string neuronId = "0A 00 00 00 00 4" + std::to_string(id % 10);
        DriverDevice* device = putDevice(id++, R"("label":"ip","uniqueId":")" + neuronId + "\"," + c.meta, "");
        ASSERT_NE(nullptr, device);
        dropScheduledStarts();
        LogCapture log(base::Logger::DEBUG);
        device->start();
        // Each round first requires that the failure before it set the timer again, then fires the
        // timer by hand. Three rounds stand for 15 seconds.
        for (int retry = 0; retry < 3; ++retry) {
            ASSERT_TRUE(device->isStartPending()) << retry;
            EXPECT_EQ(5000, device->getStartTimer().getMillis());
            device->onTimer(device->getStartTimer());
        }
        // Kept in a variable because the two iterators below must point into one and the same
        // string.
        const std::string text = log.text();
        // One error from start() and one from each of the three retries.
        EXPECT_EQ(4, std::distance(std::sregex_iterator(text.begin(), text.end(), startError), std::sregex_iterator()))
            << text;
        EXPECT_EQ(0u, occurrences(text, "Start an IP Lta Device"));
        EXPECT_EQ(nullptr, device->getInternalApp());
        EXPECT_FALSE(device->getOnline());
        // The last retry failed too and left the timer armed; it is stopped so that this device
        // does not start during the next case.
        device->getStartTimer().stop();
        device->setStartPending(false);
    }
}

} // namespace
} // namespace testing
} // namespace kest
