// What the LON driver hands out besides Neuron IDs from the outside allocator: its table of
// Neuron IDs, subnet/node pairs, router subnets and IP ports, and the duplicate tests.

#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/LonDriverAllocationSupport.h"
#include "kest/QuietLog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::NeuronId;
using lon_driver::NeuronIdRecord;

namespace {

// Exercises the allocation side of the driver on state that each test sets up by hand: records
// written straight into the Neuron ID table, or devices added with just the meta text a check
// needs. Answers come back as return values and through reference arguments for port, subnet and
// node, so the tests look at both, and at what a refused request leaves unchanged. A record with
// device number -1 is free.
class LonAllocation : public LonDriverFixture {
protected:
    // A record of the table, as the validation of a device would leave it.
    void record(const char* nid, const std::string& port, const std::string& type, int32_t number)
    {
        NeuronIdRecord r;
        r.ifacePort = port;
        r.type = type;
        r.deviceNumber = number;
        driver->getNeuronIdTable()[NeuronId(std::string(nid))] = r;
    }
    // Uses at() because [] would insert an empty record for a missing id and upset the later size
    // and count checks.
    const NeuronIdRecord& at(const char* nid) { return driver->getNeuronIdTable().at(NeuronId(std::string(nid))); }
    // The map holds plain pointers, so the devices are deleted before it is emptied. Pointers
    // obtained from addDevice() dangle afterwards; the tests that call this keep none.
    void clearDevices()
    {
        for (auto& entry : driver->getDevices()) delete entry.second;
        driver->getDevices().clear();
    }

