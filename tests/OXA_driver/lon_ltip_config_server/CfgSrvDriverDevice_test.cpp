// The configuration server's companion of a member document: the settings it reads from the
// document's address, the status set it publishes and its service commands.

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/schema/fragment/Cmd.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_ltip_config_server::CfgSrvDriverDevice;
using lon_ltip_config_server::Status;

// Drives the companion of a member document through changes to that document's address and checks
// the results: return values, the status flags, the restart flag and the channel's start timer.
// Tests that need a channel put a scanner document with putNi, and member then supplies the
// companion of a document built from an address fragment. The flag helper reads the status from
// the document's meta, so a check through it covers what was published and not just the set the
// companion holds. Several tests are sequences in which each call depends on the state left by the
// one before.
class CfgSrvDeviceTest : public CfgSrvFixture {
protected:
    bool flag(int id, const char* name) { return util::SchemaUtil::isStatus(device(id)->getMeta()->getStatus(), name, true); }
};

TEST_F(CfgSrvDeviceTest, UpdateReportsWhatTheChannelModelHoldsOnlyWhenItChanged)
{
    scanner = putNi({{"enable", "true"}, {"cfgSrvPort", "1629"}});
    CfgSrvDriverDevice* companion = member(11, R"("ipPort":1629,"ipAddress":"10.0.0.7","disabled":"false")");
    DriverDevice* d = device(11);
    struct Step {
        const char* key;
        const char* json; // the new value
        bool changed;
    };
    const Step steps[] = {
        {"ipPort", "1630", true},
        {"ipPort", "1630", false},
        {"natAddress", "\"10.1.0.1\"", false}, // the model takes the NAT box when it is set up
        {"configServerIP", "\"10.0.0.5\"", true},
        {"configServerIP", "\"10.0.0.5\"", false},
        {"configServerIP", "\"not.an.address\"", false},
        {"configServerIP", "\"255.255.255.255\"", false},
        {"configServerPort", "1629", true},
        {"configServerPort", "0", false},
        {"disabled", "\"true\"", true},
        {"disabled", "\"true\"", false},
    };
    for (const Step& s : steps) {
        // A leading quote marks a text value. The copy skips it and is two characters shorter than
        // the literal, so "true" in quotes, six characters, is stored as the four between them.
        // Anything else is stored as an integer.
        if (s.json[0] == '"')
            d->setAddressString(s.key, std::string(s.json + 1, std::strlen(s.json) - 2));
        else
            d->setAddressInt(s.key, std::atoi(s.json));
        EXPECT_EQ(s.changed, companion->update()) << s.key << " " << s.json;
    }
    EXPECT_EQ(1630, companion->getUdpPort());
    // The NAT address did arrive in the companion, although update returned false for that step.
    EXPECT_EQ(ipv4("10.1.0.1"), companion->getNatAddress());
    EXPECT_EQ(ipv4("10.0.0.5"), companion->getConfigServerAddress());
    EXPECT_EQ(1629u, companion->getConfigServerPort()) << "0 is no port";
    EXPECT_TRUE(companion->isDisabled());
}

TEST_F(CfgSrvDeviceTest, EnablingSetsTheRestartFlagAndAMemberOfTheChannelRestartsIt)
{
    // The installed list names 11 before the member exists, which is what places it in the
    // channel.
    scanner = putNi({{"enable", "true"}, {"existing", R"({"installed":[11],"autoinstall":[]})"}});
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"true")");
    ASSERT_TRUE(companion->isDisabled());
    EXPECT_TRUE(flag(11, "disable"));
    ASSERT_TRUE(device(11)->isInCfgSrvChannel());
    // Stopped first, so that a running timer further down can only come from onUpdate.
    channel()->getStartChannelTimer().stop();
    device(11)->setAddressString("disabled", "false");
    companion->onUpdate();
    EXPECT_FALSE(companion->isDisabled());
    EXPECT_TRUE(companion->getRestart());
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning());
    EXPECT_EQ(500, channel()->getStartChannelTimer().getMillis());

    // Nothing changed: no restart.
    channel()->getStartChannelTimer().stop();
    // The restart flag describes the latest update only: a second call with an unchanged address
    // takes it back to false.
    companion->onUpdate();
    EXPECT_FALSE(companion->getRestart());
    EXPECT_FALSE(channel()->getStartChannelTimer().getRunning());
}

