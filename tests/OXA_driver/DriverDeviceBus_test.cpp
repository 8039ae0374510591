// What a LON device reads of itself: its domain, program id and status over the virtual
// network (a router's far side through its near side), the timing of those requests, and
// the template its program id names.

#include "OXA_driver/LonBusTestSupport.h"

#include "fileimport/Util.h"
#include "kest/driver/CommandTable.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kest/driver/Fb.h"
#include "kest/schema/fragment/DeviceFb.h"

#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// Puts LON devices into a driver and checks both what they send on a simulated network and what
// state the answers or template files leave them in. Bus tests compare the requests logged by the
// addressed node, so the wire form is checked as well as the result. Template tests depend on
// order: the resource folder is configured first, then the driver is initialised towards its host,
// and only then can a device take blocks from a file. Devices are created from documents, and
// creation can itself load a template.
const std::string kRouterType = "/~/type/dev/LON/RouterLt";

// The time covered is timer times retries. If it falls short, retries grow first: 5000 / 512 gives
// 9. With the cap, 10000 / 512 gives 19, above the limit of 15, so retries become 15 and the timer
// 10000 / 15 = 666. Values that already last long enough stay as they are, even 99 retries.
TEST(DriverDeviceTiming, TheTimerIsStretchedToTheMinimumResponseTime)
{
    const struct {
        int32_t timer, retries, minResponse;
        int32_t expectTimer, expectRetries;
    } cases[] = {
        {512, 3, 0, 512, 3},   // no minimum
        {512, 3, 1, 512, 3},   // 1536 ms already last a second
        {512, 3, 5, 512, 9},   // 5000 / 512
        {512, 3, 20, 666, 15}, // capped at 10 s: more than 15 retries make the timer longer
        {512, 3, 10, 666, 15},
        {0, 3, 5, 0, 3},       // no timer
        {1000, 1, 7, 1000, 7},
        {100, 99, 5, 100, 99}, // long enough
    };
    for (const auto& c : cases) {
        // Both values are changed in place, so each case works on copies and keeps its inputs for
        // the failure text.
        int32_t timer = c.timer;
        int32_t retries = c.retries;
        lon_driver::DriverDevice::adjustTimerToResponseTime(timer, retries, c.minResponse);
        EXPECT_EQ(c.expectTimer, timer) << c.timer << "/" << c.retries << "/" << c.minResponse;
        EXPECT_EQ(c.expectRetries, retries) << c.timer << "/" << c.retries << "/" << c.minResponse;
    }
}

// One plain device and the two sides of a router, all on channel 20. The sides are separate
// devices with their own neuron ids, and each names the other in its link; only device 8 is marked
// as the far side. Near is put before the far device it refers to.
class DriverDeviceBus : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        fcu1 = putDevice(5, lonAddress("0A 00 00 00 00 01"), "");
        near = putDevice(7, lonAddress("0A 00 00 00 00 10") + R"(,"programId":"8000010101010401",)" +
                                R"("link":{"channel":"/~/20","router":"/~/8"})",
                         "", kRouterType);
        far = putDevice(8, lonAddress("0A 00 00 00 00 11") + R"(,"programId":"8000010101010401",)" +
                               R"("address":{"routerSide":"Far"},"link":{"channel":"/~/20","router":"/~/7"})",
                        "", kRouterType);
        ASSERT_NE(nullptr, fcu1);
        ASSERT_NE(nullptr, far);
    }
    // Gives the newest matching request as service and data in one string. A node that received
    // none yields "none", so a comparison fails with readable text instead of reading the back of
    // an empty list.
    std::string lastReceived(const std::string& node, int code)
    {
        const auto records = received(node, code);
        return records.empty() ? "none" : records.back().service + " " + records.back().data;
    }

    lon_driver::DriverDevice* fcu1 = nullptr;
    lon_driver::DriverDevice* near = nullptr;
    lon_driver::DriverDevice* far = nullptr;
};

