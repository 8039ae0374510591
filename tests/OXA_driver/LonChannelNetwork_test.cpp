// LON channels and networks as the host puts them: timing by transceiver, member limits,
// unique handles, the network's address and domain, its settings for the driver and its
// service commands.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverNetwork.h"
#include "kest/driver/Command.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Network.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverChannel;
using lon_driver::DriverNetwork;

// Puts objects the way the host does: a configuration document goes to the object's URI, the
// driver works it off, and the test then looks the object up by its id. Putting the same id again
// is an update of the existing object, so a pointer from an earlier put stays usable until a
// DELETE.
class LonObjects : public LonBusFixture {
protected:
    // The drain has to come between the PUT and the lookup, so that the lookup finds the object
    // the PUT creates. The cast gives null for a missing object or one of another class, which is
    // why callers assert on the result before using it.
    DriverChannel* putChannel(int id, const std::string& type, const std::string& meta = std::string())
    {
        host("PUT", "/~/" + std::to_string(id), docText(type, id, meta));
        drain();
        return dynamic_cast<DriverChannel*>(driver->getChannel(std::to_string(id)));
    }
    // Works as putChannel does, with the type fixed to the LON network. The meta text is a
    // fragment of JSON members without enclosing braces.
    DriverNetwork* putNetwork(int id, const std::string& meta = std::string())
    {
        host("PUT", "/~/" + std::to_string(id), docText("/~/type/network/LON", id, meta));
        drain();
        return dynamic_cast<DriverNetwork*>(driver->getNetwork(std::to_string(id)));
    }
    std::vector<std::string> sent() { return router.lines(); }
    // The lines sent to the host that begin with the text.
    std::vector<std::string> sentStarting(const std::string& start)
    {
        // A line shorter than the prefix simply compares unequal; position 0 is valid even for an
        // empty line.
        std::vector<std::string> out;
        for (const auto& line : sent())
            if (line.compare(0, start.size(), start) == 0) out.push_back(line);
        return out;
    }
};

// A positive timeout overrides the transceiver's default, but a timeout of 0 counts as unset:
// TP_FT-10 then still gives 96. A retry count of 0 is a real value and stays 0. The member limit
// of a known transceiver replaces the configured one, so 100 becomes 64, while an unknown sub type
// keeps its configured 7.
TEST_F(LonObjects, TransceiversGiveTimingAndMemberLimits)
{
    struct Case {
        const char* subType;
        const char* meta;
        int timer;
        int retries;
        int maxMembers; // -1: none
    } cases[] = {
        {"IP-852", R"("timeout":250)", 250, 3, 255},
        {"IP-852", "", 48, 3, 255},
        {"IP-70", "", 48, 3, 255},
        {"TP_FT-10", R"("maxMembers":100)", 96, 3, 64},
        {"TP_FT-10", R"("timeout":0,"retryCount":0)", 96, 0, 64},
        {"TP_FT-10", R"("timeout":700,"retryCount":5)", 700, 5, 64},
        {"PL-30C", "", 512, 3, 32385},
        {"unknown", R"("maxMembers":7)", 512, 3, 7},
    };
    // A fresh id for each case creates a new channel, so no timeout or limit of the case before
    // can carry over. The cases use 101 to 108, clear of the 150 used below.
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subType) + " " + c.meta);
        DriverChannel* channel = putChannel(++id, DriverChannel::str_typePrefix + c.subType, c.meta);
        ASSERT_NE(nullptr, channel);
        int32_t timer = 0;
        int32_t retries = 0;
        channel->getTransactionTimerAndRetries(timer, retries);
        EXPECT_EQ(c.timer, timer);
        EXPECT_EQ(c.retries, retries);
        // The limit is read from the channel's own configuration, which shows that the channel
        // writes the corrected value back there.
        const auto* meta = channel->getCfg()->getMeta();
        EXPECT_EQ(c.maxMembers, meta->hasMaxMembers() ? meta->getMaxMembers() : -1);
    }
    // A type outside the LON channels has no sub type and the plain defaults.
    DriverChannel* other = putChannel(150, "/~/type/channel/other");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ("", other->getSubType());
    EXPECT_FALSE(other->isIp70() || other->isIp852());
    int32_t timer = 0;
    int32_t retries = 0;
    other->getTransactionTimerAndRetries(timer, retries);
    EXPECT_EQ(512, timer);
    EXPECT_EQ(3, retries);
    EXPECT_FALSE(other->getCfg()->getMeta()->hasMaxMembers());
}

