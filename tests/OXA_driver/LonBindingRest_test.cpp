// Bindings as the host makes them: a network in "standalone" management, devices and their
// forward configurations put over REST with the virtual network running, the table sizes
// from the devices' interface files, and the capabilities a simulated node reports.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDeviceBinding.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_driver::DriverDeviceBinding;
using lon_driver::DriverDp;

// Sends devices, channels and networks to the driver as host messages, then checks the address
// entries, the selectors and the messages that come back. The fixture writes an interface file,
// starts the network, puts the channel and reports the driver as initialized before a test begins.
// Tests about binding put the network document first, because its management service decides
// whether forwards become bindings, and put the target before the output that names it. The host
// messages written out here are followed by drain() before a result is read.
const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";
// The program id of the interface file a test writes: the reader remembers where it found
// one for the whole process, so each test has an id of its own.
std::string nextProgramId()
{
    static int next = 0;
    char text[32];
    // The last byte alone changes: the first call gives "9F FF FF 51 51 00 04 01". After 256 calls
    // the ids repeat. The text is 23 characters long, so it fits the buffer.
    std::snprintf(text, sizeof(text), "9F FF FF 51 51 00 04 %02X", ++next & 0xFF);
    return text;
}

// Network Config numbers 2, 19, 23, 25 and 34 as given, the others 0; one variable.
std::string xifText(const std::string& programId, int config2, int config19, int config23, int config25,
                    int config34)
{
    // The device document takes the id with blanks, the interface file with colons: "9F FF"
    // becomes "9F:FF".
    std::string colons = programId;
    for (char& c : colons)
        if (c == ' ') c = ':';
    std::string numbers;
    // The count starts at 1 so that n is the number used in the parameter names. With 15, 5, 12, 1
    // and 0 the line has 15 in second place, 5 in 19th, 12 in 23rd and 1 in 25th, and zeros
    // elsewhere.
    for (int n = 1; n <= 39; ++n) {
        int value = 0;
        if (n == 2) value = config2;
        if (n == 19) value = config19;
        if (n == 23) value = config23;
        if (n == 25) value = config25;
        if (n == 34) value = config34;
        numbers += (n > 1 ? " " : "") + std::to_string(value);
    }
    // The configuration numbers stand on the line right after the program id. The filler values
    // from 101 to 415 differ from every size the tests expect, so a value taken from a wrong line
    // would show.
    return "File: binding.xif, XIF Version 4.0\nwritten by hand\nRun on Tue Jan 16 10:00:00 2024\n" + colons + "\n" +
           numbers +
           "\n101 102 103 104 105 106 107 108 109 110 111 112\n201 202 203 204 205 206 207 208 209 210\n"
           "301 302 303 304 305 306 307 308 309 310 311 312\n401 402 403 404 405 406 407 408 409 410 411 412 413 "
           "414 415\n*\n\"&3.4@0Node;\n\nVAR nviOne 0 0 0 0\n0 0 0 0 0 1 0 1 0 1 0 1 0\n\"@0#1\n95 * 1\n0 0 0 0 2\n";
}

std::string nv(int handle, const std::string& direction, const std::string& more = "")
{
    // The extra members come as finished JSON without a leading comma, which is added here; an
    // empty text adds nothing.
    return R"({"type":"/~/type/dpCfg","direction":")" + direction + R"(","handle":)" + std::to_string(handle) +
           R"(,"length":2,"valueType":")" + kPercent + "\"" + (more.empty() ? "" : "," + more) + "}";
}