TEST_F(CfgSrvDeviceTest, AServerOtherThanOursPutsADisabledMemberIntoMaintenance)
{
    // The host address is set in network byte order, while ipv4 yields host order, hence the
    // htonl.
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "true"}, {"cfgSrvPort", "1629"}});
    struct Case {
        const char* address;
        bool maintenance;
        bool restart;
    };
    const Case cases[] = {
        {R"("disabled":"true","configServerIP":"10.0.0.6","configServerPort":1629)", true, false},
        {R"("disabled":"true","configServerIP":"10.0.0.5","configServerPort":1628)", true, false},
        {R"("disabled":"true","configServerIP":"10.0.0.5","configServerPort":1629)", false, false},
        {R"("disabled":"false","configServerIP":"10.0.0.6","configServerPort":1629)", false, true},
    };
    int id = 30;
    for (const Case& c : cases) {
        // The id is raised before use, giving members 31 to 34, so no case inherits the status of
        // an earlier one.
        CfgSrvDriverDevice* companion = member(++id, c.address);
        EXPECT_EQ(c.maintenance, companion->getStatus().contains("cfgSrvMaintenance")) << c.address;
        EXPECT_EQ(c.maintenance, flag(id, "cfgSrvMaintenance")) << c.address;
        EXPECT_EQ(c.restart, companion->getRestart()) << c.address;
    }
}

TEST_F(CfgSrvDeviceTest, AHostNameStaysUnresolvedUntilAnAddressArrives)
{
    scanner = putNi({{"enable", "true"}});
    CfgSrvDriverDevice* companion = member(11, R"("hostName":"router.local","disabled":"false")");
    EXPECT_TRUE(flag(11, "unresolved"));
    EXPECT_FALSE(companion->isAddressResolved());
    // Zero is not accepted as an address and leaves the member unresolved.
    EXPECT_FALSE(companion->updateIpV4Address(0));
    EXPECT_TRUE(companion->updateIpV4Address(ipv4("10.0.0.7")));
    EXPECT_FALSE(companion->updateIpV4Address(ipv4("10.0.0.7"))) << "the same address again";
    EXPECT_FALSE(flag(11, "unresolved"));
    EXPECT_TRUE(companion->isAddressResolved());
    // The resolved address goes into its own field, so the name remains available beside it.
    EXPECT_EQ("10.0.0.7", device(11)->getAddressString("ipAddress"));
    EXPECT_EQ("router.local", device(11)->getAddressString("hostName")) << "a name stays a name";
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning());

    // A dotted host name is an address already, and follows a new one.
    CfgSrvDriverDevice* dotted = member(12, R"("hostName":"10.0.0.8","disabled":"false")");
    EXPECT_FALSE(flag(12, "unresolved"));
    EXPECT_EQ(ipv4("10.0.0.8"), dotted->getIpV4Address());
    EXPECT_TRUE(dotted->updateIpV4Address(ipv4("10.0.0.9")));
    // Here the host name itself held the address, so it is the field that gets rewritten.
    EXPECT_EQ("10.0.0.9", device(12)->getAddressString("hostName"));
}

TEST_F(CfgSrvDeviceTest, TheStatusSetIsPublishedAndAnUnchangedOneChangesNothing)
{
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false")");
    Status normal;
    normal.add("normal");
    companion->setStatus(normal);
    EXPECT_TRUE(flag(11, "normal"));
    EXPECT_FALSE(flag(11, "unregistered"));
    // Drops the lines captured so far, so that anything found next was sent by the repeated
    // setStatus.
    router.clear();
    companion->setStatus(normal);
    EXPECT_TRUE(router.lines().empty()) << "nothing to propagate";

    companion->setDisable(true);
    EXPECT_TRUE(flag(11, "disable"));
    EXPECT_FALSE(flag(11, "normal"));
    companion->setStatus(normal);
    EXPECT_TRUE(flag(11, "disable")) << "a disabled member keeps its set";

    // Two flags are published: the general one and the reason passed in.
    companion->setIncompatible("requiresExtendedMode");
    EXPECT_TRUE(flag(11, "incompatible"));
    EXPECT_TRUE(flag(11, "requiresExtendedMode"));
    // Only the reason that was set can lift the incompatibility; another one returns false and
    // changes nothing.
    EXPECT_FALSE(companion->resetIncompatible("requiresCompatibleMode"));
    EXPECT_TRUE(companion->resetIncompatible("requiresExtendedMode"));
    // Lifting the incompatibility also enables the member again, even though setDisable(true) was
    // called earlier.
    EXPECT_FALSE(companion->isDisabled());
    EXPECT_FALSE(flag(11, "incompatible"));

    companion->clearStatus();
    for (const char* name : CfgSrvDriverDevice::statusNames) EXPECT_FALSE(flag(11, name)) << name;
}