TEST_F(DriverDeviceBus, AFarSideIsAddressedThroughItsNearSide)
{
    // Starts as true so that the first call has to clear it: the flag is an output and is written
    // for plain devices too.
    bool farSide = true;
    EXPECT_EQ(fcu1, fcu1->getAddressedDevice(farSide));
    EXPECT_FALSE(farSide);
    EXPECT_EQ(near, near->getAddressedDevice(farSide));
    EXPECT_FALSE(farSide);
    EXPECT_EQ(near, far->getAddressedDevice(farSide));
    EXPECT_TRUE(farSide);
}

TEST_F(DriverDeviceBus, TheMinimumResponseTimeIsTheChannelsOfflineDelay)
{
    EXPECT_EQ(0, fcu1->getMinResponseTime());
    // The fraction is cut, not rounded, so 2.9 gives 2, and a negative delay counts as 0. The
    // channel document is put again for each value and drained before the device reads it.
    for (const auto& c : std::vector<std::pair<const char*, int32_t>>{{"2.9", 2}, {"0", 0}, {"-3", 0}, {"12", 12}}) {
        host("PUT", "/~/20", docText(kLonChannelType, 20, std::string(R"("offlineDelay":)") + c.first));
        drain();
        EXPECT_EQ(c.second, fcu1->getMinResponseTime()) << c.first;
    }
}

TEST_F(DriverDeviceBus, TheDomainIsReadOverTheBus)
{
    // The index given to the constructor selects the domain entry, and it comes back as the
    // request's data: 0 is sent as 00.
    lonstack::LtDomainConfiguration domain(0);
    ASSERT_TRUE(fcu1->queryDomain(domain));
    EXPECT_EQ(1, domain.getSubnet());
    EXPECT_EQ(5, domain.getNode());
    EXPECT_EQ(1, domain.getDomain().getLength());
    EXPECT_EQ("request 00", lastReceived("fcu1", 0x6A));
    // Entry 1 of the far side, through the near side.
    lonstack::LtDomainConfiguration second(1);
    // A far side's request reaches the near node under code 0x7E, with the real code 6A placed
    // before its data 01. Only the request is compared here, not the outcome of the query.
    far->queryDomain(second);
    EXPECT_EQ("request 6A01", lastReceived("rtr1", 0x7E));
}

TEST_F(DriverDeviceBus, TheProgramIdIsReadAndTheDeviceGoesOnlineOrOfflineWithIt)
{
    base::ProgId id;
    ASSERT_TRUE(fcu1->readProgramId(id));
    EXPECT_EQ("9000010203040501", id.toString());
    EXPECT_TRUE(fcu1->getOnline());
    EXPECT_EQ("request 01000D08", lastReceived("fcu1", 0x6D));
    ASSERT_TRUE(far->readProgramId(id));
    EXPECT_EQ("8000010101010401", id.toString());
    // The wrapping is the same as for the domain: the code 6D, then the very data a directly
    // addressed device gets.
    EXPECT_EQ("request 6D01000D08", lastReceived("rtr1", 0x7E));

    // A silent node makes the read fail only once its waiting time has passed, hence
    // whileAdvancing. The id starts with a recognisable value to show that a failed read leaves
    // the caller's object alone, while the device itself goes offline.
    setFault("fcu1", R"({"code": "0x6D", "do": "silence"})");
    base::ProgId untouched("0102030405060708");
    EXPECT_FALSE(whileAdvancing([&] { return fcu1->readProgramId(untouched); }));
    EXPECT_EQ("0102030405060708", untouched.toString());
    EXPECT_FALSE(fcu1->getOnline());
}