// The program id ties the devices put here to the file written in SetUp. A test that rewrites
// binding.xif has to keep that id in it.
class LonBindingRest : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        // Interface files live below the driver's resource folder.
        const std::string folder = _temp.path() + "/type/dev/LON";
        // An output stream does not create folders: without this the file would silently not be
        // written.
        std::filesystem::create_directories(folder);
        programId = nextProgramId();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the driver starts.
        std::ofstream(folder + "/binding.xif") << xifText(programId, 15, 5, 12, 1, 0);
        startHeldWithNi();
        // The channel comes before any device, since the devices link to it by this path.
        host("PUT", "/~/21", docText(kLonChannelType, 21, R"("timeout":512,"retryCount":3)"));
        drain();
        driver->onDriverInitialized();
        drain();
        // Drops the start-up messages, so that later checks see what a test itself caused.
        router.clear();
    }
    // A device of the interface file on channel 21.
    DriverDevice* put(int id, const std::string& neuronId, int subnet, int node,
                      const std::vector<std::pair<std::string, std::string>>& dps)
    {
        // Calling this again with the same id puts the device again with its new data points; the
        // tests use that to give an existing output its forward.
        return putDevice(id,
                         R"("link":{"channel":"/~/21"},"programId":")" + programId + R"(",)" +
                             lonAddress(neuronId, subnet, node) + R"(,"label":"d)" + std::to_string(id) + "\"",
                         lonFb(dps));
    }
    // Looks the device up at each use, so a test need not keep a pointer from before the device
    // was put again. An object of another class gives null.
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    std::string programId;
    // What the driver sent the host about the document while the device was put again.
    std::string sentWhilePut(int id, const std::string& neuronId, int subnet, int node,
                             const std::vector<std::pair<std::string, std::string>>& dps)
    {
        // Cleared before the put, so the returned text belongs to this one alone.
        router.clear();
        host("PUT", "/~/" + std::to_string(id),
             docText(kLonFieldType, id,
                     R"("link":{"channel":"/~/21"},"programId":")" + programId + R"(",)" +
                         lonAddress(neuronId, subnet, node) + R"(,"label":"d)" + std::to_string(id) + "\"",
                     "\"fb\":" + lonFb(dps)));
        drain();
        std::string text;
        for (const std::string& line : router.lines())
            if (line.compare(0, 4, "PUT ") == 0) text += line + "\n";
        return text;
    }
};

TEST_F(LonBindingRest, AnOutputPutOverRestIsBoundToItsTarget)
{
    host("PUT", "/~/70", docText("/~/type/network/LON", 70, R"("networkManagementService":"standalone")"));
    drain();
    ASSERT_TRUE(driver->getManagementService());
    // Both devices exist before the forward is given, so what is checked below comes from the
    // update alone.
    put(7, "0A0000000002", 3, 7, {{"in", nv(0, "in")}});
    put(6, "0A0000000001", 1, 6, {{"out", nv(4, "out")}});
    ASSERT_NE(nullptr, device(6));
    EXPECT_EQ(15, device(6)->addressTableSize) << "Network Config 34 is 0: number 2";

    // The host gives the output its target: the update binds it, and the host hears of it.
    const std::string sent = sentWhilePut(
        6, "0A0000000001", 1, 6, {{"out", nv(4, "out", R"("forward":{"/dat/value":{"/~/7/fb/f/dp/in/dat/value":true}})")}});
    ASSERT_EQ(1u, device(6)->addressEntries.size());
    const auto& entry = device(6)->addressEntries[0];
    // The second byte is the target's node 7 and the fifth its subnet 3.
    EXPECT_EQ((DriverDeviceBinding::AddressEntry{0x01, 0x07, 0xA3, 0x0A, 0x03, 0, 0, 0, 0, 0}), entry);
    // Both ends now carry the same selector. An unbound output with handle 4 has 16379 instead,
    // which is 0x3FFF less 4.
    EXPECT_EQ("100", dp(6, "out")->getAddressStr());
    EXPECT_EQ("100", dp(7, "in")->getAddressStr());
    EXPECT_TRUE(device(6)->hasStatus("BindingNotSynced", true));
    // Address index 0 is the single entry checked above. The plain "true" the host gave comes back
    // as a full connection.
    EXPECT_NE(std::string::npos,
              sent.find(R"("/~/7/fb/f/dp/in/dat/value":{"propagate":"driver","connection":{"type":"/~/type/connection/LON",)"
                        R"("addressType":"subnet_node","addressIndex":0,"serviceType":"acknowledged"}})"))
        << sent;
    EXPECT_EQ(std::string::npos, sent.find("\"selector\"")) << "the source's own selector";
    EXPECT_NE(std::string::npos, sent.find("BindingNotSynced")) << sent;
}

