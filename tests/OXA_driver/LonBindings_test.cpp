// The bindings the devices' own tables describe: the devices an address entry reaches, the
// binding list and its JSON form, the forward connections they leave on the data points,
// and the searches for a selector still in use.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::BindingInfo;
using lon_driver::BindingList;
using lon_driver::DriverDevice;
using lonstack::LtAddressConfiguration;
using lonstack::LtNetworkVariableConfiguration;

// Checks how bindings are read out of the tables of the devices: an output's entry points to an
// address entry, the address entry reaches devices, and an input there with the same selector is
// the destination. The first tests use the list class alone; the others put devices on a driver,
// fill their tables by hand and then ask the driver. Collecting the bindings also writes forward
// connections to the source data points, so these are read after that call.
BindingInfo binding(const std::string& source, const std::string& destination, int type, int selector,
                    int sourceAlias = -1, int destinationAlias = -1)
{
    BindingInfo info;
    info.source = source;
    info.destination = destination;
    info.addressType = type;
    info.addressIndex = 0;
    info.serviceType = 1;
    info.selector = selector;
    // The value -1 means no alias and leaves the member out of the JSON, while 0 is a real index
    // and is written.
    info.sourceAliasIndex = sourceAlias;
    info.destinationAliasIndex = destinationAlias;
    return info;
}

TEST(LonBindingList, EachRecordIsANumberedMemberUnderItsSource)
{
    BindingList list;
    json::Value empty;
    list.toJson(empty);
    EXPECT_EQ("{}", empty.stringify(0));

    // Added out of order: the output is sorted by source, and two records of one source keep the
    // order in which they were added. The numbers run on across the sources, so "dev/f/b" comes
    // last as "2".
    list.add("dev/f/b", binding("dev/f/b", "x/f/in", 128, 17, 3, -1));
    list.add("dev/f/a", binding("dev/f/a", "y/f/in", 1, 16));
    list.add("dev/f/a", binding("dev/f/a", "z/f/in", 0, 16, -1, 0));
    json::Value out;
    list.toJson(out);
    EXPECT_EQ(R"({"0":{"dev/f/a":{"Source":"dev/f/a","Destination":"y/f/in","Selector":16,)"
              R"("AddressType":"subnet_node","ServiceType":"repeated","AddressIndex":0}},)"
              R"("1":{"dev/f/a":{"Source":"dev/f/a","Destination":"z/f/in","DestinationAliasIndex":0,)"
              R"("Selector":16,"AddressType":"","ServiceType":"repeated","AddressIndex":0}},)"
              R"("2":{"dev/f/b":{"Source":"dev/f/b","SourceAliasIndex":3,"Destination":"x/f/in","Selector":17,)"
              R"("AddressType":"group","ServiceType":"repeated","AddressIndex":0}}})",
              out.stringify(0));
}

TEST(LonBindingList, TypesAndServicesHaveTheirTexts)
{
    // Types without a name, such as 4 and -1, give an empty text just as 0 does.
    const std::map<int, std::string> types = {{0, ""},           {1, "subnet_node"},     {2, "unique_id"},
                                              {3, "broadcast"},  {35, "broadcast_group"}, {128, "group"},
                                              {129, "group_ack"}, {130, "turnaround"},     {255, "local"},
                                              {4, ""},           {-1, ""}};
    for (const auto& t : types) EXPECT_EQ(t.second, BindingList::addressTypeName(t.first)) << t.first;
    // The match is exact: a capital letter or a trailing blank gives 14, the same as an empty
    // text.
    const std::map<std::string, int> services = {
        {"acknowledged", 0}, {"repeated", 1}, {"unacknowledged", 2}, {"Acknowledged", 14}, {"", 14}, {"repeated ", 14}};
    for (const auto& s : services) EXPECT_EQ(s.second, lon_driver::serviceTypeFromString(s.first)) << s.first;
    EXPECT_EQ("", BindingList::serviceTypeName(3));
}

LtAddressConfiguration addressEntry(int index, int type, int subnetOrGroup, int node = 0)
{
    LtAddressConfiguration entry(index);
    entry.setAddressType(type);
    // The third argument is a group number for the two group types and a subnet for the others, so
    // one helper serves both.
    if (type == lonstack::LT_ADDRESS_GROUP || type == lonstack::LT_ADDRESS_GROUP_ACK)
        entry.setGroup(subnetOrGroup);
    else
        entry.setSubnet(subnetOrGroup);
    entry.setNode(node);
    return entry;
}