TEST_F(CfgSrvDeviceTest, ServiceCommandsQueueOrEndInErrorWithTheReason)
{
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false")");
    // Sends a fresh command with the given name and returns its Cmd as JSON text. The Cmd has to
    // be attached before the call, because the handler's answer is read back from it.
    const auto run = [&](const char* name) {
        driver::Command command;
        command.setName(name);
        command.setCmd(new schema::fragment::Cmd());
        companion->onServiceCommand(command);
        json::Value out;
        command.getCmd()->toJson(out);
        return out.stringify(0);
    };
    struct Case {
        const char* name;
        bool withChannel;
        const char* expected;
    };
    // The cases without a channel must come first, since the scanner created for the first channel
    // case stays for the rest. An unknown name gives the same error with and without a channel, so
    // the missing channel is reported only for a known command.
    const Case cases[] = {
        {"updateDevice", false, R"("error":"The device is in no configuration-server channel")"},
        {"reboot", false, R"("error":"Unknown command")"},
        {"updateDevice", true, R"("processingState":"done")"},
        {"timeSync", true, R"("processingState":"done")"},
        {"reboot", true, R"("error":"Unknown command")"},
    };
    for (const Case& c : cases) {
        if (c.withChannel && !scanner) scanner = putNi({{"enable", "true"}});
        const std::string answer = run(c.name);
        EXPECT_NE(std::string::npos, answer.find(c.expected)) << c.name << ": " << answer;
        // An expected error text also requires the error processing state, so a reason alone does
        // not pass.
        if (std::string(c.expected).find("error") != std::string::npos) {
            EXPECT_NE(std::string::npos, answer.find(R"("processingState":"error")")) << c.name;
        }
    }
}

TEST_F(CfgSrvDeviceTest, ConfigurationsThatDifferOnlyInWhatTheDeviceReportsCompareEqual)
{
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false")");
    // Builds a document with id 11 and the given label. The reported part is appended straight
    // after the label, so it has to be empty or start with a comma.
    const auto configuration = [](const std::string& reported, const std::string& label = "Router") {
        return std::unique_ptr<schema::Device>(document<schema::Device>(
            docText("/~/type/dev/LON/field", 11, "\"label\":\"" + label + "\"" + reported)));
    };
    std::unique_ptr<schema::Device> plain = configuration("");
    std::unique_ptr<schema::Device> reported = configuration(
        R"(,"status":{"normal":true},"interface":"LON1","hardwareId":"1","hardwareType":"x","hardwareSubType":"y",)"
        R"("location":"hall","serialNumber":"42","tag":{"a":true})");
    // Unequal before stripping, which proves that the later equality comes from
    // stripCfgForCompare.
    EXPECT_FALSE(plain->equals(*reported));
    // Stripping alters the document passed in, so both sides need it before they are compared.
    companion->stripCfgForCompare(*plain);
    companion->stripCfgForCompare(*reported);
    EXPECT_TRUE(plain->equals(*reported));
    std::unique_ptr<schema::Device> renamed = configuration("", "Other");
    companion->stripCfgForCompare(*renamed);
    EXPECT_FALSE(plain->equals(*renamed)) << "the label is the document's own";

    // The handle and the status map carry over into the owner.
    std::unique_ptr<schema::Device> former = configuration(R"(,"handle":9,"status":{"cfgSrvMaintenance":true})");
    companion->inheritCfgFrom(*former);
    EXPECT_TRUE(flag(11, "cfgSrvMaintenance"));
    // The handle is read through the device's own Meta type, so the general meta pointer is cast
    // and checked first.
    const auto* meta = dynamic_cast<const schema::Device::Meta*>(device(11)->getMeta());
    ASSERT_NE(nullptr, meta);
    EXPECT_EQ(9, meta->getHandle());
}

TEST_F(CfgSrvDeviceTest, ADeletedMemberPublishesAnEmptySet)
{
    scanner = putNi({{"enable", "true"}, {"existing", R"({"installed":[11],"autoinstall":[]})"}});
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false")");
    // An enabled member that has had no other status set is published as unregistered, which gives
    // onDelete something to remove.
    companion->publishStatus();
    EXPECT_TRUE(flag(11, "unregistered"));
    companion->onDelete();
    EXPECT_FALSE(flag(11, "unregistered"));
    EXPECT_TRUE(companion->getStatus().empty());
}

} // namespace
} // namespace testing
} // namespace kest