TEST_F(LonObjects, TimingDefaultsReachTheHost)
{
    DriverChannel* channel = putChannel(30, DriverChannel::str_typePrefix + "TP_FT-10");
    ASSERT_NE(nullptr, channel);
    // Drops the lines the PUT itself caused, so the search below sees only what setting the
    // defaults and committing send.
    router.clear();
    channel->setTimingDefaults();
    driver->commit();
    // PrintToString escapes the quotes inside each line, so the texts searched for need a
    // backslash before each quote.
    const std::string all = ::testing::PrintToString(sent());
    EXPECT_NE(std::string::npos, all.find("\\\"timeout\\\":96")) << all;
    EXPECT_NE(std::string::npos, all.find("\\\"retryCount\\\":3")) << all;
    EXPECT_NE(std::string::npos, all.find("\\\"offlineDelay\\\":10")) << all;
}

// Only channel 20 is put again here. Device 40 is not touched, so its new timer and retries can
// come only from the channel passing its change on.
TEST_F(LonObjects, DevicesTakeTheChannelsTimingWhenItChanges)
{
    lon_driver::DriverDevice* device = putDevice(40, R"("interface":"x")", "");
    ASSERT_NE(nullptr, device);
    host("PUT", "/~/20", docText(kLonChannelType, 20, R"("timeout":300,"retryCount":6)"));
    drain();
    EXPECT_EQ(300, device->getTxTimer());
    EXPECT_EQ(6, device->getRetries());
}

// Handle 5 goes to the first channel that asks. The next two ask for the same and get the lowest
// free numbers, 1 and 2.
TEST_F(LonObjects, HandlesStayUniqueAndOnlyTheirOwnerGivesThemBack)
{
    const std::string type = DriverChannel::str_typePrefix + "TP_FT-10";
    DriverChannel* a = putChannel(31, type, R"("handle":5)");
    DriverChannel* b = putChannel(32, type, R"("handle":5)");
    DriverChannel* c = putChannel(33, type, R"("handle":5)");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(5, a->getHandle());
    EXPECT_EQ(1, b->getHandle());
    EXPECT_EQ(2, c->getHandle());

    // An update with its own handle keeps it; one with another's gets a free one.
    putChannel(32, type, R"("handle":1)");
    EXPECT_EQ(1, b->getHandle());
    putChannel(33, type, R"("handle":5)");
    EXPECT_EQ(2, c->getHandle());
    EXPECT_EQ(5, a->getHandle());

    // Without handle nothing is registered; out of range gets the lowest free one.
    DriverChannel* none = putChannel(34, type);
    EXPECT_EQ(-1, none->getHandle());
    // At this point 1, 2 and 5 are taken, so the lowest free handle is 3.
    DriverChannel* zero = putChannel(35, type, R"("handle":0)");
    EXPECT_EQ(3, zero->getHandle());

    // A deleted channel gives its handle back.
    host("DELETE", "/~/31");
    drain();
    // Were 5 still registered to the deleted channel, this one would get 4 instead.
    DriverChannel* later = putChannel(36, type, R"("handle":5)");
    EXPECT_EQ(5, later->getHandle());
    // 1 and 2 belong to channels 32 and 33, 3 to channel 35 and 5 to channel 36. Channel 34 has no
    // handle and so leaves no trace in the range.
    const std::set<int32_t> expected{1, 2, 3, 5};
    EXPECT_EQ(expected, driver->getChannelHandleRange().getUsed());
}