TEST_F(DriverDeviceBus, WithoutHostNodeOrNeuronIdNothingIsAsked)
{
    lon_driver::DriverDevice* anonymous = putDevice(9, "", "");
    lonstack::LtDomainConfiguration domain(0);
    base::ProgId id;
    // Counted after the set-up, so only traffic from the four refused reads could change it.
    const size_t calls = messagesReceived();
    EXPECT_FALSE(anonymous->queryDomain(domain));
    EXPECT_FALSE(anonymous->readProgramId(id));
    // fcu1 has a neuron id and answered in the other tests; with the interface gone, that alone
    // must stop its requests.
    ni.reset();
    EXPECT_FALSE(fcu1->queryDomain(domain));
    EXPECT_FALSE(fcu1->readProgramId(id));
    EXPECT_EQ(calls, messagesReceived());
}

// checkStatus leaves a request in the device's command table for a field device; the test looks at
// that entry, not at an answer.
TEST_F(DriverDeviceBus, TheStatusOfAFieldDeviceIsAskedForThroughItsCommand)
{
    fcu1->checkStatus();
    driver::CmdTableWrapper commands(&fcu1->getCommandTable());
    ASSERT_TRUE(commands.hasCommand(lon_driver::DriverDevice::cmdQueryStatus));
    EXPECT_TRUE(commands[lon_driver::DriverDevice::cmdQueryStatus].isRequest());
}

TEST_F(DriverDeviceBus, ADeviceRunByTheDriverWithoutItsApplicationIsOffline)
{
    // Naming an interface instead of an address makes this a device the driver runs itself. It is
    // set online and configured beforehand so that checkStatus has to clear both, which it does
    // without leaving a query command.
    lon_driver::DriverDevice* internal =
        putDevice(9, R"("interface":"LON1","status":{"configured":true})", "");
    internal->setOnline(true);
    internal->checkStatus();
    EXPECT_FALSE(internal->getOnline());
    const schema::Object::Meta* meta = internal->getMeta();
    ASSERT_NE(nullptr, meta);
    EXPECT_FALSE(util::SchemaUtil::isStatus(meta->getStatus(), lon_driver::DriverDevice::statusConfigured, true));
    driver::CmdTableWrapper commands(&internal->getCommandTable());
    EXPECT_FALSE(commands.hasCommand(lon_driver::DriverDevice::cmdQueryStatus));
}

// Templates come from the test data's interface files; the driver is initialised towards a
// Corvex host.
class DriverDeviceTemplate : public LonBusFixture {
protected:
    // The base comes first because the temporary folder and the driver are its own. The template
    // cache is static and outlives a test, so it is emptied here and in TearDown; otherwise a
    // template read from one resource folder could turn up in a test that uses another.
    void SetUp() override
    {
        LonBusFixture::SetUp();
        driver::Driver::DriverConfig config;
        config.dbDir = _temp.path() + "/";
        config.resDir = testData("fileimport/res") + "/";
        driver->setDriverConfig(config);
        fileimport::Util::_cache.clear();
    }
    void TearDown() override
    {
        fileimport::Util::_cache.clear();
        LonBusFixture::TearDown();
    }
    // Must run before loadTemplate if a file is to be taken. The interface mode is set before the
    // host's request, so the driver handles that request already in Corvex mode.
    void initialise()
    {
        driver->setInterfaceMode(driver::Driver::DIM_Corvex);
        host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        drain();
        router.clear();
    }
    // A device without meta data counts as not having the status, so an expected false does not
    // prove that meta data exists.
    static bool status(const driver::Device& device, const std::string& name)
    {
        const schema::Object::Meta* meta = device.getMeta();
        return meta && util::SchemaUtil::isStatus(meta->getStatus(), name, true);
    }
    // Returning all names lets a test compare the whole list, which also reveals a leftover or
    // doubled block.
    static std::vector<std::string> blocks(const driver::Device& device)
    {
        std::vector<std::string> names;
        for (const auto& entry : device.getFbs()) names.push_back(entry.first);
        return names;
    }
};

