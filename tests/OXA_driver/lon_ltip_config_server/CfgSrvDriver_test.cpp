// The configuration server's seat in the LON driver: update messages from the listeners,
// the scanner's settings, related documents and the driver document's service commands.

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/EventMessage.h"
#include "kest/schema/Host.h"
#include "kest/schema/Service.h"

#include <arpa/inet.h>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_ltip_config_server::CfgSrvDriverDevice;
using lon_ltip_config_server::CfgSrvFlags;
using lon_ltip_config_server::UpdateMsg;

// Drives one driver through the fixture's helpers and reads the results from device documents,
// their companions, the channel's model and its start timer. Service commands enter as host
// requests and are judged by the answer text or the log. Update messages go in through apply,
// where the router listeners would post them. The scanner pointer stands for the network interface
// document; channel() depends on it, so a test creates it with putNi first. A running start timer
// is the sign of a requested channel restart, so several tests stop it just before the step they
// judge.
class CfgSrvDriverTest : public CfgSrvFixture {};

// ---------------------------------------------------------------- service commands

TEST_F(CfgSrvDriverTest, ServiceCommandsEndDoneOrInErrorWithTheReason)
{
    struct Case {
        const char* name;
        bool withChannel;
        const char* state;
        const char* error; // the result's "error", "" for none
    };
    // Order matters here: once the scanner exists it stays for the rest of the loop, so a row
    // without the channel may not follow one with it. "foo" appears in both halves to show that an
    // unknown name is reported as such whether or not there is a channel, while "Show" shows that
    // command names are case-sensitive.
    const Case cases[] = {
        {"foo", false, "error", "Unknown command"},
        {"updateDevices", false, "error", "The configuration server has no channel"},
        {"saveConfig", false, "error", "The configuration server has no channel"},
        {"enableApiLog", false, "done", ""},
        {"disableApiLog", false, "done", ""},
        {"show", false, "done", ""},
        {"foo", true, "error", "Unknown command"},
        {"Show", true, "error", "Unknown command"},
        {"scanNetwork", true, "error", "scanNetwork needs firstAddress, lastAddress, firstPort and lastPort"},
        {"updateDevices", true, "done", ""},
        {"cancelScanNetwork", true, "done", ""},
    };
    for (const Case& c : cases) {
        // Created once, at the first row that needs it. It is disabled, so a restart seen after
        // the loop does not come from enabling the scanner.
        if (c.withChannel && !scanner) scanner = putNi({{"enable", "false"}});
        ASSERT_EQ(c.withChannel, scanner != nullptr) << "cases without the channel come first";
        const std::string answer = serviceAnswer(c.name);
        EXPECT_NE(std::string::npos, answer.find(std::string(R"("processingState":")") + c.state + "\""))
            << c.name << ": " << answer;
        // An empty expected text demands that the answer has no "error" key at all, which is
        // stricter than an empty error value.
        if (*c.error)
            EXPECT_NE(std::string::npos, answer.find(std::string(R"("error":")") + c.error + "\"")) << c.name << ": " << answer;
        else
            EXPECT_EQ(std::string::npos, answer.find(R"("error")")) << c.name << ": " << answer;
    }
    // Checked after the loop, so it also shows that cancelScanNetwork, the row after
    // updateDevices, leaves the pending restart alone.
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning()) << "updateDevices restarts the channel";
    EXPECT_EQ(500, channel()->getStartChannelTimer().getMillis());
}

TEST_F(CfgSrvDriverTest, TheLogSwitchesAreSetByTheirCommands)
{
    // Each row ties a pair of commands to the process-wide flag they switch. The flags are static,
    // so a row has to end with its flag off or the check of the other rows would fail.
    const struct {
        const char* on;
        const char* off;
        std::atomic<bool>* flag;
    } switches[] = {{"enableLog", "disableLog", &CfgSrvFlags::packetDump},
                    {"enablePacketLog", "disablePacketLog", &CfgSrvFlags::packetLog},
                    {"enableApiLog", "disableApiLog", &CfgSrvFlags::apiLog}};
    for (const auto& s : switches) {
        serviceAnswer(s.on);
        EXPECT_TRUE(s.flag->load()) << s.on;
        // Compares flag addresses to skip the switch just turned on. With enableLog on, for
        // example, packetLog and apiLog must both still read false.
        for (const auto& other : switches)
            if (other.flag != s.flag) {
                EXPECT_FALSE(other.flag->load()) << s.on << " sets its own switch only";
            }
        serviceAnswer(s.off);
        EXPECT_FALSE(s.flag->load()) << s.off;
    }
}