LtNetworkVariableConfiguration nvEntry(int index, bool output, int selector, int addressIndex, int aliasOf = -1)
{
    LtNetworkVariableConfiguration entry(index, LtNetworkVariableConfiguration::NV_KIND, 0);
    entry.setOutput(output);
    entry.setSelector(selector);
    entry.setAddressTableIndex(addressIndex);
    entry.setServiceType(1);
    // With -1 the entry stays a primary one. Otherwise it is an alias of the variable with that
    // index: nvEntry(10, true, 0x20, 1, 2) is alias 10 of variable 2.
    if (aliasOf >= 0) {
        entry.setAlias(1);
        entry.setPrimary(aliasOf);
    }
    return entry;
}

class LonBindings : public LonBusFixture {
protected:
    // A device with one block "f" whose data points are (name, NV index, direction, selector).
    DriverDevice* putBound(int id, int subnet, int node, const std::vector<std::tuple<std::string, int, const char*, int>>& dps)
    {
        std::string fb = R"({"f":{"meta":{"type":"/~/type/fb/test","handle":0,"label":"f"},"dp":{)";
        for (size_t i = 0; i < dps.size(); ++i) {
            if (i > 0) fb += ",";
            fb += "\"" + std::get<0>(dps[i]) + R"(":{"cfg":{"type":"/~/type/dpCfg","label":")" + std::get<0>(dps[i]) +
                  R"(","direction":")" + std::get<2>(dps[i]) + R"(","handle":)" + std::to_string(std::get<1>(dps[i])) +
                  R"(,"address":)" + std::to_string(std::get<3>(dps[i])) + "}}";
        }
        fb += "}}}";
        // The Neuron ID ends in 10 plus the id, so device 5 has 0A0000000015. This gives twelve
        // digits for ids from 0 to 89.
        DriverDevice* device = putDevice(id, lonAddress("0A00000000" + std::to_string(10 + id), subnet, node) +
                                                 R"(,"label":"d)" + std::to_string(id) + "\"",
                                         fb);
        if (device) {
            // These devices name no interface file, so the sizes are set by hand. Ten variables
            // take the indexes 0 to 9 and the five aliases 10 to 14, which is why the aliases in
            // the tests start at 10.
            device->addressTable.setMaxCount(15);
            device->nvConfigTable.setCounts(10, 5);
        }
        return device;
    }
    std::vector<std::string> labels(const std::vector<int64_t>& rids)
    {
        std::vector<std::string> out;
        for (int64_t rid : rids) {
            auto* device = dynamic_cast<DriverDevice*>(base::Unique::find(rid));
            // An id that leads to no device shows as "?" and keeps its place, so the comparison
            // fails instead of hiding it.
            out.push_back(device ? device->getLabel() : "?");
        }
        return out;
    }
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
};