TEST_F(DriverDeviceTemplate, TheInterfaceFileOfTheProgramIdBecomesTheDevicesTemplate)
{
    initialise();
    // The document brings an old block "f" and the device's own identity. Loading must replace the
    // first and keep the second: id, label, neuron id and channel are compared with the values put
    // here.
    lon_driver::DriverDevice* lamp =
        putDevice(5, lonAddress("0A 00 00 00 00 01", 1, 5) + R"(,"programId":"8000010102810401","label":"Lamp")",
                  lonFb({{"x", lonDp(0, 16, "")}}, "/~/type/fb/old"));
    ASSERT_TRUE(lamp->loadTemplate());
    EXPECT_TRUE(status(*lamp, lon_driver::DriverDevice::statusIfComplete));
    EXPECT_FALSE(status(*lamp, lon_driver::DriverDevice::statusNoTemplate));
    const schema::Device::Meta& meta = *lamp->getCfg()->getMeta();
    EXPECT_EQ(5, meta.getId());
    EXPECT_EQ("Lamp", *meta.getLabel());
    EXPECT_EQ("0A 00 00 00 00 01", meta.getUniqueId());
    EXPECT_EQ("/~/20", meta.getLink().find("channel")->second);
    // The device's address, with the file's word on the expanded commands.
    EXPECT_EQ(1, lamp->getSubnet(0));
    EXPECT_EQ(5, lamp->getNodeId(0));
    EXPECT_TRUE(lamp->hasAddressValue("UseExtendedCommandSet"));
    // The blocks are the file's: four, and the old one is gone.
    EXPECT_EQ(4u, lamp->getFbs().size());
    EXPECT_EQ(nullptr, lamp->getFbByName("f"));
}

TEST_F(DriverDeviceTemplate, WithoutAFileTheDeviceGetsTheVirtualBlockOnce)
{
    initialise();
    lon_driver::DriverDevice* device =
        putDevice(5, lonAddress("0A 00 00 00 00 01") + R"(,"programId":"900001020304057F")", "");
    // False means that no file was found, yet the interface still counts as complete: both states
    // are set together, and the virtual block stands in. The second call must find that block and
    // not add another.
    EXPECT_FALSE(device->loadTemplate());
    EXPECT_TRUE(status(*device, lon_driver::DriverDevice::statusNoTemplate));
    EXPECT_TRUE(status(*device, lon_driver::DriverDevice::statusIfComplete));
    EXPECT_FALSE(device->loadTemplate());
    EXPECT_EQ(std::vector<std::string>{lon_driver::DriverDevice::virtualFbName}, blocks(*device));
}

TEST_F(DriverDeviceTemplate, BeforeTheDriverRunsTowardsItsHostOnlyTheTemplateIsMarkedComplete)
{
    lon_driver::DriverDevice* lamp = putDevice(5, R"("programId":"8000010102810401")", lonFb({{"x", lonDp(0, 16, "")}}));
    EXPECT_FALSE(lamp->loadTemplate());
    EXPECT_TRUE(status(*lamp, lon_driver::DriverDevice::statusIfComplete));
    EXPECT_EQ(std::vector<std::string>{"f"}, blocks(*lamp));
    // In mode "nss" nothing changes at all.
    initialise();
    // The first half left this status set; it is cleared so that a load in mode "nss" would show
    // if it set it again.
    lamp->updateStatus(lon_driver::DriverDevice::statusIfComplete, false);
    driver->setDriverMode("nss");
    EXPECT_FALSE(lamp->loadTemplate());
    EXPECT_FALSE(status(*lamp, lon_driver::DriverDevice::statusIfComplete));
    EXPECT_EQ(std::vector<std::string>{"f"}, blocks(*lamp));
}