TEST_F(CfgSrvDriverTest, ShowWithoutAChannelListsTheOrphansSectionOnly)
{
    LogCapture log(base::Logger::INFO);
    serviceAnswer("show");
    const std::string rule(80, '-');
    // The whole list is compared, so an extra channel heading or blank line would fail too. The
    // orphan channel belongs to the driver and is listed even though no scanner exists.
    EXPECT_EQ((std::vector<std::string>{rule, "Channels", "    Orphans (Black hole channel)", rule}), infoLines(log.text()));
}

TEST_F(CfgSrvDriverTest, ShowListsTheChannelItsMembersAndTheOrphans)
{
    // The driver takes its own address in network byte order, hence htonl, while the members below
    // are given theirs in host order. It is set before the scanner exists and must still show up
    // as the new channel's IP line.
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "false"}, {"cfgSrvPort", "1629"}});
    ASSERT_NE(nullptr, channel()->getModel());
    changeModel([&](CLtipChannel& model) { model.m_strName = "IP-852"; });
    CLtipDev* member = addMember(*channel()->getModel(), 3, ipv4("10.0.0.7"), 1628, "Router A");
    member->m_nDeviceType = 1;
    // Goes into the driver's orphan channel, not the scanner's model, so it must be listed in the
    // last section and not beside Router A.
    addMember(driver->getCfgSrvDriver().getOrphanChannel(), 0, ipv4("10.0.0.9"), 1628, "Stray");
    LogCapture log(base::Logger::INFO);
    serviceAnswer("show");
    const std::vector<std::string> lines = infoLines(log.text());
    const std::vector<std::string> head = {std::string(80, '-'), "Channels", "    Channel: IP-852", "        IP: '10.0.0.5'",
                                           "        Port: 1629'", "        Queue Size:         0d",
                                           "        Fail:               0d", "        Send:               0d",
                                           "        Receive:            0d", "", "        Device: 'Router A'",
                                           "            IP: '10.0.0.7'", "            Port: 1628",
                                           "            Type: GW"};
    // Guards the iterator arithmetic of both comparisons: head has 14 lines and tail 6, so a
    // shorter log stops here instead of stepping outside the vector.
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(head, std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())));
    // The stray device has no type set and its entry has no Type line, unlike Router A, whose type
    // 1 is shown as GW. Lines between head and tail are not compared.
    const std::vector<std::string> tail = {"    Orphans (Black hole channel)", "        Device: 'Stray'",
                                           "            IP: '10.0.0.9'", "            Port: 1628", "",
                                           std::string(80, '-')};
    EXPECT_EQ(tail, std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()));
}

// ---------------------------------------------------------------- related documents