TEST_F(LonBindings, AnAddressEntryReachesTheDevicesItsTypeNames)
{
    // Subnet and node are 1/1 for d5, 1/2 for d6, 2/2 for d7 and 1/3 for d8; d5 is the sender.
    DriverDevice* s = putBound(5, 1, 1, {});
    putBound(6, 1, 2, {});
    DriverDevice* b = putBound(7, 2, 2, {});
    DriverDevice* c = putBound(8, 1, 3, {});
    // Group 5 on b at index 0; on c at index 2 behind a gap, where the reading stops.
    b->addressTable.addEntry(0, addressEntry(0, lonstack::LT_ADDRESS_GROUP_ACK, 5));
    c->addressTable.addEntry(0, addressEntry(0, lonstack::LT_ADDRESS_SUBNET_NODE, 1, 1));
    c->addressTable.addEntry(2, addressEntry(2, lonstack::LT_ADDRESS_GROUP, 5));
    struct Case {
        LtAddressConfiguration entry;
        std::vector<std::string> expected;
    };
    // A zero matches anything: 0/2 finds node 2 in both subnets, and 1/0 finds all of subnet 1
    // with the sender among them. A group entry also finds a device whose own entry has the other
    // group type, as on d7. Turnaround and local lead back to the sender. Unique ids, unbound
    // entries and the unknown type 300 reach nobody.
    const Case cases[] = {
        {addressEntry(0, lonstack::LT_ADDRESS_SUBNET_NODE, 1, 2), {"d6"}},
        {addressEntry(0, lonstack::LT_ADDRESS_SUBNET_NODE, 0, 2), {"d6", "d7"}},
        {addressEntry(0, lonstack::LT_ADDRESS_SUBNET_NODE, 1, 0), {"d5", "d6", "d8"}},
        {addressEntry(0, lonstack::LT_ADDRESS_BROADCAST, 2), {"d7"}},
        {addressEntry(0, lonstack::LT_ADDRESS_BROADCAST_GROUP, 0), {"d5", "d6", "d7", "d8"}},
        {addressEntry(0, lonstack::LT_ADDRESS_GROUP, 5), {"d7"}},
        {addressEntry(0, lonstack::LT_ADDRESS_GROUP, 6), {}},
        {addressEntry(0, lonstack::LT_ADDRESS_TURNAROUND, 0), {"d5"}},
        {addressEntry(0, lonstack::LT_ADDRESS_LOCAL, 0), {"d5"}},
        {addressEntry(0, lonstack::LT_ADDRESS_UNIQUE_ID, 1), {}},
        {addressEntry(0, lonstack::LT_ADDRESS_UNBOUND, 1), {}},
        {addressEntry(0, 300, 1), {}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(each.expected, labels(driver->findTargetDevices(each.entry, *s))) << each.entry.getAddressType();
}

TEST_F(LonBindings, TheTablesGiveTheBindingsAndTheirForwardConnections)
{
    DriverDevice* s = putBound(5, 1, 1, {{"nvoTemp", 1, "out", 0x10}, {"nvoFlow", 2, "out", 0x11}});
    DriverDevice* t = putBound(6, 1, 2, {{"nviTemp", 0, "in", 0x10}, {"nviOther", 3, "in", 0x12}});
    putBound(7, 1, 3, {{"nviTemp", 4, "in", 0x20}});
    // nvoTemp goes to device 6 directly; nvoFlow through its alias 10 (selector 0x20) to the
    // alias 11 of device 7's nviTemp, and to nothing on device 6.
    s->addressTable.addEntry(0, addressEntry(0, lonstack::LT_ADDRESS_SUBNET_NODE, 1, 2));
    // Node 0 reaches all of subnet 1, so here it is the selector that singles out device 7: no
    // input on the other devices has 0x20.
    s->addressTable.addEntry(1, addressEntry(1, lonstack::LT_ADDRESS_SUBNET_NODE, 1, 0));
    s->nvConfigTable.addEntry(1, nvEntry(1, true, 0x10, 0));
    // Without an address entry the primary gives no binding of its own; nvoFlow appears in the
    // list through its alias alone.
    s->nvConfigTable.addEntry(2, nvEntry(2, true, 0x11, lonstack::LtNetworkVariableConfiguration::NONE));
    s->nvConfigTable.addEntry(10, nvEntry(10, true, 0x20, 1, 2));
    // An index that leads to no address entry is passed over, and the rest of the table is still
    // read.
    s->nvConfigTable.addEntry(12, nvEntry(12, true, 0x30, 9)); // no such address entry
    t->nvConfigTable.addEntry(0, nvEntry(0, false, 0x10, 0));
    device(7)->nvConfigTable.addEntry(11, nvEntry(11, false, 0x20, 0, 4));
    router.clear();

    BindingList list;
    // The list is not empty at the start: this record must be gone from the result.
    list.add("stale", BindingInfo());
    driver->getAllBindings(list);
    json::Value out;
    list.toJson(out);
    const std::string temp = dp(5, "nvoTemp")->getReadableName();
    const std::string flow = dp(5, "nvoFlow")->getReadableName();
    EXPECT_EQ("d5/f/nvoTemp", temp);
    // nvoFlow comes first because the list is sorted by name, not by variable index. The selectors
    // appear in decimal: 32 is 0x20 and 16 is 0x10.
    EXPECT_EQ(
        R"({"0":{"d5/f/nvoFlow":{"Source":"d5/f/nvoFlow","SourceAliasIndex":10,"Destination":"d7/f/nviTemp",)"
        R"("DestinationAliasIndex":11,"Selector":32,"AddressType":"subnet_node","ServiceType":"repeated","AddressIndex":1}},)"
        R"("1":{"d5/f/nvoTemp":{"Source":"d5/f/nvoTemp","Destination":"d6/f/nviTemp","Selector":16,)"
        R"("AddressType":"subnet_node","ServiceType":"repeated","AddressIndex":0}}})",
        out.stringify(0));

    // Reads the configuration from the data point itself, where getAllBindings has left the
    // connection.
    const auto forward = [this](const char* name) {
        json::Value cfg;
        dp(5, name)->cfg()->toJson(cfg);
        return cfg["forward"].stringify(0);
    };
    // Between two primaries the connection names no selector, as it is the source's own.
    EXPECT_EQ(R"({"/dat/value":{"/~/6/fb/f/dp/nviTemp/dat/value":{"propagate":"driver","connection":)"
              R"({"type":"/~/type/connection/LON","addressType":"subnet_node","addressIndex":0,"serviceType":"repeated"}}}})",
              forward("nvoTemp"));
    // Through aliases it does: selector 32 with the alias indexes 10 and 11, since the source's
    // own selector is 0x11.
    EXPECT_EQ(R"({"/dat/value":{"/~/7/fb/f/dp/nviTemp/dat/value":{"propagate":"driver","connection":)"
              R"({"type":"/~/type/connection/LON","selector":32,"sourceAliasIndex":10,"destinationAliasIndex":11,)"
              R"("addressType":"subnet_node","addressIndex":1,"serviceType":"repeated"}}}})",
              forward("nvoFlow"));
    bool sent = false;
    for (const std::string& line : router.lines()) sent = sent || line.find("nviTemp/dat/value") != std::string::npos;
    EXPECT_TRUE(sent) << "the source was committed to the host";

    // The driver's service command answers the same list.
    const std::string answer = serviceAnswer("getBindings");
    // The command gives the same result although the forwards are already on the data points by
    // now.
    EXPECT_NE(std::string::npos, answer.find("\"result\":" + out.stringify(0))) << answer;
    EXPECT_NE(std::string::npos, answer.find(R"("processingState":"done")"));
}

TEST_F(LonBindings, WithoutBindingsTheServiceCommandAnswersAnEmptyObject)
{
    // The output has a selector but there are no table entries, and a selector alone makes no
    // binding.
    putBound(5, 1, 1, {{"nvoTemp", 1, "out", 0x10}});
    EXPECT_NE(std::string::npos, serviceAnswer("getBindings").find(R"("result":{})"));
}

TEST_F(LonBindings, ASelectorIsInUseInAnAliasTableOrOnAnOutput)
{
    DriverDevice* s = putBound(5, 1, 1, {{"nvoTemp", 1, "out", 0x10}, {"nviTemp", 2, "in", 0x11}});
    putBound(6, 1, 2, {{"nvoFlow", 3, "inout", 0x12}});
    // No variable table is filled in this test: the selector is found from the data point's
    // address and its direction.
    EXPECT_TRUE(driver->findSelectorInNvConfig(0x10));
    EXPECT_FALSE(driver->findSelectorInNvConfig(0x11)) << "an input";
    EXPECT_FALSE(driver->findSelectorInNvConfig(0x12)) << "only \"out\" counts";
    EXPECT_FALSE(driver->findSelectorInNvConfig(-1));

    // Entries of 10 bytes; the selector is the low 6 bits of the first and the second byte.
    s->aliasEntries = {{0xC1, 0x23, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_TRUE(driver->findSelectorInAliasTable(0x0123));
    EXPECT_TRUE(driver->findSelectorInAliasTable(0x0040));
    EXPECT_FALSE(driver->findSelectorInAliasTable(0x3FFF)) << "no entry carries it";
    // 0x10 is in use on an output but in no alias entry, so a caller that wants to know whether a
    // selector is free needs both searches.
    EXPECT_FALSE(driver->findSelectorInAliasTable(0x10));
}

} // namespace
} // namespace testing
} // namespace kest
