// Networks and channels: their meta with its type check, the devices left behind when
// a channel goes, the interface document a channel names, and their commands once the
// driver is initialised.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/driver/RestError.h"
#include "kest/schema/Iface.h"
#include "kest/schema/fragment/Cmd.h"

using namespace kest;
using namespace kest::testing;
using driver::Driver;
using driver::RestError;

namespace {

// Counts the commands offered to it again.
class CountingChannel : public driver::Channel {
public:
    void beforeCommandUpdate(driver::Command& command, const driver::Command* previous) override
    {
        // Only offers without a previous command are recorded, so a command that replaces another
        // does not count.
        if (!previous) offered.push_back(command.getName());
    }
    std::vector<std::string> offered;
};

// Runs each test in both interface modes. Network 7 is stored with the label "net", and the router
// is cleared afterwards so that sent() starts with the test's own messages.
class NetworkChannelTest : public FieldFixture, public ::testing::WithParamInterface<Driver::DriverInterfaceMode> {
protected:
    void SetUp() override
    {
        FieldFixture::SetUp();
        // The mode is switched before the network arrives, so that the host's PUT is already
        // handled in the mode under test.
        if (GetParam() == Driver::DIM_Corvex) corvex();
        host("PUT", "/~/7", docText(kNetworkType, 7, R"("label":"net")"));
        router.clear();
    }
    // An interface document the driver holds for the host.
    void cacheIface(int id, const std::string& moreMeta)
    {
        std::unique_ptr<schema::Iface> iface(
            document<schema::Iface>(docText("/~/type/iface/tty", id, moreMeta)));
        driver->getRelatedObjectTable().updateCache("/~/" + std::to_string(id), iface.get());
    }
};

TEST_P(NetworkChannelTest, AWholeMetaMustNameTheKind)
{
    const bool corvexMode = GetParam() == Driver::DIM_Corvex;
    struct Case {
        const char* url;
        std::string meta;
        bool accepted;
    };
    // The refused rows come first: a network given a channel or device type, and a channel given a
    // network type. The accepted rows then change the same two documents, whose label becomes "x".
    const Case cases[] = {
        {"/~/7/meta", R"({"id":7,"type":"/~/type/channel/test","label":"x"})", false},
        {"/~/7/meta", R"({"id":7,"type":"/~/type/dev/test/plain","label":"x"})", false},
        {"/~/20/meta", R"({"id":20,"type":"/~/type/network/test","label":"x"})", false},
        {"/~/7/meta", R"({"id":7,"type":"/~/type/network/test","label":"x"})", true},
        {"/~/20/meta", R"({"id":20,"type":"/~/type/channel/test","label":"x"})", true},
    };
    for (const Case& c : cases) {
        // Part 1 of "/~/7/meta" is the id "7".
        driver::Document* document = driver->getDocument(base::Uri(c.url).getParts()[1]);
        const std::string before = document->getCfg()->stringify(0);
        const std::string error = hostError("PUT", c.url, c.meta);
        std::vector<std::string> lines = sent();
        if (c.accepted) {
            EXPECT_EQ("", error) << c.url;
            EXPECT_EQ("x", *document->getMeta()->getLabel());
            continue;
        }
        EXPECT_EQ(RestError::differentType, error) << c.url << " " << c.meta;
        // A refused meta must leave no trace, not even the label that came with it.
        EXPECT_EQ(before, document->getCfg()->stringify(0));
        // In Corvex mode the refusal is also answered with a PUT of null to the same address; in
        // standard mode the host gets only the error.
        if (corvexMode) {
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(std::string("PUT ") + c.url + " null", lines[0]);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_P(NetworkChannelTest, DeletingAChannelLeavesItsDevicesUnbound)
{
    driver::Device* on = putDevice(5);
    host("PUT", "/~/21", docText(kChannelType, 21));
    // Device 6 hangs on channel 21 as a counterexample: deleting channel 20 must not touch its
    // link.
    host("PUT", "/~/6", docText(kDeviceType, 6, R"("link":{"channel":"/~/21"})"));
    driver::Device* other = driver->getDevice(6);
    router.clear();
    host("DELETE", "/~/20");
    EXPECT_EQ(nullptr, driver->getChannel("20"));
    EXPECT_EQ(nullptr, on->getChannel());
    EXPECT_EQ("", on->getChannelLink());
    EXPECT_EQ(driver->getChannel("21"), other->getChannel());
    EXPECT_EQ("/~/21", other->getChannelLink());
    bool told = false;
    // The message may stand anywhere among those sent, so all of them are searched for the meta of
    // device 5 with an empty channel link.
    for (const std::string& line : sent())
        told = told || (line.find("/~/5/meta") != std::string::npos && line.find("\"channel\":\"\"") != std::string::npos);
    EXPECT_TRUE(told) << "the host hears of the empty link";
}

TEST_P(NetworkChannelTest, TheInterfaceDocumentGivesTheHardwarePath)
{
    driver::Channel* channel = driver->getChannel("20");
    EXPECT_EQ(nullptr, channel->getIface());
    EXPECT_EQ("", channel->getIfaceHardwarePath());
    struct Case {
        const char* meta;
        const char* path;
        bool rs485;
    };
    // The path is given only while the interface is not offline, so the second row yields an empty
    // one despite its hardwarePath. That row is not RS-485 either, because it names no
    // hardwareType.
    const Case cases[] = {
        {R"("hardwarePath":"/dev/ttyS1","hardwareType":"RS-485")", "/dev/ttyS1", true},
        {R"("hardwarePath":"/dev/ttyS1","status":{"offline":true})", "", false},
        {R"("hardwareType":"RS-232")", "", false},
    };
    int id = 30;
    for (const Case& c : cases) {
        // The document is cached under a fresh id, starting at 31, before the link names it, so
        // getIface can find it right away.
        cacheIface(++id, c.meta);
        host("PUT", "/~/20/meta/link/iface", "\"/~/" + std::to_string(id) + "\"");
        ASSERT_NE(nullptr, channel->getIface()) << c.meta;
        EXPECT_EQ(c.path, channel->getIfaceHardwarePath()) << c.meta;
        // The argument does not stand in for a missing path: the second and third rows still give
        // an empty text.
        EXPECT_EQ(c.path, channel->getIfaceHardwarePath("unused"));
        EXPECT_EQ(c.rs485, driver::Channel::isRS485(*channel->getIface())) << c.meta;
    }
}

TEST_P(NetworkChannelTest, AGetOfTheWholeDocumentSendsWhatTheHostHas)
{
    driver::Network* network = driver->getNetwork("7");
    // Changes the live meta without a commit, so it now differs from what the host last received;
    // the answer to the GET must still carry "net".
    network->getMetaChangeable()->setLabel("not yet sent");
    host("GET", "/~/7");
    std::vector<std::string> lines = sent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].find("PUT /~/7 {\"meta\":")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"label\":\"net\"")) << lines[0];
}

TEST_P(NetworkChannelTest, FragmentsBelowTheMetaAndElsewhere)
{
    host("PUT", "/~/20/meta/maxAge", "5");
    EXPECT_EQ(5, driver->getChannel("20")->getCfg()->getMeta()->getMaxAge());
    host("PUT", "/~/20/meta/status/offline", "true");
    // Deleting the flag must leave the status empty, which a stored false would not.
    host("DELETE", "/~/20/meta/status/offline");
    EXPECT_TRUE(driver->getChannel("20")->getMeta()->getStatus().empty());
    host("PUT", "/~/7/extension", R"({"k":"v"})");
    EXPECT_EQ("v", driver->getNetwork("7")->getExtensionObj()->find("k")->second);
}

TEST_P(NetworkChannelTest, OnceInitialisedTheCommandsAreOfferedAgain)
{
    auto* channel = new CountingChannel();
    channel->setUri(base::Uri::getIdUri(22));
    channel->setCfg(document<schema::Channel>(docText(kChannelType, 22)), true);
    ASSERT_EQ("22", driver->addInternalChannel(channel));
    // Added as b, then a, so the expected order a, b shows that the offers follow the names and
    // not the order of adding.
    for (const char* name : {"b", "a"}) {
        auto* fragment = new schema::fragment::Cmd();
        driver->addCommand(name, fragment, *channel);
    }
    // Drops whatever adding the commands has already recorded, so that only offers made by
    // handleDriverInited are compared.
    channel->offered.clear();
    std::string text;
    {
        LogCapture log;
        channel->handleDriverInited();
        // The text is copied out because the capture ends with this block.
        text = log.text();
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), channel->offered);
    EXPECT_NE(std::string::npos, text.find("[Channel::handleDriverInited] cmdMap.size=2"));
    EXPECT_EQ(std::string::npos, text.find("not master doc"));
    // The network has no expectations of its own here; the call only has to run through.
    driver->getNetwork("7")->handleDriverInited();
}

INSTANTIATE_TEST_SUITE_P(BothModes, NetworkChannelTest, ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

} // namespace