TEST_F(LonObjects, ANetworkWithoutAddressGetsDomainZeroAndTheHostSeesIt)
{
    DriverNetwork* network = putNetwork(50);
    ASSERT_NE(nullptr, network);
    // The default domain is written into the configuration during the PUT; the commit comes before
    // the sent lines are read, so that the change is among them.
    driver->commit();
    const std::string all = ::testing::PrintToString(sent());
    EXPECT_NE(std::string::npos,
              all.find(R"(\"address\":{\"domain\":{\"0\":{\"domainId\":\"\",\"domainLength\":0}}})"))
        << all;
    EXPECT_TRUE(network->getDomainId(0).isEmpty());
    EXPECT_EQ(nullptr, network->getDomainEntry(1));
}

// The length comes from the text and not from domainLength: six digits make three bytes although
// the document says 1. Sixteen digits would make eight bytes and are cut to six, the longest
// domain id. An id that is a number, or is absent, gives an empty domain.
TEST_F(LonObjects, DomainIdsComeFromTheirHexadecimalText)
{
    struct Case {
        const char* address;
        uint32_t length;
        std::string text;
    } cases[] = {
        {R"({"domain":{"0":{"domainId":"ABCDEF","domainLength":1}}})", 3, "AB CD EF"},
        {R"({"domain":{"0":{"domainId":"0102030405060708"}}})", 6, "01 02 03 04 05 06"},
        {R"({"domain":{"0":{"domainId":7}}})", 0, ""},
        {R"({"domain":{"0":{"domainLength":2}}})", 0, ""},
    };
    int id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        DriverNetwork* network = putNetwork(++id, std::string(R"("address":)") + c.address);
        ASSERT_NE(nullptr, network);
        EXPECT_EQ(c.length, network->getDomainId(0).getLength());
        EXPECT_EQ(c.text, network->getDomainId(0).toString());
        EXPECT_EQ(c.text, driver->getDomain().toString()) << "the driver takes the network's domain";
    }
}

// The entry has neither an id nor a length, yet the defaults are not merged into it: they are only
// for a network that has no entry at all.
TEST_F(LonObjects, AnExistingDomainEntryStaysAsItIs)
{
    DriverNetwork* network = putNetwork(70, R"("address":{"domain":{"0":{"x":1}},"other":2})");
    ASSERT_NE(nullptr, network);
    const json::Value* entry = network->getDomainEntry(0);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(R"({"x":1})", entry->stringify(0));
}

// Unlike a channel, a network whose handle is taken gets no free one in its place; INT_MIN marks
// it as having none.
TEST_F(LonObjects, TwoNetworksWithOneHandleEndApart)
{
    DriverNetwork* first = putNetwork(71, R"("handle":7)");
    DriverNetwork* second = putNetwork(72, R"("handle":7)");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(7, first->getHandle());
    EXPECT_EQ(INT_MIN, second->getHandle());
}

// The second put goes to the same network, so the settings must follow an update as well as a
// creation. "maintenance" gives mode 3 and "offnet" mode 2.
TEST_F(LonObjects, TheNetworkSetsTheDriversManagementServiceAndMode)
{
    putNetwork(73, R"("networkManagementService":"managed","networkManagementMode":"maintenance")");
    EXPECT_FALSE(driver->getManagementService());
    EXPECT_EQ(3, driver->getNetworkManagementMode());
    putNetwork(73, R"("networkManagementService":"standalone","networkManagementMode":"offnet")");
    EXPECT_TRUE(driver->getManagementService());
    EXPECT_EQ(2, driver->getNetworkManagementMode());
    putNetwork(74);
    EXPECT_TRUE(driver->getManagementService()) << "a missing value is standalone";
}

