// The saved configuration of an IP-852 channel: its round trip, what the
// description fixes, and a damaged file.
#include "platform/lonstack/channel/IpChannelConfigStore.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/sim/Install.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lonstack_test {
namespace {

using namespace lonstack;

// The index selects the file, so save, load and the test that writes a damaged file must all use
// the same one.
constexpr int kIndex = 9;

// The values are chosen to differ from a default configuration, so a field that is not saved or
// loaded shows up in the comparison.
IpChannelConfig sample()
{
    IpChannelConfig c;
    c.hasServer = true;
    c.csAddress = 0x7F00000A;
    c.csPort = 1629;
    c.members = {{0x7F000002, 1628, 5}, {0x7F000003, 1628, 6}};
    c.routingCopies[0x7F000003] = {1, 2, 3};
    c.authenticate = true;
    // The key is 1 to 16. Its first three bytes are what the damaged-file test searches for in the
    // report.
    for (int i = 0; i < 16; ++i) c.key[i] = static_cast<byte>(i + 1);
    c.ntp[1] = 0x7F000001;
    c.ntpPort[1] = 123;
    c.membershipDateTime = 77;
    c.channelTimeoutMs = 500;
    c.name = "channel";
    return c;
}

class IpChannelConfigStoreTest : public ::testing::Test {
protected:
    // _folder is a member, so it is constructed before this body runs and its path can be used
    // here, although it is declared further down.
    IpChannelConfigStoreTest()
    {
        LtPlatform::setPersistPath(_folder.path().c_str());
        lonstack::sim::install();
    }
    // The persist path and the description are global and would otherwise carry over into later
    // tests. This body runs before _folder is destroyed, so the path is dropped while the folder
    // still exists.
    ~IpChannelConfigStoreTest() override
    {
        LtNetworkDescription::clear();
        LtPlatform::setPersistPath("");
    }
    kest::testing::TempDir _folder{"ip_config"};
};

TEST_F(IpChannelConfigStoreTest, whatIsSavedIsLoadedAgain)
{
    IpChannelConfigStore::save(kIndex, sample());
    IpChannelConfig loaded;
    std::string report;
    IpChannelConfigStore::load("127.0.0.2:1628", kIndex, loaded, report);
    // An empty report is part of the result: a sound file loads without a message.
    EXPECT_TRUE(report.empty()) << report;
    const IpChannelConfig expected = sample();
    EXPECT_TRUE(loaded.hasServer);
    EXPECT_EQ(loaded.csAddress, expected.csAddress);
    EXPECT_EQ(loaded.csPort, expected.csPort);
    ASSERT_EQ(loaded.members.size(), 2u);
    EXPECT_EQ(loaded.members[1].dateTime, 6u);
    EXPECT_EQ(loaded.routingCopies, expected.routingCopies);
    EXPECT_TRUE(loaded.authenticate);
    EXPECT_EQ(std::memcmp(loaded.key, expected.key, 16), 0);
    EXPECT_EQ(loaded.ntpPort[1], 123);
    EXPECT_EQ(loaded.membershipDateTime, 77u);
    EXPECT_EQ(loaded.channelTimeoutMs, 500);
    EXPECT_EQ(loaded.name, "channel");
}

TEST_F(IpChannelConfigStoreTest, whatTheDescriptionFixesTheFileDoesNotChange)
{
    IpChannelConfigStore::save(kIndex, sample());
    std::string error;
    // The description must be in force before load, which combines it with the file: it wins where
    // it speaks, and the file fills in the rest.
    ASSERT_TRUE(LtNetworkDescription::loadText(
        R"({"ip852": {"127.0.0.2:1628": {"members": ["127.0.0.4:1628"], "cs": "127.0.0.11:1700"}}})", error))
        << error;
    IpChannelConfig loaded;
    std::string report;
    IpChannelConfigStore::load("127.0.0.2:1628", kIndex, loaded, report);
    // The lists are replaced, not merged: the file's two members give way to the single one of the
    // description.
    ASSERT_EQ(loaded.members.size(), 1u);
    EXPECT_EQ(loaded.members[0].address, 0x7F000004u);
    EXPECT_TRUE(loaded.staticMembers);
    EXPECT_EQ(loaded.csAddress, 0x7F00000Bu);
    EXPECT_TRUE(loaded.serverFromDescription);
    EXPECT_TRUE(loaded.authenticate) << "the key is the file's: the description has none";
    EXPECT_EQ(loaded.name, "channel");

    // A description's static members are not written to the file.
    IpChannelConfigStore::save(kIndex, loaded);
    // With the description gone, the next load shows the file alone. It holds no members: the
    // static one was left out, and the save replaced the two from the sample.
    LtNetworkDescription::clear();
    IpChannelConfig again;
    IpChannelConfigStore::load("127.0.0.2:1628", kIndex, again, report);
    EXPECT_TRUE(again.members.empty());
}

TEST_F(IpChannelConfigStoreTest, aDamagedFileIsReportedAndTakesNothing)
{
    std::vector<byte> bytes = IpChannelConfigStore::encode(sample());
    // Flipping one bit always changes the byte but leaves the length as it was, so the damage has
    // to be found from the content.
    bytes[bytes.size() / 2] ^= 0x40;
    LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, kIndex), bytes);
    IpChannelConfig loaded;
    std::string report;
    IpChannelConfigStore::load("127.0.0.2:1628", kIndex, loaded, report);
    EXPECT_NE(report.find("is damaged or of another version: defaults used"), std::string::npos) << report;
    // The report may name the file but must not reveal the key, whose first bytes are looked for
    // here.
    EXPECT_EQ(report.find("\x01\x02\x03"), std::string::npos);
    // Damage in one place rejects the whole file: fields ahead of it are not taken either, and the
    // defaults remain.
    EXPECT_FALSE(loaded.hasServer);
    EXPECT_FALSE(loaded.authenticate);
    EXPECT_TRUE(loaded.members.empty());
    IpChannelConfig none;
    EXPECT_FALSE(IpChannelConfigStore::decode(bytes.data(), static_cast<int>(bytes.size()), none));
}

} // namespace
} // namespace lonstack_test