TEST_F(LonBindingRest, ATargetReaddressedOverRestMovesItsSendersEntries)
{
    host("PUT", "/~/70", docText("/~/type/network/LON", 70, R"("networkManagementService":"standalone")"));
    drain();
    put(7, "0A0000000002", 3, 7, {{"in", nv(0, "in")}});
    put(6, "0A0000000001", 1, 6, {{"out", nv(4, "out")}});
    put(6, "0A0000000001", 1, 6,
        {{"out", nv(4, "out", R"("forward":{"/dat/value":{"/~/7/fb/f/dp/in/dat/value":true}})")}});
    ASSERT_EQ(1u, device(6)->addressEntries.size());
    ASSERT_EQ((DriverDeviceBinding::AddressEntry{0x01, 0x07, 0xA3, 0x0A, 0x03, 0, 0, 0, 0, 0}),
              device(6)->addressEntries[0]);

    // Each step starts from the address the one before left.
    const struct {
        // The subnet and node are what the target is given; entryNode and entrySubnet are the
        // second and fifth bytes then expected in the sender's entry.
        const char* what;
        int subnet;
        int node;
        uint8_t entryNode;
        uint8_t entrySubnet;
    } steps[] = {
        {"the same address again", 3, 7, 0x07, 0x03},
        {"a new node", 3, 9, 0x09, 0x03},
        {"a new subnet", 4, 9, 0x09, 0x04},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Only the target's meta part is sent. Device 6 is not put again, so a change in its entry
        // must come from the target's new address.
        host("PUT", "/~/7/meta",
             R"({"type":")" + kLonFieldType + R"(","link":{"channel":"/~/21"},"programId":")" + programId + R"(",)" +
                 lonAddress("0A0000000002", step.subnet, step.node) + R"(,"label":"d7"})");
        drain();
        // Shows first that the target took the address, so that a wrong entry below can be told
        // from an address that did not arrive.
        ASSERT_EQ(step.node, device(7)->getNodeId(0));
        ASSERT_EQ(step.subnet, device(7)->getSubnet(0));
        // The entry is changed in place, not added beside the old one: going from 3/7 to 3/9 turns
        // 0x07 into 0x09 and the count stays 1.
        ASSERT_EQ(1u, device(6)->addressEntries.size());
        EXPECT_EQ((DriverDeviceBinding::AddressEntry{0x01, step.entryNode, 0xA3, 0x0A, step.entrySubnet, 0, 0, 0, 0, 0}),
                  device(6)->addressEntries[0]);
    }
}

TEST_F(LonBindingRest, WithoutTheStandaloneServiceNothingIsBound)
{
    host("PUT", "/~/70", docText("/~/type/network/LON", 70, R"("networkManagementService":"managed")"));
    drain();
    put(7, "0A0000000002", 3, 7, {{"in", nv(0, "in")}});
    // The output is put twice with its forward, once as a new device and once as an update, so
    // neither way may bind it.
    put(6, "0A0000000001", 1, 6,
        {{"out", nv(4, "out", R"("forward":{"/dat/value":{"/~/7/fb/f/dp/in/dat/value":true}})")}});
    put(6, "0A0000000001", 1, 6,
        {{"out", nv(4, "out", R"("forward":{"/dat/value":{"/~/7/fb/f/dp/in/dat/value":true}})")}});
    EXPECT_TRUE(device(6)->addressEntries.empty());
    // The output keeps its unbound selector, 0x3FFF less its handle 4.
    EXPECT_EQ("16379", dp(6, "out")->getAddressStr());
    EXPECT_FALSE(device(6)->hasStatus("BindingNotSynced", true));
}