TEST_F(LonObjects, NetworkServiceCommandsAreAnsweredWithTheirState)
{
    putNetwork(75);
    putNetwork(76, R"("label":"Site")");
    // Network 75 has no label, which makes its import fail, while 76 has one. A command the
    // network does not know is still answered, with its state left at "request".
    struct Case {
        int network;
        const char* command;
        const char* state;
        const char* result; // empty: none
    } cases[] = {
        {75, "getResourceFiles", "done", "[]"},
        {75, "getSubsystems", "done", "[]"},
        {76, "getSubsystems", "done", "[]"},
        {75, "import", "error", R"({"error":"the network has no label"})"},
        {76, "import", "done", ""},
        {76, "unknownCommand", "request", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Answers are counted per command, so the lines of the case before must go first.
        router.clear();
        const std::string uri = "/~/cmd/" + std::to_string(c.network) + "/service/" + c.command;
        host("PUT", uri, R"({"processingState":"request"})");
        drain();
        // The blank after the URI keeps a longer URI with the same beginning from matching.
        const std::vector<std::string> answers = sentStarting("PUT " + uri + " ");
        ASSERT_EQ(1u, answers.size()) << ::testing::PrintToString(sent());
        EXPECT_NE(std::string::npos, answers[0].find(std::string(R"({"processingState":")") + c.state + "\""))
            << answers[0];
        // With an empty expected result the text searched for is just the "result" key, so finding
        // a result of whatever content fails the case.
        const std::string result = std::string(R"("result":)") + c.result;
        EXPECT_EQ(*c.result != 0, answers[0].find(result) != std::string::npos) << answers[0];
    }
}

// The network is made by hand and belongs to no driver. It needs the label, because without one
// the import could fail for that reason and the missing driver would go untested.
TEST_F(LonObjects, AnImportOutsideALonDriverFails)
{
    DriverNetwork network;
    network.setCfg(document<schema::Network>(docText("/~/type/network/LON", 80, R"("label":"Site")")), true);
    driver::Command command;
    command.setName("import");
    command.setCmd(new schema::fragment::Cmd());
    network.onServiceCommand(command);
    EXPECT_EQ(schema::fragment::Cmd::PS_Error, command.getCmd()->getProcessingState());
    ASSERT_NE(nullptr, command.getCmd()->getResult());
    EXPECT_EQ(R"({"error":"not a LON driver"})", command.getCmd()->getResult()->stringify(0));
}

// Stripping changes the document it is given, so each comparison works on a separately parsed one.
// The handle survives in both cases. A network also loses its id and type, which then read as -1
// and as empty text.
TEST_F(LonObjects, ComparisonsIgnoreWhatIsNotTheChannelsOrNetworksIdentity)
{
    DriverChannel* channel = putChannel(90, kLonChannelType);
    schema::Channel copy;
    std::unique_ptr<schema::Channel> read(document<schema::Channel>(
        docText(kLonChannelType, 90, R"("label":"x","timeout":5,"maxMembers":2,"offlineDelay":1.5,"handle":4)")));
    channel->stripCfgForCompare(*read);
    const auto* meta = read->getMeta();
    EXPECT_FALSE(meta->hasLabel() || meta->hasTimeout() || meta->hasMaxMembers() || meta->hasOfflineDelay());
    EXPECT_EQ(4, meta->getHandle());

    DriverNetwork* network = putNetwork(91);
    std::unique_ptr<schema::Network> net(
        document<schema::Network>(docText("/~/type/network/LON", 91, R"("label":"x","handle":4)")));
    network->stripCfgForCompare(*net);
    EXPECT_FALSE(net->getMeta()->hasLabel());
    EXPECT_EQ(-1, net->getMeta()->getId());
    EXPECT_EQ("", net->getMeta()->getType());
    EXPECT_EQ(4, net->getMeta()->_handle);
}

} // namespace
} // namespace testing
} // namespace kest
