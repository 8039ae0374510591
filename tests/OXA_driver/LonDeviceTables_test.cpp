// A device's address and network-variable tables: what they accept and the JSON the service
// commands answer with.

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/NvConfigTable.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::AddressTable;
using lon_driver::NvConfigTable;
using lonstack::LtAddressConfiguration;
using lonstack::LtNetworkVariableConfiguration;

// Checks the two tables from the outside, mostly through their JSON text. A test sets the size of
// a table, adds entries, turns the table into text with json() and compares it with a literal, so
// the order of members and the absence of others count as much as the values. The size must come
// first, because a new table refuses every index tried here. The fixed retry and timer values all
// differ, so swapped members would show.
LtAddressConfiguration addressEntry(int index, int type)
{
    LtAddressConfiguration entry(index);
    entry.setAddressType(type);
    entry.setRetry(3);
    entry.setRcvTimer(768);
    entry.setRptTimer(48);
    entry.setTxTimer(512);
    return entry;
}

std::string json(const AddressTable& table)
{
    json::Value out;
    table.toJson(out);
    return out.stringify(0);
}

std::string json(const NvConfigTable& table)
{
    json::Value out;
    table.toJson(out);
    return out.stringify(0);
}

TEST(LonAddressTable, AnEntryIsStoredOnlyInsideTheTable)
{
    AddressTable table;
    EXPECT_FALSE(table.addEntry(0, addressEntry(0, 1)));
    // The refused entry leaves no trace, but the count is written even when it is 0.
    EXPECT_EQ(R"({"AddressCount":0})", json(table));

    table.setMaxCount(2);
    // With a maximum of 2 the valid indexes are 0 and 1, so -1 and 2 are the nearest misses on
    // either side.
    for (int index : {-1, 2, INT32_MIN}) {
        EXPECT_FALSE(table.addEntry(index, addressEntry(index, 1))) << index;
        EXPECT_EQ(nullptr, table.getEntry(index)) << index;
    }
    EXPECT_TRUE(table.getEntries().empty());

    LtAddressConfiguration first = addressEntry(1, 1);
    first.setSubnet(3);
    EXPECT_TRUE(table.addEntry(1, first));
    // A second entry at an occupied index replaces the first: the size stays 1 and subnet 3
    // becomes 4.
    LtAddressConfiguration second = addressEntry(1, 1);
    second.setSubnet(4);
    EXPECT_TRUE(table.addEntry(1, second));
    ASSERT_EQ(1u, table.getEntries().size());
    EXPECT_EQ(4, table.getEntry(1)->getSubnet());

    // Copies own their entries.
    AddressTable copy;
    copy = table;
    // Puts subnet 3 back into the original only. Had the copy shared its entries, it would now
    // read 3 instead of 4.
    table.addEntry(1, first);
    EXPECT_EQ(4, copy.getEntry(1)->getSubnet());
    EXPECT_EQ(2, copy.getMaxCount());
}

TEST(LonAddressTable, EachTypeWritesItsOwnMembers)
{
    struct Case {
        int type;
        std::string members;
    };
    const std::string timing = R"("retry":3,"rcvTimer":768,"rptTimer":48,"txTimer":512)";
    // For type 128 the group value 5 appears twice, as group and as destId. Type 17 has no name
    // and still gets its timing members, after an empty addressType.
    const Case cases[] = {
        {0, R"("addressType":"unbound",)" + timing},
        {1, R"("addressType":"subnet node",)" + timing + R"(,"destNodeId":7,"subnet":3)"},
        {2, R"("addressType":"unique id",)" + timing},
        {3, R"("addressType":"broadcast",)" + timing + R"(,"maxResponses":2,"backlog":1,"subnet":3)"},
        {35, R"("addressType":"broadcast group",)" + timing + R"(,"maxResponses":2,"backlog":1,"subnet":3)"},
        {128, R"("addressType":"group",)" + timing + R"(,"group":5,"destId":5,"member":4,"size":6)"},
        {129, R"("addressType":"group ack",)" + timing},
        {130, R"("addressType":"turnaround",)" + timing},
        {255, R"("addressType":"local",)" + timing},
        {17, R"("addressType":"",)" + timing},
    };
    for (const Case& c : cases) {
        AddressTable table;
        table.setMaxCount(15);
        // The optional values are set for every type, so one written for the wrong type shows up
        // as extra text. Type 2, for example, must leave out subnet 3 and node 7.
        LtAddressConfiguration entry = addressEntry(9, c.type);
        entry.setSubnet(3);
        entry.setNode(7);
        entry.setGroup(5);
        entry.setMember(4);
        entry.setGroupSize(6);
        entry.setMaxResponses(2);
        entry.setBacklog(1);
        ASSERT_TRUE(table.addEntry(9, entry));
        EXPECT_EQ(R"({"AddressCount":15,"9":{"index":9,)" + c.members + "}}", json(table)) << c.type;
    }
}