TEST_F(LonBindingRest, TheInterfaceFileGivesTheTableSizes)
{
    // The arguments after the id are the numbers 2, 19, 23, 25 and 34. In the first case they give
    // 15 addresses, 5 aliases, 12 variables and expanded commands. In the second, number 34 is 7
    // and wins over the 15 of number 2, while number 23 is 0 and the table size becomes 1, as many
    // as the file declares variables.
    const struct {
        const char* what;
        std::string text;
        int addressSize;
        int nvSize;
        int aliases;
        bool expanded;
    } cases[] = {
        {"Network Config 34 is 0: number 2", xifText(programId, 15, 5, 12, 1, 0), 15, 12, 5, true},
        {"number 34 when set", xifText(programId, 15, 0, 0, 0, 7), 7, 1, 0, false},
    };
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(_temp.path() + "/type/dev/LON/binding.xif") << c.text;
        // The path is remembered, the file read again each time.
        ++id;
        // The two digits of the id complete the Neuron ID: 31 gives 0A0000000031.
        DriverDevice* d = put(id, "0A00000000" + std::to_string(id), 0, 0, {});
        ASSERT_NE(nullptr, d);
        // Cleared so that the sizes checked below come from this call of loadInterface and not
        // from the put.
        d->nvTableSize = 0;
        d->addressTableSize = 0;
        d->loadInterface();
        EXPECT_EQ(c.addressSize, d->addressTableSize);
        // The tables themselves must take on the new sizes, not just the fields beside them.
        EXPECT_EQ(c.addressSize, d->addressTable.getMaxCount());
        EXPECT_EQ(c.nvSize, d->nvTableSize);
        EXPECT_EQ(c.nvSize, d->nvConfigTable.getNvCount());
        EXPECT_EQ(c.aliases, d->nvConfigTable.getAliasCount());
        EXPECT_EQ(c.expanded, d->expandedCommands);
    }
}

TEST_F(LonBindingRest, TheCapabilitiesAreAskedOnce)
{
    // The fixture's network is already running. It is stopped and its description cleared before
    // the changed one is started, and then the interface is started anew.
    net.stop();
    lonstack::LtNetworkDescription::clear();
    ni.reset();
    std::string description = kLonRoadNet;
    // If the searched text is not in the description, find gives npos and replace throws, so the
    // test cannot go on with an unchanged network.
    description.replace(description.find(R"("state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],)"),
                        std::string(R"("state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],)").size(),
                        R"("state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}], "nmVersion": {"version": 2, "caps": 64},)");
    startNetwork(description);
    startNi();
    DriverDevice* fcu1 = put(6, "0A0000000001", 1, 5, {});
    DriverDevice* fcu2 = put(7, "0A0000000002", 1, 6, {});
    ASSERT_TRUE(fcu1 && fcu2);
    {
        LogCapture log(base::Logger::INFO);
        // True means that the question is settled, not that the command is supported: the second
        // device also returns true and then reports no support.
        EXPECT_TRUE(fcu1->initExpandedVersionCapabilities());
        EXPECT_TRUE(fcu2->initExpandedVersionCapabilities());
        const std::string text = log.text();
        // The 64 in the description is the 0x0040 in the log. The second device's description was
        // not changed here.
        EXPECT_NE(std::string::npos, text.find("Capabilities: 0x0040 from device 'd6', setNvByIndex can be used")) << text;
        EXPECT_NE(std::string::npos, text.find("from device 'd7', setNvByIndex cannot be used")) << text;
    }
    EXPECT_TRUE(fcu1->isSetNvByIndexSupported());
    EXPECT_EQ(2, fcu1->commandVersion);
    EXPECT_FALSE(fcu2->isSetNvByIndexSupported());

    // Asked once: a second call asks nothing.
    LogCapture again(base::Logger::INFO);
    // The call still returns true, now from what was kept.
    EXPECT_TRUE(fcu1->initExpandedVersionCapabilities());
    EXPECT_EQ(std::string::npos, again.text().find("Capabilities"));

    // Without a valid Neuron ID nothing is asked and it may be asked again.
    DriverDevice* bare = put(8, "", 1, 7, {});
    ASSERT_NE(nullptr, bare);
    EXPECT_FALSE(bare->initExpandedVersionCapabilities());
    // The flag stays false after a failure, which leaves the question open for a later call.
    EXPECT_FALSE(bare->capabilitiesRead);
}

} // namespace
} // namespace testing
} // namespace kest