TEST_F(CfgSrvDriverTest, AHostAddressThatIsNotDottedKeepsThePreviousOneWithAWarning)
{
    scanner = putNi({{"enable", "false"}});
    // Builds a fresh host document with the given address. The caller uses it as a temporary that
    // dies with the statement, so the checks that follow read what the server took over, not the
    // document.
    const auto hostDoc = [](const std::string& address) {
        return std::unique_ptr<schema::Host>(
            document<schema::Host>(docText("/~/type/host", 40, "\"address\":\"" + address + "\"")));
    };
    auto& server = driver->getCfgSrvDriver();
    server.onRelatedObjectUpdate("meta/host", "host", *hostDoc("10.0.0.5"));
    // The stored address is in network byte order, so the host-order value from ipv4 has to be
    // converted before comparing.
    EXPECT_EQ(htonl(ipv4("10.0.0.5")), *server.getHostAddress());
    EXPECT_EQ(htonl(ipv4("10.0.0.5")), channel()->getHostAddress()) << "handed to the channel";

    // Four ways to miss the dotted form: a host name, nothing, three parts instead of four, and a
    // last part above 255. None may overwrite 10.0.0.5.
    for (const char* text : {"gateway.local", "", "10.0.0", "10.0.0.256"}) {
        // A new capture for each text, so the warning of one pass cannot satisfy the check of the
        // next.
        LogCapture log(base::Logger::WARN);
        server.onRelatedObjectUpdate("meta/host", "host", *hostDoc(text));
        EXPECT_EQ(htonl(ipv4("10.0.0.5")), *server.getHostAddress()) << text;
        EXPECT_NE(std::string::npos, log.text().find("is not a dotted IPv4 address; the configuration server keeps 10.0.0.5"))
            << text << ": " << log.text();
    }
    // The broadcast address is a dotted address like any other.
    server.onRelatedObjectUpdate("meta/host", "host", *hostDoc("255.255.255.255"));
    // All bits set is also the value inet_addr returns for a parse failure, so this case tells a
    // parser that reports errors separately from one that relies on that value. It reads the same
    // in either byte order, so no htonl is needed.
    EXPECT_EQ(0xFFFFFFFFu, *server.getHostAddress());
    // Another link to a host is not the driver's own.
    server.onRelatedObjectUpdate("meta/link/host", "host", *hostDoc("10.0.0.8"));
    EXPECT_EQ(0xFFFFFFFFu, *server.getHostAddress());
}

TEST_F(CfgSrvDriverTest, OnlyTheExactSntpLinksClearTheirServer)
{
    auto& record = NtpIpAddrsEx::Driver();
    record.setFirstServer("10.0.0.1");
    record.setSecondServer("10.0.0.2");
    auto& server = driver->getCfgSrvDriver();
    // Near misses on both sides: one name is longer than a real link and one is shorter. A
    // comparison by prefix would clear a server here.
    server.onRelatedObjectDelete("meta/link/sntp1x", "service");
    server.onRelatedObjectDelete("meta/link/sntp", "service");
    EXPECT_EQ("10.0.0.1", record.GetFirstServer().str());
    EXPECT_EQ("10.0.0.2", record.GetSecondServer().str());
    // The second server is cleared while the first is still set, which shows that the links do not
    // affect each other.
    server.onRelatedObjectDelete("meta/link/sntp2", "service");
    EXPECT_EQ("10.0.0.1", record.GetFirstServer().str());
    EXPECT_EQ("", record.GetSecondServer().str());
    server.onRelatedObjectDelete("meta/link/sntp1", "service");
    EXPECT_EQ("", record.GetFirstServer().str());
}

TEST_F(CfgSrvDriverTest, AnSntpServiceNamesItsHostsAddressAsTimeServer)
{
    // The record is reached through a static accessor and can hold values from an earlier test, so
    // both servers are emptied before anything is checked.
    auto& record = NtpIpAddrsEx::Driver();
    record.setFirstServer("");
    record.setSecondServer("");
    std::unique_ptr<schema::Host> timeHost(
        document<schema::Host>(docText("/~/type/host", 41, R"("address":"10.0.0.123")")));
    // The service document holds just a link to its host, so the address can be found only if the
    // host is already in the table under that link. The test keeps timeHost alive until its end.
    driver->getRelatedObjectTable().updateCache("/~/41", timeHost.get());
    const auto service = [](const std::string& hostLink) {
        return std::unique_ptr<schema::Service>(
            document<schema::Service>(docText("/~/type/service", 42, "\"host\":\"" + hostLink + "\"")));
    };
    auto& server = driver->getCfgSrvDriver();
    server.onRelatedObjectUpdate("meta/link/sntp2", "service", *service("/~/41"));
    EXPECT_EQ("", record.GetFirstServer().str());
    EXPECT_EQ("10.0.0.123", record.GetSecondServer().str());
    server.onRelatedObjectUpdate("meta/link/sntp1", "service", *service("/~/41"));
    EXPECT_EQ("10.0.0.123", record.GetFirstServer().str());
    // A host the driver does not know, or another link, names no server.
    record.setFirstServer("");
    server.onRelatedObjectUpdate("meta/link/sntp1", "service", *service("/~/99"));
    server.onRelatedObjectUpdate("meta/link/sntp3", "service", *service("/~/41"));
    EXPECT_EQ("", record.GetFirstServer().str());
    // The first server is already empty at this point, so this leaves no time server behind in the
    // shared record.
    record.setSecondServer("");
}