    // Keeps rising across clearDevices(), so the sets of devices within a test do not share
    // numbers.
    int nextId = 10;
    QuietLog quiet;
};

TEST_F(LonAllocation, FreeRecordsAreFoundByTypeAndPort)
{
    record("01 00 00 00 00 01", "LON1", "/~/type/dev/LON/RouterLt", 4);    // taken
    record("01 00 00 00 00 02", "LON2", "/~/type/dev/LON/RouterLt", -1);   // free, another port
    record("01 00 00 00 00 03", "A", "/~/type/dev/LON/RouterLt", -1);      // free, a short port
    record("01 00 00 00 00 04", "LON1", "/~/type/dev/LON/RouterLtIp", -1); // free, another type
    record("01 00 00 00 00 05", "LON1", "/~/type/dev/LON/RouterLt", -1);   // free, same port
    const struct {
        const char* port;
        const char* type;
        bool usePort;
        const char* found;
        const char* portAfter;
    } cases[] = {
        // Same type and port first, in key order.
        {"LON1", "/~/type/dev/LON/RouterLt", true, "01 00 00 00 00 05", "LON1"},
        // Without the port: a short port comes first in key order.
        {"LON3", "/~/type/dev/LON/RouterLt", false, "01 00 00 00 00 03", "LON3"},
        {"LON2", "/~/type/dev/LON/RouterLt", false, "01 00 00 00 00 02", "LON2"},
        // An empty port receives the record's.
        {"", "/~/type/dev/LON/RouterLt", false, "01 00 00 00 00 03", "A"},
        {"", "/~/type/dev/LON/RouterLt", true, "00 00 00 00 00 00", ""},
        // Any type: exact type texts only count when a type is asked for.
        {"LON1", "", false, "01 00 00 00 00 03", "LON1"},
        {"LON1", "", true, "01 00 00 00 00 04", "LON1"},
        {"LON1", "/~/type/dev/LON/RouterLt ", false, "00 00 00 00 00 00", "LON1"},
        {"LON9", "/~/type/dev/LON/RNI", false, "00 00 00 00 00 00", "LON9"},
    };
    for (const auto& c : cases) {
        std::string port = c.port;
        // Without usePort a free record must still fit, by having the requested port or a short
        // one. For LON3 the search passes 02, which is on LON2, and takes 03 on A; the caller's
        // port stays LON3. If nothing fits, the port is left alone.
        EXPECT_EQ(c.found, driver->findFreeNeuronId(9, port, c.type, c.usePort).toString())
            << c.type << " on '" << c.port << "' " << c.usePort;
        EXPECT_EQ(c.portAfter, port) << c.type << " on '" << c.port << "'";
    }
    // Nothing was claimed.
    EXPECT_EQ(-1, at("01 00 00 00 00 05").deviceNumber);
}

TEST_F(LonAllocation, AddingTakesTheRecordAndMovesThePortsOfTheOldOne)
{
    record("01 00 00 00 00 01", "A", "t", -1);
    record("01 00 00 00 00 02", "A", "t", 7);
    record("01 00 00 00 00 03", "C", "t", 8);

    // A new id: a record of its own.
    std::string port = "C";
    driver->addNeuronIdToTable(NeuronId(std::string("01 00 00 00 00 09")), 9, port, "u");
    EXPECT_EQ(9, at("01 00 00 00 00 09").deviceNumber);
    EXPECT_EQ("C", at("01 00 00 00 00 09").ifacePort);

    // The device of port A now runs on B: the other records of A follow it.
    port = "B";
    // Record 01 goes from A to B and takes 02 along, although 02 belongs to device 7. The type
    // changes from t to u as well, whereas checkNeuronId() refuses a different type.
    driver->addNeuronIdToTable(NeuronId(std::string("01 00 00 00 00 01")), 5, port, "u");
    EXPECT_EQ(5, at("01 00 00 00 00 01").deviceNumber);
    EXPECT_EQ("u", at("01 00 00 00 00 01").type);
    EXPECT_EQ("B", at("01 00 00 00 00 01").ifacePort);
    EXPECT_EQ("B", at("01 00 00 00 00 02").ifacePort);
    EXPECT_EQ("C", at("01 00 00 00 00 03").ifacePort);

    // Asked without a port, the device gets the record's, which stays.
    port.clear();
    driver->addNeuronIdToTable(NeuronId(std::string("01 00 00 00 00 03")), 6, port, "t");
    // With an empty argument the port travels from the record to the caller. Taken as a new port,
    // the empty text would wipe C from 03 and 09.
    EXPECT_EQ("C", port);
    EXPECT_EQ("C", at("01 00 00 00 00 03").ifacePort);
    EXPECT_EQ("C", at("01 00 00 00 00 09").ifacePort);

    // The same port again changes nothing elsewhere.
    port = "C";
    driver->addNeuronIdToTable(NeuronId(std::string("01 00 00 00 00 03")), 6, port, "t");
    EXPECT_EQ("C", at("01 00 00 00 00 09").ifacePort);
    EXPECT_EQ(4u, driver->getNeuronIdTable().size());
}

TEST_F(LonAllocation, PortsMoveTogether)
{
    record("01 00 00 00 00 01", "A", "t", 1);
    record("01 00 00 00 00 02", "A", "t", 2);
    // AB only begins with A and must stay where it is, as ports are compared whole.
    record("01 00 00 00 00 03", "AB", "t", 3);
    driver->replaceIfacePortInTable("A", "A");
    EXPECT_EQ("A", at("01 00 00 00 00 01").ifacePort);
    // The old port may be a record's own text.
    driver->replaceIfacePortInTable(at("01 00 00 00 00 01").ifacePort, "B");
    EXPECT_EQ("B", at("01 00 00 00 00 01").ifacePort);
    // The move rewrites the very text that was passed as the old port. Comparing with it
    // afterwards would mean looking for B and leaving 02 on A.
    EXPECT_EQ("B", at("01 00 00 00 00 02").ifacePort);
    EXPECT_EQ("AB", at("01 00 00 00 00 03").ifacePort);
}

TEST_F(LonAllocation, ANeuronIdIsClaimedOnlyByItsTypeWhenFreeOrAlreadyTheDevices)
{
    record("01 00 00 00 00 01", "LON1", "t", -1);
    record("01 00 00 00 00 02", "LON2", "t", 7);
    // The cases share one table and build on each other: the second claims 01 for device 5, so the
    // third is refused for device 6 and the fourth succeeds again for 5. Reordering them changes
    // the results.
    const struct {
        const char* nid;
        int32_t number;
        const char* type;
        bool claimed;
        const char* port;
        int32_t numberAfter;
    } cases[] = {
        {"01 00 00 00 00 01", 5, "u", false, "mine", -1},
        {"01 00 00 00 00 01", 5, "t", true, "LON1", 5},
        {"01 00 00 00 00 01", 6, "t", false, "mine", 5},
        {"01 00 00 00 00 01", 5, "t", true, "LON1", 5},
        {"01 00 00 00 00 02", 7, "t", true, "LON2", 7},
        {"01 00 00 00 00 03", 8, "t", false, "mine", 0},
    };
    for (const auto& c : cases) {
        std::string port = "mine";
        const NeuronId nid{std::string(c.nid)};
        EXPECT_EQ(c.claimed, driver->checkNeuronId(nid, c.number, port, c.type)) << c.nid << " " << c.number;
        EXPECT_EQ(c.port, port) << c.nid << " " << c.number;
        // 0 marks the id that has no record, for which at() would throw.
        if (c.numberAfter != 0) {
            EXPECT_EQ(c.numberAfter, at(c.nid).deviceNumber) << c.nid;
        }
    }
    EXPECT_EQ(0u, driver->getNeuronIdTable().count(NeuronId(std::string("01 00 00 00 00 03"))));
}

TEST_F(LonAllocation, AnotherDeviceWithTheSameNeuronIdIsADouble)
{
    auto* a = addDevice(5, uniqueIdMeta("01 02 03 04 05 06"));
    auto* b = addDevice(6, uniqueIdMeta("01 02 03 04 05 07"));
    EXPECT_FALSE(driver->isDoubleNeuronId(*a));
    // Colons instead of spaces spell the same id, so ids are compared by value and not as text.
    auto* c = addDevice(7, uniqueIdMeta("01:02:03:04:05:06"));
    EXPECT_TRUE(driver->isDoubleNeuronId(*a));
    EXPECT_TRUE(driver->isDoubleNeuronId(*c));
    EXPECT_FALSE(driver->isDoubleNeuronId(*b));
    // A device of the framework only is not a LON device.
    driver::Device* plain = new driver::Device();
    plain->setCfg(document<schema::Device>(docText(kLonDeviceType, 8, uniqueIdMeta("01 02 03 04 05 07"))), true);
    driver->getDevices()["8"] = plain;
    // The plain device carries the id of b, so counting it would make this true.
    EXPECT_FALSE(driver->isDoubleNeuronId(*b));
}

TEST_F(LonAllocation, SubnetNodePairsCountDownFromTheTop)
{
    // A subnet of 0 or less asks for any, beginning at 200. Nodes are tried from 100 down, and the
    // first gap wins: with 5/100 and 5/50 taken the answer is 5/99, not 5/49.
    const struct {
        std::vector<std::pair<int, int>> devices;
        int subnet;
        bool found;
        int subnetAfter;
        int nodeAfter;
    } cases[] = {
        {{}, 0, true, 200, 100},
        {{}, 5, true, 5, 100},
        {{{200, 100}, {200, 99}}, 0, true, 200, 98},
        {{{200, 100}, {200, 99}}, 7, true, 7, 100},
        {{{5, 100}, {5, 50}}, 5, true, 5, 99},
        // Pairs with 0 count as taken too.
        {{{0, 0}}, 0, true, 200, 100},
        {{{200, 0}, {200, 100}}, -3, true, 200, 99},
    };
    for (const auto& c : cases) {
        for (const auto& pair : c.devices) addDevice(nextId++, addressMeta(pair.first, pair.second));
        int32_t subnet = c.subnet;
        int32_t node = 1;
        EXPECT_EQ(c.found, driver->getFreeSubnetNode(subnet, node)) << c.subnet;
        EXPECT_EQ(c.subnetAfter, subnet) << c.subnet;
        EXPECT_EQ(c.nodeAfter, node) << c.subnet;
        clearDevices();
    }
}

TEST_F(LonAllocation, AFullSubnetGivesTheNextOneDownAndAllFullGivesNothing)
{
    // With nodes 1 to 100 of subnet 200 taken, the search goes on to 199 and begins again at node
    // 100.
    for (int node = 1; node <= 100; ++node) addDevice(nextId++, addressMeta(200, node));
    int32_t subnet = 0;
    int32_t node = 0;
    EXPECT_TRUE(driver->getFreeSubnetNode(subnet, node));
    EXPECT_EQ(199, subnet);
    EXPECT_EQ(100, node);

    // A request for the full subnet 1 fails even though 199 is empty, and both arguments keep
    // their values, here 1 and 42.
    for (int n = 1; n <= 100; ++n) addDevice(nextId++, addressMeta(1, n));
    subnet = 1;
    node = 42;
    EXPECT_FALSE(driver->getFreeSubnetNode(subnet, node));
    EXPECT_EQ(1, subnet);
    EXPECT_EQ(42, node);
}

TEST_F(LonAllocation, RoutersTakeASubnetNoOtherRouterUses)
{
    const std::string routerId = programIdMeta("80:00:01:01:01:00:04:01");
    const std::string field = programIdMeta("90:00:01:02:03:04:05:06");
    const struct {
        std::vector<std::pair<int, bool>> devices; // subnet, router
        int subnet;
        bool result;
        int subnetAfter;
    } cases[] = {
        {{}, 0, true, 200},
        {{}, 7, true, 7},
        {{{200, true}, {199, true}}, 0, true, 198},
        {{{200, true}, {199, true}}, 5, false, 5},
        {{{200, true}, {199, true}}, 199, true, 198},
        // Other devices do not count.
        {{{200, false}, {199, true}}, 0, true, 200},
        {{{200, false}}, 0, true, 200},
    };
    for (const auto& c : cases) {
        // The program id alone marks a device as a router here; both kinds get node 1.
        for (const auto& d : c.devices)
            addDevice(nextId++, addressMeta(d.first, 1) + "," + (d.second ? routerId : field));
        int32_t subnet = c.subnet;
        EXPECT_EQ(c.result, driver->getFreeSubnet(subnet)) << c.subnet;
        EXPECT_EQ(c.subnetAfter, subnet) << c.subnet;
        clearDevices();
    }
    // Routers now hold each subnet from 1 to 200, so the search fails and the caller's 0 stays.
    for (int s = 1; s <= 200; ++s) addDevice(nextId++, addressMeta(s, 1) + "," + routerId);
    int32_t subnet = 0;
    EXPECT_FALSE(driver->getFreeSubnet(subnet));
    EXPECT_EQ(0, subnet);
}

TEST_F(LonAllocation, ASubnetNodePairOfAnotherDeviceIsADouble)
{
    auto* a = addDevice(5, addressMeta(10, 3));
    auto* zero = addDevice(6, addressMeta(10, 0));
    auto* none = addDevice(7);
    // Another device is already on subnet 10, with node 0, so sharing the subnet alone does not
    // make a double.
    EXPECT_FALSE(driver->isDoubleSubnetNode(*a));
    auto* b = addDevice(8, addressMeta(10, 3));
    addDevice(9, addressMeta(0, 3));
    EXPECT_TRUE(driver->isDoubleSubnetNode(*a));
    EXPECT_TRUE(driver->isDoubleSubnetNode(*b));
    EXPECT_FALSE(driver->isDoubleSubnetNode(*zero));
    EXPECT_FALSE(driver->isDoubleSubnetNode(*none));
}

TEST_F(LonAllocation, IpPortsComeFromTheTopOfTheirRange)
{
    EXPECT_EQ(1628, driver->getFreeIpPort());
    addDevice(nextId++, interfaceMeta(1628));
    // This port is given as text and has to block 1627 just as a number would.
    addDevice(nextId++, interfaceMeta(1627, true));
    // Devices without an interface keep no port.
    addDevice(nextId++, portOnlyMeta(1626));
    EXPECT_EQ(1626, driver->getFreeIpPort());
    // Together with 1628 and 1627 this fills the range 1500 to 1628, and a full range is answered
    // with -1.
    for (int port = 1500; port <= 1626; ++port) addDevice(nextId++, interfaceMeta(port));
    EXPECT_EQ(-1, driver->getFreeIpPort());
}

TEST_F(LonAllocation, APortIsFreeForADeviceWhenNoOtherDeviceUsesIt)
{
    auto* own = addDevice(5, interfaceMeta(1650));
    addDevice(6, interfaceMeta(1600));
    addDevice(7, portOnlyMeta(1601));
    // The check accepts 1500 to 1700, more than getFreeIpPort() hands out: 1629 passes although
    // that search begins at 1628. 1601 passes because its device has no interface, and 1650
    // because a device's own port does not count against it.
    const struct {
        int32_t port;
        bool free;
    } cases[] = {{-1, false}, {1499, false}, {1701, false}, {1500, true}, {1700, true},
                 {1600, false}, {1601, true}, {1650, true},  {1629, true}};
    for (const auto& c : cases) EXPECT_EQ(c.free, driver->isFreeIpPort(c.port, *own)) << c.port;
    auto* other = addDevice(8, interfaceMeta(1700));
    // The same 1650 is refused to another device, and 1700, free in the cases above, is now held
    // by device 8.
    EXPECT_FALSE(driver->isFreeIpPort(1650, *other));
    EXPECT_FALSE(driver->isFreeIpPort(1700, *own));
}

} // namespace