// Templates named by a device's own type, in a resource folder of the test's own with a
// template lying beside it that no type may reach.
class DriverDeviceTypeTemplate : public DriverDeviceTemplate {
protected:
    // The copied resources sit one level below the temporary folder, so "secret" lies just outside
    // them. It is a valid template, and reading it would show as a block "Lamp". copy_file creates
    // no folders, so the copied tree must already hold type/dev/LON. The driver is initialised
    // here because these tests expect the template to load while the device is created.
    void SetUp() override
    {
        DriverDeviceTemplate::SetUp();
        const std::filesystem::path res = _temp.path() + "/res";
        std::filesystem::copy(testData("fileimport/res"), res, std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(testData("fileimport/res/templates/lamp.json"), res / "type/dev/LON/Foo");
        std::filesystem::copy_file(testData("fileimport/res/templates/lamp.json"), _temp.path() + "/secret");
        driver::Driver::DriverConfig config;
        config.dbDir = _temp.path() + "/";
        config.resDir = res.string() + "/";
        driver->setDriverConfig(config);
        initialise();
    }
    // The id becomes the last digit of the neuron id, so it must stay a single digit.
    lon_driver::DriverDevice* create(int id, const std::string& type, const std::string& more = "")
    {
        return putDevice(id, lonAddress("0A 00 00 00 00 0" + std::to_string(id)) + more, "", type);
    }
};

TEST_F(DriverDeviceTypeTemplate, TheFileTheTypeNamesComesBeforeAnyProgramIdLookUp)
{
    // The program id has an interface file of its own, which is not taken.
    lon_driver::DriverDevice* device = create(5, "/~/type/dev/LON/Foo", R"(,"programId":"8000010102810401")");
    // No loadTemplate call is made: the one load happened on creation. The block list tells the
    // sources apart, since the program id's file would have given four blocks and the type's file
    // gives only "Lamp".
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(1, device->getRecordedCalls().templateLoadsOnCreate);
    EXPECT_EQ(std::vector<std::string>{"Lamp"}, blocks(*device));
    EXPECT_FALSE(status(*device, lon_driver::DriverDevice::statusNoTemplate));
    EXPECT_TRUE(status(*device, lon_driver::DriverDevice::statusIfComplete));
}

TEST_F(DriverDeviceTypeTemplate, ATypeThatClimbsOutOfTheResourceFolderReadsNothingThere)
{
    // Only types below /~/type/dev/ make devices; the others are refused before any template.
    const char* types[] = {"/~/type/dev/../../../secret", "/~/type/dev/LON/../../../../secret",
                           "/~/type/dev/LON/..%2F..%2F..%2F..%2Fsecret"};
    // Each type gets an id of its own, 5 to 7, so every pass creates a new device instead of
    // changing the previous one.
    int id = 5;
    for (const char* type : types) {
        SCOPED_TRACE(type);
        lon_driver::DriverDevice* device = create(id++, type);
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(std::vector<std::string>{lon_driver::DriverDevice::virtualFbName}, blocks(*device));
        EXPECT_TRUE(status(*device, lon_driver::DriverDevice::statusNoTemplate));
    }
}

TEST_F(DriverDeviceTypeTemplate, WithoutAnyTemplateOneVirtualBlockAndNoTemplate)
{
    lon_driver::DriverDevice* device = create(5, "/~/type/dev/LON/Nothing");
    ASSERT_NE(nullptr, device);
    EXPECT_TRUE(status(*device, lon_driver::DriverDevice::statusNoTemplate));
    // Creation has already added the virtual block; an explicit load fails again and must leave
    // just that one.
    EXPECT_FALSE(device->loadTemplate());
    EXPECT_EQ(std::vector<std::string>{lon_driver::DriverDevice::virtualFbName}, blocks(*device));
    const auto* block = device->getFbByName(lon_driver::DriverDevice::virtualFbName);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ("Virtual Functional Block", *block->getCfg()->getMeta().getLabel());
    EXPECT_EQ(-2, block->getCfg()->getMeta().getHandle());
    // The device was put without a program id, and the block's type path then carries zeros in
    // that place.
    EXPECT_EQ("/~/type/fb/LON/0000000000000000-0/VirtualFb", block->getCfg()->getMeta().getType());
}

} // namespace