// ---------------------------------------------------------------- update messages

TEST_F(CfgSrvDriverTest, KindEightNamingThisServerEndsMaintenance)
{
    struct Case {
        const char* autoMember;
        const char* disabled;
    };
    // With auto-member mode on, a member that names this server is enabled; with it off, the
    // member leaves maintenance but stays disabled.
    for (const Case& c : {Case{"true", "false"}, Case{"false", "true"}}) {
        SCOPED_TRACE(c.autoMember);
        scanner = putNi({{"enable", "true"}, {"cfgSrvPort", "1629"}, {"autoMember", std::string("\"") + c.autoMember + "\""}});
        driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
        // Whether a message names this server is decided against the model's address, which is
        // kept in host order. Together with port 1629 from the scanner settings it matches the
        // message applied below.
        changeModel([&](CLtipChannel& model) { model.m_u32IpAddress = ipv4("10.0.0.5"); });
        CfgSrvDriverDevice* companion = member(11, R"("disabled":"true")");
        companion->setMaintenance();
        ASSERT_TRUE(companion->getStatus().contains("cfgSrvMaintenance"));
        // The timer is stopped and the restart flag set, so both checks after the message see a
        // change made by the message and not a state left from the setup.
        channel()->getStartChannelTimer().stop();
        companion->setRestart(true);

        apply(csUpdate(11, ipv4("10.0.0.5"), 1629));
        DriverDevice* d = device(11);
        EXPECT_EQ(c.disabled, d->getAddressString("disabled"));
        EXPECT_EQ("10.0.0.5", d->getAddressString("configServerIP"));
        EXPECT_EQ(1629, d->getAddressInt("configServerPort"));
        EXPECT_EQ("10.0.0.5", d->getAddressString("configServerHostName"));
        EXPECT_FALSE(companion->getStatus().contains("cfgSrvMaintenance"));
        // Companion and document each hold a disabled state; the expected text is turned into a
        // bool so that the two are held to the same value.
        EXPECT_EQ(std::string(c.disabled) == "true", companion->isDisabled());
        EXPECT_FALSE(companion->getRestart());
        EXPECT_TRUE(channel()->getStartChannelTimer().getRunning());
        // Router and scanner are both removed so the second pass starts from new documents with
        // the other autoMember value. The scanner pointer is reset because its document is gone.
        host("DELETE", "/~/11");
        host("DELETE", "/~/" + std::to_string(kNi));
        drain();
        scanner = nullptr;
    }
}

TEST_F(CfgSrvDriverTest, KindEightNamingAnotherServerOrNoneMovesTheServerKeys)
{
    scanner = putNi({{"enable", "true"}, {"cfgSrvPort", "1629"}});
    changeModel([&](CLtipChannel& model) { model.m_u32IpAddress = ipv4("10.0.0.5"); });
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false")");
    // Only the address differs from this server's; the port is the same. That is enough to count
    // as another server and puts the member into maintenance.
    apply(csUpdate(11, ipv4("10.0.0.6"), 1629));
    DriverDevice* d = device(11);
    EXPECT_EQ("true", d->getAddressString("disabled"));
    EXPECT_TRUE(companion->getStatus().contains("cfgSrvMaintenance"));
    EXPECT_EQ("10.0.0.6", d->getAddressString("configServerIP"));

    // Address and port zero mean that the router names no server. The keys must be removed, not
    // left with a zero or an empty text, and the member disabled by the step before is enabled
    // again.
    apply(csUpdate(11, 0, 0));
    for (const char* key : {"configServerIP", "configServerPort", "configServerHostName"})
        EXPECT_FALSE(d->hasAddressValue(key)) << key;
    EXPECT_EQ("false", d->getAddressString("disabled")) << "out of maintenance";
    EXPECT_FALSE(companion->isDisabled());

    // An address without a port is no server either.
    d->setAddressString("configServerIP", "10.0.0.6");
    apply(csUpdate(11, ipv4("10.0.0.6"), 0));
    EXPECT_FALSE(d->hasAddressValue("configServerIP"));
}