TEST(LonAddressTable, EntriesAreWrittenInIndexOrder)
{
    AddressTable table;
    table.setMaxCount(12);
    table.addEntry(10, addressEntry(10, 0));
    // Index 2 goes in after 10 and must still come out first. Sorted as text, "10" would precede
    // "2".
    table.addEntry(2, addressEntry(2, 0));
    const std::string entry = R"("addressType":"unbound","retry":3,"rcvTimer":768,"rptTimer":48,"txTimer":512})";
    EXPECT_EQ(R"({"AddressCount":12,"2":{"index":2,)" + entry + R"(,"10":{"index":10,)" + entry + "}", json(table));
}

TEST(LonNvConfigTable, AnEntryIsStoredOnlyInsideTheTable)
{
    NvConfigTable table;
    EXPECT_FALSE(table.addEntry(0, LtNetworkVariableConfiguration()));
    // Variables and aliases share one index range: 2 + 1 gives the indexes 0 to 2, so 2 is
    // accepted and 3 is refused.
    table.setCounts(2, 1);
    for (int index : {-1, 3, INT32_MIN}) EXPECT_FALSE(table.addEntry(index, LtNetworkVariableConfiguration())) << index;
    EXPECT_TRUE(table.addEntry(2, LtNetworkVariableConfiguration()));
    EXPECT_EQ(1u, table.getEntries().size());
    // The counts' sum does not overflow.
    table.setCounts(INT32_MAX, INT32_MAX);
    // The sum is 4294967294. Wrapped to a signed 32-bit value it would be -2, and this index would
    // be refused.
    EXPECT_TRUE(table.addEntry(INT32_MAX, LtNetworkVariableConfiguration()));
}

TEST(LonNvConfigTable, NetworkVariablesAndAliasesWriteTheirMembers)
{
    NvConfigTable table;
    table.setCounts(2, 2);

    LtNetworkVariableConfiguration output;
    output.setIndex(0);
    output.setSelector(100);
    output.setServiceType(0);
    output.setAddressTableIndex(1);
    output.setOutput(true);
    // With an alias value of 0 the text has neither alias nor primaryIndex.
    output.setAlias(0);
    table.addEntry(0, output);

    LtNetworkVariableConfiguration input;
    input.setIndex(1);
    input.setSelector(0x3FFE);
    input.setServiceType(1);
    // NONE is written as the text "unused" instead of a number, here and for the primary index
    // further down.
    input.setAddressTableIndex(LtNetworkVariableConfiguration::NONE);
    input.setPriority(true);
    input.setTurnaround(true);
    input.setAuthenticated(true);
    input.setAlias(0);
    table.addEntry(1, input);

    LtNetworkVariableConfiguration alias;
    alias.setIndex(2);
    alias.setSelector(101);
    alias.setServiceType(2);
    alias.setAddressTableIndex(0);
    alias.setAlias(1);
    alias.setPrimary(0);
    table.addEntry(2, alias);

    // The copy keeps selector 101 and address table index 0. Service type 7 has no name and gives
    // an empty text.
    LtNetworkVariableConfiguration unusedAlias = alias;
    unusedAlias.setIndex(3);
    unusedAlias.setServiceType(7);
    unusedAlias.setPrimary(LtNetworkVariableConfiguration::NONE);
    table.addEntry(3, unusedAlias);

    EXPECT_EQ(R"({"NvCount":2,"AliasCount":2,)"
              R"("0":{"serviceType":"acknowledged","index":0,"selector":100,"addressTableIndex":1,)"
              R"("authenticated":0,"output":1,"priority":0,"turnaround":0},)"
              R"("1":{"serviceType":"unacknowledged repeated","index":1,"selector":16382,)"
              R"("addressTableIndex":"unused","authenticated":1,"output":0,"priority":1,"turnaround":1},)"
              R"("2":{"serviceType":"unacknowledged","index":2,"selector":101,"addressTableIndex":0,)"
              R"("authenticated":0,"output":0,"priority":0,"turnaround":0,"alias":1,"primaryIndex":0},)"
              R"("3":{"serviceType":"","index":3,"selector":101,"addressTableIndex":0,)"
              R"("authenticated":0,"output":0,"priority":0,"turnaround":0,"alias":1,"primaryIndex":"unused"}})",
              json(table));
}

} // namespace
} // namespace testing
} // namespace kest
