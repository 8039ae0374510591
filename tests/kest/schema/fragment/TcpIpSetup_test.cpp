/*
 * Checks how a TCP/IP setup and its list of address entries are read, written, copied and
 * compared. The read() helper fills an object and returns the outcome together with the fault
 * report; getters and stringify() then show what was stored. A given list replaces the old one,
 * while members that are absent or null keep their values, so several tests start from a filled
 * object. The entries are reached through pointers, which makes it necessary to check that copies
 * do not share them.
 */
#include "kest/schema/fragment/TcpIpSetup.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kest::testing;
using kest::schema::fragment::TcpIpSetup;
using Address = kest::schema::fragment::TcpIpSetup::Address;

namespace {

TEST(TcpIpSetup, ReadsEntriesWithDefaultsAndWritesEveryMember)
{
    TcpIpSetup setup;
    // The first entry gives an ipV of 5, which is read as 4 without a fault, and leaves out two
    // members. The second entry is empty and must equal a new Address.
    ReadResult r = read(setup, R"({"ethernetBandwidth":"100","address":[)"
                               R"({"address":"10.0.0.7","ipV":5,"configMode":"static"},{}]})");
    ASSERT_TRUE(r.ok) << r.report;
    EXPECT_EQ(setup.getEthernetBandwidth(), TcpIpSetup::EB_100);
    // Has to stop the test on a wrong size, because the entries are indexed right after it.
    ASSERT_EQ(setup.getAddress().size(), 2u);
    const Address& first = *setup.getAddress()[0];
    EXPECT_EQ(first.getAddress(), "10.0.0.7");
    EXPECT_EQ(first.getIpV(), 4);
    EXPECT_EQ(first.getConfigMode(), Address::CM_STATIC);
    EXPECT_EQ(first.getUsage(), "");
    EXPECT_TRUE(setup.getAddress()[1]->equals(Address()));
    // Unlike a port control, the setup writes entry members that were never given, such as the
    // empty usage and netMask.
    EXPECT_EQ(setup.stringify(),
              R"({"ethernetBandwidth":"100","address":[)"
              R"({"usage":"","address":"10.0.0.7","ipV":4,"netMask":"","configMode":"static"},)"
              R"({"usage":"","address":"","ipV":4,"netMask":"","configMode":"DHCP"}]})");
}

TEST(TcpIpSetup, EnumerationTexts)
{
    struct Case {
        const char* text;
        TcpIpSetup::E_EthernetBandwidth value;
        // Differs from the input where the text is not recognised: "auto" is read as EB_AUTO and
        // written back as "Auto".
        const char* written;
    };
    // The match is exact. "100 " with its trailing blank is not 100 but falls back to EB_AUTO.
    const Case bandwidths[] = {
        {"Auto", TcpIpSetup::EB_AUTO, "Auto"}, {"10", TcpIpSetup::EB_10, "10"},
        {"100", TcpIpSetup::EB_100, "100"},    {"1000", TcpIpSetup::EB_1000, "1000"},
        {"10000", TcpIpSetup::EB_10000, "10000"}, {"auto", TcpIpSetup::EB_AUTO, "Auto"},
        {"100 ", TcpIpSetup::EB_AUTO, "Auto"},
    };
    for (const Case& c : bandwidths) {
        EXPECT_EQ(TcpIpSetup::toEthernetBandwidth(c.text), c.value) << c.text;
        EXPECT_EQ(TcpIpSetup::toString(c.value), c.written) << c.text;
    }
    EXPECT_EQ(TcpIpSetup::toString(static_cast<TcpIpSetup::E_EthernetBandwidth>(5)), "");

    struct ModeCase {
        const char* text;
        Address::E_ConfigMode value;
    };
    // Unknown texts fall back to CM_DHCP. "Static" shows it best, since ignoring the letter case
    // would give CM_STATIC.
    const ModeCase modes[] = {{"DHCP", Address::CM_DHCP},     {"static", Address::CM_STATIC},
                              {"slaac", Address::CM_SLAAC},   {"IPCP", Address::CM_IPCP},
                              {"dhcp", Address::CM_DHCP},     {"Static", Address::CM_DHCP}};
    for (const ModeCase& c : modes) EXPECT_EQ(Address::toConfigMode(c.text), c.value) << c.text;
    EXPECT_EQ(Address::toString(Address::CM_SLAAC), "slaac");
    // 0 belongs to no configuration mode, so a zeroed value has no text and is not taken for DHCP.
    EXPECT_EQ(Address::toString(static_cast<Address::E_ConfigMode>(0)), "");

    // A bandwidth of another kind reads as the empty text.
    TcpIpSetup setup;
    // Starting from 1000 shows that the number 100 resets the bandwidth to Auto; it is neither
    // turned into the text "100" nor ignored.
    setup.setEthernetBandwidth(TcpIpSetup::EB_1000);
    ASSERT_TRUE(read(setup, R"({"ethernetBandwidth":100})").ok);
    EXPECT_EQ(setup.getEthernetBandwidth(), TcpIpSetup::EB_AUTO);
}

TEST(TcpIpSetup, MembersNotGivenAreKept)
{
    TcpIpSetup setup;
    ASSERT_TRUE(read(setup, R"({"ethernetBandwidth":"10","address":[{"usage":"lan"},{}]})").ok);

    struct Case {
        const char* json;
        size_t addresses;
        TcpIpSetup::E_EthernetBandwidth bandwidth;
    };
    const Case cases[] = {
        {"{}", 2, TcpIpSetup::EB_10},
        {R"({"ethernetBandwidth":null,"address":null})", 2, TcpIpSetup::EB_10},
        {R"({"address":"x"})", 0, TcpIpSetup::EB_10}, // not an array: an empty list
        {R"({"address":[]})", 0, TcpIpSetup::EB_10},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, since a case that empties the list would otherwise
        // spoil the count of 2 expected by another.
        TcpIpSetup copy(setup);
        ASSERT_TRUE(read(copy, c.json).ok) << c.json;
        EXPECT_EQ(copy.getAddress().size(), c.addresses) << c.json;
        EXPECT_EQ(copy.getEthernetBandwidth(), c.bandwidth) << c.json;
    }

    // An entry keeps what it is not given; a non-string text becomes empty.
    Address a;
    ASSERT_TRUE(read(a, R"({"usage":"lan","address":"1.2.3.4","ipV":6,"netMask":"255.0.0.0","configMode":"IPCP"})").ok);
    // Three rules meet in this read: the number 7 empties usage, the null leaves ipV at 6, and the
    // members not named keep their values.
    ASSERT_TRUE(read(a, R"({"usage":7,"ipV":null})").ok);
    EXPECT_EQ(a.getUsage(), "");
    EXPECT_EQ(a.getAddress(), "1.2.3.4");
    EXPECT_EQ(a.getIpV(), 6);
    EXPECT_EQ(a.getConfigMode(), Address::CM_IPCP);
}

TEST(TcpIpSetup, FaultsInTheListKeepTheirPath)
{
    // A hole in the list (an empty slot, not a JSON null) is a fault at its index.
    kest::json::Value v;
    // Indexing by name makes v an object, and the reference lets the calls below build the list in
    // place inside it.
    kest::json::Value& list = v["address"];
    list.append(kest::json::Value(kest::json::JT_Object));
    list.append(kest::json::Value(kest::json::JT_Object));
    // Grows the list from two items to three without giving the new slot a value; that slot is the
    // hole reported as index 2, counted from 0.
    list.resize(3);
    TcpIpSetup setup;
    ReadResult r = read(setup, v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, "/address[2] : unexpected null-pointer in array of schema objects");

    // A JSON null item is an entry with the defaults.
    r = read(setup, R"({"address":[{"usage":"x"},null]})");
    ASSERT_TRUE(r.ok) << r.report;
    ASSERT_EQ(setup.getAddress().size(), 2u);
    EXPECT_TRUE(setup.getAddress()[1]->equals(Address()));
}

TEST(TcpIpSetup, CopyAssignAndEquality)
{
    TcpIpSetup a;
    ASSERT_TRUE(read(a, R"({"ethernetBandwidth":"1000","address":[{"address":"a"},{"address":"b"}]})").ok);
    TcpIpSetup b;
    ASSERT_TRUE(read(b, R"({"ethernetBandwidth":"1000","address":[{"address":"a"}]})").ok);
    // The first entries match, so a comparison that stopped at the shorter list would wrongly call
    // the two equal from either side.
    EXPECT_FALSE(a.equals(b)); // common entries equal, lengths differ
    EXPECT_FALSE(b.equals(a));

    b = a;
    EXPECT_TRUE(b.equals(a));
    // Compares the pointers, not the contents: equal entries must still be separate objects.
    EXPECT_NE(b.getAddress()[0], a.getAddress()[0]); // deep copy
    std::unique_ptr<TcpIpSetup> c(a.clone());
    EXPECT_TRUE(c->equals(a));
    // Changes an entry of the clone only. If the clone shared its entries with the original, both
    // would change and still compare equal.
    c->getAddress()[1]->setNetMask("255.255.0.0");
    EXPECT_FALSE(c->equals(a));

    Address entry;
    a.assign(entry); // another class: nothing copied
    EXPECT_EQ(a.getAddress().size(), 2u);
    EXPECT_FALSE(a.equals(entry));
    EXPECT_FALSE(entry.equals(a));
}

} // namespace