TEST_F(CfgSrvDriverTest, EnableAndUpdateDevicesRestartTheChannelWhenTheyTurnTrue)
{
    scanner = putNi({{"enable", "false"}, {"updateDevices", "false"}});
    struct Step {
        const char* dp;
        const char* value;
        bool restarts;
    };
    // The steps build on one another, since a restart needs a change to true. Going from "true" to
    // "false" gives none, and neither does "1", so the text "true" is what counts. Setting scan to
    // true does not restart the channel either.
    const Step steps[] = {{"enable", "true", true},       {"enable", "false", false},   {"updateDevices", "true", true},
                          {"updateDevices", "false", false}, {"updateDevices", "1", false}, {"scan", "true", false}};
    for (const Step& s : steps) {
        // Stopped before each step, or a restart from an earlier one would still be running and be
        // credited to the current value.
        channel()->getStartChannelTimer().stop();
        setDp(s.dp, s.value);
        EXPECT_EQ(s.restarts, channel()->getStartChannelTimer().getRunning()) << s.dp << " " << s.value;
    }
}

TEST_F(CfgSrvDriverTest, AKnownNeuronIdFindsItsDocumentWhereverTheRouterIsNow)
{
    scanner = putNi({{"enable", "true"}, {"autoMember", "\"true\""}});
    changeModel([&](CLtipChannel& model) { model.m_u32IpAddress = ipv4("10.0.0.5"); });
    // The scanner is created here without a cfgSrvPort, so the model is given the port that the
    // message names for this server.
    changeModel([&](CLtipChannel& model) { model.m_u16Port = 1629; });
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"true","ipAddress":"10.0.0.7","ipPort":1628)",
                                           R"("uniqueId":"00 11 22 33 44 55")");
    // The lookup message sets nothing but the Neuron ID, which proves that the ID alone leads to
    // the companion before the address comes into play.
    ASSERT_EQ(companion, driver->getCfgSrvDriver().findDevice([] {
        UpdateMsg m;
        m.m_uniqueId = lonstack::LtUniqueId(kNid);
        return m;
    }()));
    // Drops what the setup sent to the host, so a detected document found later could only come
    // from the message under test.
    router.clear();
    UpdateMsg moved = kind(UpdateMsg::eNewRouter, 0, ipv4("10.0.0.99"), 1700, ipv4("10.0.0.5"), 1629);
    moved.m_uniqueId = lonstack::LtUniqueId(kNid);
    apply(moved);
    drain();
    EXPECT_TRUE(detectedDocument().empty()) << "no second document";
    EXPECT_EQ("false", device(11)->getAddressString("disabled")) << "it names this server, auto-member mode is on";
    EXPECT_FALSE(companion->isDisabled());
    // A router that names another server is held.
    apply(kind(UpdateMsg::eNewRouter, 0, ipv4("10.0.0.7"), 1628, ipv4("10.0.0.6"), 1629));
    EXPECT_EQ("true", device(11)->getAddressString("disabled"));
}

TEST_F(CfgSrvDriverTest, TheInstalledListRemovesEveryOtherMember)
{
    scanner = putNi({{"enable", "true"}, {"existing", "{}"}});
    CfgSrvDriverDevice* kept = member(3, R"("disabled":"false")");
    member(4, R"("disabled":"false")");
    member(5, R"("disabled":"false")");
    // Without both lists nothing is decided.
    setExisting(R"({"installed":[3]})");
    EXPECT_NE(nullptr, device(4)->getCfgSrvDevice());
    // An empty autoinstall list is enough to make the setting complete. Member 3 is in the
    // installed list and stays; 4 and 5 are in neither.
    setExisting(R"({"installed":[3],"autoinstall":[]})");
    // Compares pointers, so the companion must be the same object and not one removed and created
    // again.
    EXPECT_EQ(kept, device(3)->getCfgSrvDevice());
    EXPECT_EQ("false", device(3)->getAddressString("disabled"));
    // Removal takes away the companion and disables the document, but the document itself stays
    // with the driver.
    for (int id : {4, 5}) {
        EXPECT_EQ(nullptr, device(id)->getCfgSrvDevice()) << id;
        EXPECT_EQ("true", device(id)->getAddressString("disabled")) << id;
    }
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning());
}

TEST_F(CfgSrvDriverTest, AfterARestartTheFormerMembersOfTheSavedModelAreExistingAgain)
{
    scanner = putNi({{"enable", "false"}, {"configurationDump", "\"\""}});
    ASSERT_NE(nullptr, scanner);
    addMember(*channel()->getModel(), 11, ipv4("127.0.0.4"));
    addMember(*channel()->getModel(), 12, ipv4("127.0.0.5"), 1700);
    channel()->saveConfig();
    // Copied into a string of its own, because the scanner it is read from does not outlive the
    // TearDown below.
    const std::string dump = scanner->getConfigurationDump();
    ASSERT_FALSE(dump.empty());

    // A new driver: the block comes back with the dump, the documents before the host
    // confirms the start. The documents are new; their addresses tell the former members.
    TearDown();
    SetUp();
    scanner = putNi({{"enable", "false"},
                     {"configurationDump", "\"" + dump + "\""},
                     {"existing", R"({"installed":[],"autoinstall":[]})"}});
    ASSERT_NE(nullptr, scanner);
    // The saved model must be there as soon as the scanner is created, since the router documents
    // that follow are matched against it.
    ASSERT_NE(nullptr, channel()->getSavedModel());
    const struct {
        int id;
        const char* address; // empty: no companion
        int port;
        bool existing;
    } routers[] = {
        {21, "127.0.0.4", 1628, true},
        {22, "127.0.0.5", 1700, true},
        {23, "127.0.0.5", 1628, false}, // the address of a member, not its port
        {24, "127.0.0.9", 1628, false},
        {25, "", 0, false},
    };
    for (const auto& r : routers) {
        std::string meta = R"("label":"R")";
        if (*r.address != '\0')
            meta += std::string(R"(,"address":{"ipAddress":")") + r.address + R"(","ipPort":)" +
                    std::to_string(r.port) + "}";
        ASSERT_NE(nullptr, putDevice(r.id, meta, ""));
        EXPECT_EQ(*r.address != '\0', device(r.id)->getCfgSrvDevice() != nullptr) << r.id;
    }
    // Searches the text of the whole setting for the id. This works because both lists start empty
    // and the ids have two distinct digits; a missing setting counts as not installed.
    const auto installed = [this](int id) {
        const json::Value* existing = scanner->getDpValueObj("existing");
        return existing && existing->stringify(0).find(std::to_string(id)) != std::string::npos;
    };
    for (const auto& r : routers) EXPECT_FALSE(installed(r.id)) << r.id << " before the start";

    // The host's confirmation of the start triggers the comparison with the saved model; until
    // then the existing list has to stay untouched.
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    drain();
    for (const auto& r : routers) EXPECT_EQ(r.existing, installed(r.id)) << r.id << ": " << dpValue("existing");
}

TEST_F(CfgSrvDriverTest, ANeuronIdReportedOverUdpReplacesOnlyADisabledDocument)
{
    struct Case {
        bool authentication;
        const char* olderDisabled;
        bool olderGoes;
        const char* newerDisabled;
    };
    // Without authentication an enabled older document is protected: it stays and the newer one is
    // disabled. When the older document goes, the newer one takes over its disabled value, as in
    // the third row, where "false" stays "false", and the first, where "true" replaces it.
    const Case cases[] = {
        {false, "true", true, "true"},
        {false, "false", false, "true"},
        {true, "false", true, "false"},
        {true, "true", true, "true"},
    };
    scanner = putNi({{"enable", "true"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.authentication ? "authenticated, older " : "older ") + c.olderDisabled);
        changeModel([&](CLtipChannel& model) { model.m_bAuthentication = c.authentication ? 1 : 0; });
        member(21, std::string(R"("disabled":")") + c.olderDisabled + "\"", R"("uniqueId":"00 11 22 33 44 55")");
        // The newer document starts enabled and without a Neuron ID, so a "true" found later was
        // set by the message.
        member(22, R"("disabled":"false")");
        LogCapture log(base::Logger::ERROR);
        UpdateMsg message = kind(UpdateMsg::eUpdateRouterNid, 22, 0, 0);
        message.m_uniqueId = lonstack::LtUniqueId(kNid);
        apply(message);
        drain();
        EXPECT_EQ(c.olderGoes, device(21) == nullptr);
        ASSERT_NE(nullptr, device(22));
        EXPECT_EQ(c.newerDisabled, device(22)->getAddressString("disabled"));
        // The reported ID is stored in device 22 in every row, even when the older document keeps
        // its own.
        EXPECT_EQ("00 11 22 33 44 55", uniqueIdOf(22));
        const bool refused = !c.olderGoes;
        // Compares two bools, so the error must appear when the replacement is refused and must be
        // absent when it is carried out.
        EXPECT_EQ(refused, log.text().find("Neuron ID 00 11 22 33 44 55 of device 22") != std::string::npos) << log.text();
        if (refused) {
            EXPECT_NE(std::string::npos, log.text().find("enabled device 21")) << log.text();
        }
        host("DELETE", "/~/21");
        host("DELETE", "/~/22");
        drain();
    }
}

TEST_F(CfgSrvDriverTest, AnUnknownRouterBecomesADocumentTheScannerDetects)
{
    struct Case {
        const char* autoMember;
        const char* disabled;
        const char* status;
    };
    // Auto-member mode decides how a new router starts: without it the router waits disabled with
    // status "disable", with it the router is enabled and "unregistered" until it is verified.
    const Case cases[] = {{"false", "true", "disable"}, {"true", "false", "unregistered"}};
    uint8_t nid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x50};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoMember);
        scanner = putNi({{"enable", "true"}, {"autoMember", std::string("\"") + c.autoMember + "\""}});
        UpdateMsg message = kind(UpdateMsg::eNewRouter, 0, ipv4("127.0.0.4"), 1628);
        message.m_strName = "lonsim router";
        // The document of the case before is a known router now.
        ++nid[5];
        // The last byte is raised before use, so the two cases report IDs ending in 51 and 52 and
        // the second router is not recognised as the first.
        message.m_uniqueId = lonstack::LtUniqueId(nid);
        router.clear();
        apply(message);
        drain();
        const std::string detected = detectedDocument();
        ASSERT_FALSE(detected.empty()) << "nothing detected";
        for (const std::string& part :
             {std::string(R"("type":"/~/type/dev/configServer")"), std::string(R"("ipAddress":"127.0.0.4")"),
              std::string(R"("ipPort":1628)"), std::string(R"("hostName":"127.0.0.4")"),
              std::string(R"("disabled":")") + c.disabled + "\"", std::string("\"") + c.status + "\":true"})
            EXPECT_NE(std::string::npos, detected.find(part)) << part << " in " << detected;
        host("DELETE", "/~/" + std::to_string(kNi));
        // The case's router, known by its address from now on, goes too.
        std::vector<int> routers;
        // The ids are collected first and deleted in a second loop, because deleting a document
        // changes the device map and would disturb the iteration over it.
        for (const auto& entry : driver->getDevices())
            if (auto* d = dynamic_cast<lon_driver::DriverDevice*>(entry.second); d && d->isConfigServer())
                routers.push_back(d->getId());
        for (int id : routers) host("DELETE", "/~/" + std::to_string(id));
        drain();
    }
}

TEST_F(CfgSrvDriverTest, AKnownRouterIsHeldWhileNoScanRunsAndNoAutoMemberMode)
{
    scanner = putNi({{"enable", "true"}, {"cfgSrvPort", "1629"}});
    changeModel([&](CLtipChannel& model) { model.m_u32IpAddress = ipv4("10.0.0.5"); });
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false","ipAddress":"10.0.0.7","ipPort":1628)");
    // The message below carries no document id, so the router can be recognised only if the
    // companion already took its address from the document.
    ASSERT_EQ(ipv4("10.0.0.7"), companion->getIpV4Address());
    // It names this server, yet without a scan or auto-member mode it waits.
    apply(kind(UpdateMsg::eNewRouter, 0, ipv4("10.0.0.7"), 1628, ipv4("10.0.0.5"), 1629));
    EXPECT_EQ("true", device(11)->getAddressString("disabled"));
    EXPECT_TRUE(companion->isDisabled());
    EXPECT_TRUE(companion->getStatus().contains("disable"));
    EXPECT_TRUE(detectedDocument().empty()) << "no new document for a known router";

    // With the scanner off nothing changes at all.
    setDp("enable", "false");
    // Set back by hand to the value a hold would change; if the disabled scanner still handled the
    // message, "true" would show up here.
    device(11)->setAddressString("disabled", "false");
    apply(kind(UpdateMsg::eNewRouter, 0, ipv4("10.0.0.7"), 1628, ipv4("10.0.0.5"), 1629));
    EXPECT_EQ("false", device(11)->getAddressString("disabled"));
}

TEST_F(CfgSrvDriverTest, NameAddressAndStatusOfAMemberFollowItsMessages)
{
    scanner = putNi({{"enable", "true"}});
    CfgSrvDriverDevice* companion = member(11, R"("disabled":"false","ipAddress":"10.0.0.7","ipPort":1628)");
    UpdateMsg name = kind(UpdateMsg::eUpdateRouterName, 11, 0, 0);
    name.m_strName = "Router North";
    apply(name);
    EXPECT_EQ("Router North", companion->getDeviceName());

    // One message has to reach both places: the document's address keys, which the host sees, and
    // the companion's own numeric address.
    apply(kind(UpdateMsg::eUpdateRouterIP, 11, ipv4("10.0.0.8"), 1630));
    EXPECT_EQ(1630, device(11)->getAddressInt("ipPort"));
    EXPECT_EQ("10.0.0.8", device(11)->getAddressString("ipAddress"));
    EXPECT_EQ(ipv4("10.0.0.8"), companion->getIpV4Address());

    // The status message carries just the id. The driver takes the status from the model's entry
    // with the same id, so that entry must exist before the message is applied.
    CLtipDev* engine = addMember(*channel()->getModel(), 11, ipv4("10.0.0.8"), 1630, "Router North");
    engine->m_status.clear();
    engine->m_status.add("normal");
    apply(kind(UpdateMsg::eUpdateDeviceStatus, 11, 0, 0));
    EXPECT_TRUE(util::SchemaUtil::isStatus(device(11)->getMeta()->getStatus(), "normal", true));
    EXPECT_FALSE(util::SchemaUtil::isStatus(device(11)->getMeta()->getStatus(), "unregistered", true));
    // Added beside "normal", not in place of it, so maintenance must win even when the member is
    // otherwise in order.
    engine->m_status.add("cfgSrvMaintenance");
    apply(kind(UpdateMsg::eUpdateDeviceStatus, 11, 0, 0));
    EXPECT_EQ("true", device(11)->getAddressString("disabled")) << "maintenance disables the member";
    EXPECT_TRUE(companion->isDisabled());
    // The disabled state goes back into the model's entry as well, so document, companion and
    // model agree.
    EXPECT_EQ(1u, engine->m_bDisabled);

    apply(kind(UpdateMsg::eTimeSyncDevice, 11, 0, 0));
    EXPECT_EQ(4u, engine->m_nVerifyState);
    // Unknown kinds and messages for unknown documents change nothing.
    apply(kind(0, 11, 0, 0));
    apply(kind(77, 11, 0, 0));
    apply(kind(UpdateMsg::eUpdateRouterIP, 99, ipv4("10.0.0.9"), 1));
    EXPECT_EQ(ipv4("10.0.0.8"), companion->getIpV4Address());
}

} // namespace
} // namespace testing
} // namespace kest
