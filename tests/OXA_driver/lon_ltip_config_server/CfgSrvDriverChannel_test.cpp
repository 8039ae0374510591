// The configuration server's channel glue: the member job queue, the scanner settings the
// channel model takes, the IP scanner's arguments and lines, the saved model, the scan's ends
// and the documents of new routers.

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CFile.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "OXA_driver/lon_ltip_config_server/IpV4NetworkScanner.h"
#include "OXA_driver/lon_ltip_config_server/JobHandler.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/LogCapture.h"
#include "kest/base/Buffer.h"
#include "kest/schema/Host.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_ltip_config_server::CfgSrvDriverChannel;
using lon_ltip_config_server::CfgSrvDriverDevice;
using lon_ltip_config_server::Event;
using lon_ltip_config_server::EventMessage;
using lon_ltip_config_server::IpV4NetworkScanner;
using lon_ltip_config_server::JobHandler;
using lon_ltip_config_server::ScannerSettings;
using lon_ltip_config_server::UpdateMsg;

// The letters are upper case because keyText() prints keys that way and the tests compare the two
// texts directly. The malformed keys are cut from this one too, so it has to stay at 32 digits.
const std::string kKey = "00112233445566778899AABBCCDDEEFF";

// ---------------------------------------------------------------- job queue

class RecordingJobs : public JobHandler {
public:
    // The overrides below note a job as text instead of doing it, so one list shows both the order
    // of the jobs and how often each was carried out.
    void deleteDevice(int32_t id) override { done.push_back("delete " + std::to_string(id)); }
    void disableDevice(int32_t id) override { done.push_back("disable " + std::to_string(id)); }
    void enableDevice(int32_t id) override { done.push_back("enable " + std::to_string(id)); }
    bool isListenerIdle() override { return idle; }
    void timeSync() override { done.push_back("timeSync"); }
    void timeSyncDev(int32_t id) override { done.push_back("timeSyncDev " + std::to_string(id)); }
    void checkDeviceConfig(int32_t id) override { done.push_back("check " + std::to_string(id)); }
    // Counts the request and arms nothing, so queued jobs stay put until a test calls doJob()
    // itself.
    void triggerJobTimer() override { ++triggers; }

    // Plays the part of the timer. The bound of 20 ends the loop when the queue does not shrink,
    // as happens while idle is false.
    void runAll()
    {
        for (int i = 0; i < 20 && queuedJobs() > 0; ++i) doJob();
    }

    std::vector<std::string> done;
    bool idle = true;
    int triggers = 0;
};

// Duplicates collapse when they are neighbours in the queue. Equal jobs with another one between
// them must all run, because disable, enable, disable has to end disabled.
TEST(JobHandlerTest, ARunOfIdenticalJobsIsCarriedOutOnce)
{
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> jobs;
        std::vector<std::string> done;
    };
    // The pairs are job number and device id. The expected texts show 1 as disable, 2 as delete, 3
    // as enable, 4 as timeSync, 5 as timeSyncDev and 6 as check. The numbers 0 and 7 do nothing
    // but must still leave the queue, or they would block the check behind them.
    const Case cases[] = {
        {{{1, 7}, {1, 7}}, {"disable 7"}},
        {{{1, 7}, {3, 7}, {1, 7}}, {"disable 7", "enable 7", "disable 7"}},
        {{{1, 7}, {1, 8}, {1, 7}}, {"disable 7", "disable 8", "disable 7"}},
        {{{2, 3}, {4, 0}, {4, 0}, {5, 3}, {6, 3}}, {"delete 3", "timeSync", "timeSyncDev 3", "check 3"}},
        {{{0, 1}, {7, 1}, {6, 1}}, {"check 1"}},
    };
    for (const Case& c : cases) {
        RecordingJobs jobs;
        for (const auto& job : c.jobs) jobs.addJob(job.first, job.second);
        // Duplicates arm the timer as well: the fourth case has five triggers for four jobs
        // carried out.
        EXPECT_EQ(static_cast<int>(c.jobs.size()), jobs.triggers) << "each job arms the timer";
        jobs.runAll();
        EXPECT_EQ(c.done, jobs.done) << c.jobs.size();
        EXPECT_EQ(0u, jobs.queuedJobs());
    }
}

TEST(JobHandlerTest, JobsWaitWhileTheListenerIsBusy)
{
    RecordingJobs jobs;
    // A busy listener must not cost a job: doJob() returns with the job still queued, and the same
    // call succeeds once the listener is idle.
    jobs.idle = false;
    jobs.addJob(JobHandler::eJobDisableDevice, 7);
    jobs.doJob();
    EXPECT_TRUE(jobs.done.empty());
    EXPECT_EQ(1u, jobs.queuedJobs());
    jobs.idle = true;
    jobs.doJob();
    EXPECT_EQ((std::vector<std::string>{"disable 7"}), jobs.done);
}

// ---------------------------------------------------------------- scanner settings

TEST(ScannerSettingsTest, ValuesOutsideTheirRangesAreClampedAndCountAsChanges)
{
    struct Case {
        int32_t port, reorder, timeout, aggregation;
        // Expected: settings after clamping, then the model.
        int32_t port2, reorder2, timeout2, aggregation2;
        uint32_t escrowOff, escrowMs, aggregationOn, aggregationMs;
    };
    // A reorder time of 0 is kept and switches escrow off, with 64 ms in the model, while a
    // negative one becomes 1 and anything above 1000 becomes 1000. The timeout is held to 0..1500.
    // An aggregation time of 0 is kept and means off, with 16 ms in the model; other values are
    // held to 16..500. The ports 0 and 70000 both become 1629.
    const Case cases[] = {
        {1629, 5000, 2000, 8, 1629, 1000, 1500, 16, 0, 1000, 1, 16},
        {1700, 64, 1500, 900, 1700, 64, 1500, 500, 0, 64, 1, 500},
        {0, 0, 0, 0, 1629, 0, 0, 0, 1, 64, 0, 16},
        {1629, -5, -1, 100, 1629, 1, 0, 100, 0, 1, 1, 100},
        {70000, 1, 1499, 16, 1629, 1, 1499, 16, 0, 1, 1, 16},
    };
    for (const Case& c : cases) {
        // A new model for each row, so that "changed" is judged against the model's initial values
        // and not against the row before.
        CLtipChannel model;
        ScannerSettings s;
        s.cfgSrvPort = c.port;
        s.reorderTimeout = c.reorder;
        s.channelTimeout = c.timeout;
        s.aggregationTime = c.aggregation;
        // applyTo() works in both directions: it corrects the settings object in place and copies
        // the corrected values to the model, which is why both are compared below.
        const ScannerSettings::Result result = s.applyTo(model, false);
        const std::string label = std::to_string(c.port) + "/" + std::to_string(c.reorder) + "/" +
                                  std::to_string(c.timeout) + "/" + std::to_string(c.aggregation);
        EXPECT_TRUE(result.changed) << label;
        EXPECT_EQ(c.port2, s.cfgSrvPort) << label;
        EXPECT_EQ(c.reorder2, s.reorderTimeout) << label;
        EXPECT_EQ(c.timeout2, s.channelTimeout) << label;
        EXPECT_EQ(c.aggregation2, s.aggregationTime) << label;
        EXPECT_EQ(static_cast<uint16_t>(c.port2), model.m_u16Port) << label;
        EXPECT_EQ(c.escrowOff, model.m_perf.m_bEscrowOff) << label;
        EXPECT_EQ(c.escrowMs, model.m_perf.m_nEscrowMs) << label;
        EXPECT_EQ(static_cast<uint32_t>(c.timeout2), model.m_nChannelTimeout) << label;
        EXPECT_EQ(c.aggregationOn, model.m_perf.m_bAggregation) << label;
        EXPECT_EQ(c.aggregationMs, model.m_perf.m_nAggregationMs) << label;
        // The clamped values must be stable when applied again. If they counted as a change, a
        // block holding its own corrected values would look new at each update.
        ScannerSettings again = s;
        EXPECT_FALSE(again.applyTo(model, false).changed) << "the same settings change nothing: " << label;
    }
}

TEST(ScannerSettingsTest, AKeyIsExactly32HexDigitsAndAMalformedOneKeepsThePrevious)
{
    CLtipChannel model;
    ScannerSettings s;
    s.cfgSrvPort = 1629;
    s.authentication = true;
    // Lower-case digits are accepted too. Byte 10 comes from digits 20 and 21, "aa", and byte 15
    // from the last two, "ff".
    s.authenticationKey = "00112233445566778899aabbccddeeff";
    ScannerSettings::Result result = s.applyTo(model, false);
    EXPECT_FALSE(result.keyRefused);
    EXPECT_EQ(1u, model.m_bAuthentication);
    EXPECT_EQ(0xAA, model.m_authenticationKey[10]);
    EXPECT_EQ(0xFF, model.m_authenticationKey[15]);

    // The bytes of the good key, compared with the model after each refusal to show that no part
    // of a bad key was written.
    const uint8_t before[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // In turn: 31 digits, 33 digits, 32 characters with a G at the end, an empty text, and 32
    // characters that begin with a space. The third and the last have the right length, so
    // checking the length alone would not do.
    for (const std::string& bad : std::vector<std::string>{kKey.substr(1), kKey + "0", kKey.substr(0, 31) + "G", std::string(), " " + kKey.substr(1)}) {
        // The bad key goes into a copy, so s keeps the good key for the steps after the loop.
        ScannerSettings b = s;
        b.authenticationKey = bad;
        // A refused key does not count as a change, and the authentication flag stays on because
        // the model still holds a usable key.
        result = b.applyTo(model, true);
        EXPECT_TRUE(result.keyRefused) << bad;
        EXPECT_FALSE(result.changed) << bad;
        EXPECT_EQ(1u, model.m_bAuthentication) << bad;
        EXPECT_TRUE(std::equal(before, before + 16, model.m_authenticationKey)) << bad;
    }

    // A new key alone is a change.
    ScannerSettings next = s;
    next.authenticationKey = "FFEEDDCCBBAA99887766554433221100";
    EXPECT_TRUE(next.applyTo(model, true).changed);
    EXPECT_EQ(0xFF, model.m_authenticationKey[0]);

    // No key taken before: authentication cannot be on.
    CLtipChannel fresh;
    ScannerSettings none = s;
    // 30 digits, refused like the others, but this model has no earlier key to fall back on. The
    // flag therefore has to end at 0 although the settings ask for authentication.
    none.authenticationKey = kKey.substr(2);
    result = none.applyTo(fresh, false);
    EXPECT_TRUE(result.keyRefused);
    EXPECT_EQ(0u, fresh.m_bAuthentication);
}

// ---------------------------------------------------------------- IP scanner

class RecordingScanner : public IpV4NetworkScanner {
public:
    // The end of a scan arrives here and the addresses come through post(), so the two lists keep
    // completions apart from finds.
    void postEvent(Event& event) override { completions.push_back(event.m_values); }
    bool post(const Event& event) override
    {
        // The event is copied, so the test can look at it after the caller's object is gone.
        posted.push_back(event);
        return true;
    }

    std::vector<Event> posted;
    std::vector<std::map<std::string, std::string>> completions;
};

class IpScannerTest : public LonBusFixture {};

TEST_F(IpScannerTest, AStartPostsTheOwnAddressFirstAndCompletesAtOnce)
{
    RecordingScanner s;
    s.m_pDriver = driver.get();
    s.m_u32EventId = 4;
    s.m_u32OwnAddress = ipv4("127.0.0.10");
    s.start(ipv4("127.0.0.1"), ipv4("127.0.0.20"), "");
    ASSERT_EQ(1u, s.posted.size());
    EXPECT_EQ(4u, s.posted[0].m_u32Id);
    EXPECT_EQ((std::map<std::string, std::string>{{"Address", "127.0.0.10"}, {"Progress", "ignore"}}),
              s.posted[0].m_values);
    EXPECT_EQ("./script/arpScan.sh", s.getCommand());
    // Without an interface name there is no interface argument at all, and the range moves up to
    // second place.
    EXPECT_EQ((std::vector<std::string>{"--ignoredups", "127.0.0.1-127.0.0.20"}), s.getArguments());
    EXPECT_EQ(1u, s.completions.size()) << "nothing runs, so the scan ends at once";

    s.posted.clear();
    // The range now begins at .11, just above the own address .10, which tests the lower bound of
    // the range check.
    s.start(ipv4("127.0.0.11"), ipv4("127.0.0.20"), "eth1");
    EXPECT_TRUE(s.posted.empty()) << "the own address is outside the range";
    EXPECT_EQ((std::vector<std::string>{"--ignoredups", "--interface=eth1", "127.0.0.11-127.0.0.20"}), s.getArguments());
    s.start(ipv4("127.0.0.11"), ipv4("127.0.0.20"), std::string(100, 'x'));
    // "--interface=" takes 12 of the 79 characters, so 67 of the 100 x's are left. Index 1 is the
    // interface argument because "--ignoredups" comes first.
    EXPECT_EQ(79u, s.getArguments()[1].size()) << "the interface argument is cut";
}

TEST_F(IpScannerTest, EachLineWithAHostAddressGivesOneEvent)
{
    RecordingScanner s;
    s.m_pDriver = driver.get();
    s.m_u32EventId = 2;
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.7", "192.168.1.7"}, {"4 packets received", nullptr}, {"0.0.0.0", nullptr},
        {"255.255.255.255", nullptr},   {"not an address", nullptr},      {"", nullptr},
        {"10.0.0.1 extra", nullptr},
    };
    for (const auto& c : cases) {
        s.posted.clear();
        Event event;
        // The result is 0 for skipped lines as well, so it does not tell whether an event was
        // posted; the test looks at the list instead.
        EXPECT_EQ(0, s.parseLine(&event, c.first, false));
        if (c.second == nullptr) {
            EXPECT_TRUE(s.posted.empty()) << c.first;
            continue;
        }
        ASSERT_EQ(1u, s.posted.size()) << c.first;
        EXPECT_EQ(c.second, s.posted[0].m_values.at("Address"));
        EXPECT_EQ(2u, s.posted[0].m_u32Id);
    }
    s.posted.clear();
    s.parseLine(nullptr, "192.168.1.7", false);
    s.parseLine(nullptr, "192.168.1.7", true);
    // The driver is taken away last, with a good address and a real event, so that its absence is
    // the one reason left for posting nothing.
    s.m_pDriver = nullptr;
    Event event;
    s.parseLine(&event, "192.168.1.7", false);
    EXPECT_TRUE(s.posted.empty()) << "no event, an error line, or no driver: nothing posted";
}

// ---------------------------------------------------------------- the glue

class CfgSrvChannelTest : public CfgSrvFixture {
protected:
    // The value is JSON text, so a string needs quotes of its own, as in "\"standard\"". The tests
    // look at the channel right after this call and count on the drain to have carried the setting
    // through.
    void putSetting(const std::string& name, const std::string& json)
    {
        host("PUT", datUrl(kNi, name, "cs") + "/value", json);
        drain();
    }
    // Every host-bound line so far, one text.
    std::string hostText()
    {
        // Joining the lines lets one search cover everything, which suits the checks that a text
        // appears nowhere.
        std::string text;
        for (const std::string& line : router.lines()) text += line + "\n";
        return text;
    }
    // The stopped block with authentication and a key, on a free port of the server's
    // address; the port, 0 when none was free or the listener did not come up.
    uint16_t putKeyedNi(const std::vector<std::pair<std::string, std::string>>& more = {})
    {
        const uint16_t port = freeUdpPort();
        if (port == 0) return 0;
        // The driver takes its address in network byte order, while the models hold host order,
        // hence the htonl. It has to be set before the block is put, because the listener binds to
        // this address as the block comes in.
        driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("127.0.0.10")));
        std::vector<std::pair<std::string, std::string>> dps{{"enable", "false"},
                                                             {"cfgSrvPort", std::to_string(port)},
                                                             {"authentication", "true"},
                                                             {"authenticationKey", "\"" + kKey + "\""}};
        // Extra datapoints go behind the standard four, so callers can add to the block but should
        // not repeat a name that is already there.
        dps.insert(dps.end(), more.begin(), more.end());
        scanner = putNi(dps);
        // The order of the checks matters: without a scanner there is no listener to ask. Callers
        // see a single 0 for each kind of failure and can stop with one assertion.
        return scanner != nullptr && listener() != nullptr && listener()->IsRunning() ? port : 0;
    }
    // Prints the key as 32 upper-case digits with no separator, so it compares directly with kKey.
    static std::string keyText(const CLtipChannel& model)
    {
        std::string text;
        util::BinaryUtils::bufferToString(text, model.m_authenticationKey, CLtipChannel::KEY_LENGTH, std::string());
        return text;
    }
};

TEST_F(CfgSrvChannelTest, ClampedSettingsAreWrittenBackToTheBlock)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    // Three of the values are out of range: 5000 has to become 1000, 2000 become 1500 and 8 become
    // 16. They are checked in the block as well as in the model, since a correction made in one
    // alone would leave the two apart.
    scanner = putNi({{"enable", "false"},
                     {"cfgSrvPort", "1629"},
                     {"reorderTimeout", "5000"},
                     {"channelTimeout", "2000"},
                     {"aggregationTime", "8"}});
    ASSERT_NE(nullptr, scanner);
    CLtipChannel* model = channel()->getModel();
    ASSERT_NE(nullptr, model);
    EXPECT_EQ("1000", dpValue("reorderTimeout"));
    EXPECT_EQ("1500", dpValue("channelTimeout"));
    EXPECT_EQ("16", dpValue("aggregationTime"));
    EXPECT_EQ(1000u, model->m_perf.m_nEscrowMs);
    EXPECT_EQ(1500u, model->m_nChannelTimeout);
    EXPECT_EQ(16u, model->m_perf.m_nAggregationMs);
    // The model holds the address in host byte order, so it equals the plain ipv4() value and not
    // the htonl one handed to the driver.
    EXPECT_EQ(ipv4("10.0.0.5"), model->m_u32IpAddress);
    EXPECT_EQ("This could be your channel", std::string(model->m_strDescription.c_str()));

    // This sets the value on the document object directly, with no message to the driver, so the
    // test has to call updateConfiguration() itself.
    scanner->setAggregationTime(900);
    EXPECT_TRUE(channel()->updateConfiguration());
    EXPECT_EQ("500", dpValue("aggregationTime"));
    EXPECT_EQ(500u, model->m_perf.m_nAggregationMs);
    // The block now holds the corrected 500. Had 900 stayed there, this call would be comparing an
    // uncorrected value again.
    EXPECT_FALSE(channel()->updateConfiguration()) << "nothing new";
}

TEST_F(CfgSrvChannelTest, AMalformedKeyChangesNothingAndNoLineShowsAKey)
{
    // Both captures must exist before the block is put, because the first key arrives with it and
    // could be logged right then.
    LogCapture log(base::Logger::TRACE);
    cs_test::DebugLines debug;
    ASSERT_NE(0, putKeyedNi());
    CLtipChannel* model = channel()->getModel();
    ASSERT_EQ(kKey, keyText(*model));
    // Kept for comparing addresses and not to be followed later, since a change of key replaces
    // the listener.
    IChannelListener* before = model->m_pListener.get();
    router.clear();
    // Putting the block may have armed the timer. It is stopped here so that a running timer
    // further down can have come from the new setting alone.
    channel()->getStartChannelTimer().stop();

    // The driver takes each setting as it arrives; a change restarts the channel.
    const std::string shorter = "0123456789ABCDEF0123456789ABCDE";
    // The key has 31 digits, one short. It is made of digits unlike those of the others, so a log
    // line quoting the refused text would be found as well.
    putSetting("authenticationKey", "\"" + shorter + "\"");
    EXPECT_FALSE(channel()->getStartChannelTimer().getRunning()) << "nothing changed";
    EXPECT_FALSE(channel()->updateConfiguration());
    EXPECT_EQ(kKey, keyText(*model)) << "the previous key stays";
    EXPECT_EQ(1u, model->m_bAuthentication);
    EXPECT_EQ(before, model->m_pListener.get()) << "no change, no new listener";

    // A mark a fresh listener does not carry: a new one may take the old one's address.
    listener()->m_bCmdQueueClosed = 1;
    const std::string other = "FFEEDDCCBBAA99887766554433221100";
    putSetting("authenticationKey", "\"" + other + "\"");
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning()) << "a new key alone is a change";
    // False is right although the key is new: the driver took it when the setting arrived, so
    // nothing is left to do for a second update.
    EXPECT_FALSE(channel()->updateConfiguration()) << "taken already";
    EXPECT_EQ(other, keyText(*model));
    ASSERT_NE(nullptr, listener());
    // The flag was set to 1 on the old listener, so reading 0 proves that another object answers.
    EXPECT_EQ(0u, listener()->m_bCmdQueueClosed.load()) << "the listener signs with the new key";
    EXPECT_TRUE(listener()->IsRunning());
    // Saving sends the model to the host as a dump, one more way by which a key could get out, so
    // it runs before the texts are collected.
    channel()->saveConfig();
    drain();

    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("not 32 hexadecimal digits"));
    // The log, the debug lines and the messages to the host are searched together, for the refused
    // key as well as for the two accepted ones.
    const std::string everything = logged + debug.all() + hostText();
    for (const std::string& secret : {kKey, shorter, other})
        EXPECT_EQ(std::string::npos, everything.find(secret)) << secret;
}

TEST_F(CfgSrvChannelTest, TheListenerBindsAndAnnouncesTheConfiguredPort)
{
    // A port that is free now, since a fixed one might be in use on the machine that runs the
    // test.
    const uint16_t port = freeUdpPort();
    ASSERT_NE(0, port);
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("127.0.0.10")));
    scanner = putNi({{"enable", "false"}, {"cfgSrvPort", std::to_string(port)}});
    ASSERT_NE(nullptr, scanner);
    ASSERT_NE(nullptr, listener());
    ASSERT_TRUE(listener()->IsRunning());
    EXPECT_EQ(port, channel()->getChannelPort()) << "announced";
    CString bound;
    unsigned int boundPort = 0;
    // The socket itself is asked for its name, so the bound port is checked independently of the
    // number that the channel announces.
    ASSERT_NE(0, listener()->Socket().GetSockName(bound, boundPort));
    EXPECT_EQ(port, boundPort) << "bound";
    EXPECT_EQ("127.0.0.10", std::string(bound.c_str()));
}

TEST_F(CfgSrvChannelTest, WithoutAnyKeyTheChannelDoesNotStart)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("127.0.0.10")));
    // "12" is two digits and is refused, and with no earlier key there is nothing to keep. Port 0
    // goes in as well, to be replaced by 1629.
    scanner = putNi({{"enable", "false"}, {"cfgSrvPort", "0"}, {"authentication", "true"}, {"authenticationKey", "\"12\""}});
    ASSERT_NE(nullptr, scanner);
    CLtipChannel* model = channel()->getModel();
    // The block asks for authentication and the model says 0. That mismatch must keep the listener
    // down, or it would serve without the protection that was asked for.
    EXPECT_EQ(0u, model->m_bAuthentication);
    ASSERT_NE(nullptr, listener());
    EXPECT_FALSE(listener()->IsRunning()) << "authentication without a key serves nobody";
    EXPECT_EQ(1629, channel()->getChannelPort()) << "port 0 keeps the standard one";
}

TEST_F(CfgSrvChannelTest, TheDumpIsUpperCaseHexWithoutTheKeyAndBringsTheMembersBack)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "false"},
                     {"authentication", "true"},
                     {"authenticationKey", "\"" + kKey + "\""},
                     {"configurationDump", "\"\""}});
    ASSERT_NE(nullptr, scanner);
    CLtipChannel* model = channel()->getModel();
    // Put straight into the model so that the dump has a member to bring back after the restart.
    addMember(*model, 11, ipv4("127.0.0.4"));

    // Started, the channel comes up 500 ms later and is saved 15 s after that.
    channel()->startChannel();
    ASSERT_TRUE(channel()->getStartChannelTimer().getRunning());
    // The timer handler is called by hand in place of waiting. This first one brings the channel
    // up and in turn arms the store timer.
    channel()->onTimer(channel()->getStartChannelTimer());
    ASSERT_TRUE(channel()->getStoreTimer().getRunning());
    EXPECT_EQ(15000, channel()->getStoreTimer().getMillis());
    channel()->onTimer(channel()->getStoreTimer());
    const std::string dump = scanner->getConfigurationDump();
    ASSERT_FALSE(dump.empty());
    // Two digits for each byte, so an odd length would mean a cut dump.
    EXPECT_EQ(0u, dump.size() % 2);
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    for (char c : dump) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;
    EXPECT_EQ(std::string::npos, dump.find(kKey));
    EXPECT_EQ(kKey, keyText(*model)) << "the model keeps its key";

    // The dump is turned back into bytes and loaded into a model of its own, which shows what was
    // really stored and not what the running channel remembers.
    base::Buffer bytes;
    util::BinaryUtils::stringToBuffer(bytes, dump, 0);
    CFile file;
    file.Write(bytes.getData(), bytes.getSize());
    file.SeekToBegin();
    CArchive archive(file, false);
    CLtipChannel loaded;
    loaded.Serialize(archive);
    // Sixteen zero bytes print as 32 zeros. Looking for the key's text in the dump would not
    // notice a key stored in some other form, but this does.
    EXPECT_EQ(std::string(32, '0'), keyText(loaded)) << "the key is stored as zeros";
    // The flag is stored although the key is not, so a loaded model has authentication on with a
    // key of zeros until the setting supplies the real one.
    EXPECT_EQ(1u, loaded.m_bAuthentication);

    // A restart reads the dump back: the former member is known, and the key comes from
    // the setting again.
    channel()->onCreate();
    // The dump is read into a saved model beside the active one. The former member is looked up
    // there, by address and port.
    ASSERT_NE(nullptr, channel()->getSavedModel());
    in_addr address{};
    // The lookup takes an in_addr, which holds network byte order, unlike the model's own address
    // fields.
    address.s_addr = htonl(ipv4("127.0.0.4"));
    EXPECT_NE(nullptr, channel()->getSavedModel()->FindDevByIPAddrAndPort(&address, 1628));
    EXPECT_EQ(kKey, keyText(*channel()->getModel()));
}

TEST_F(CfgSrvChannelTest, ADamagedDumpGivesWhatItHolds)
{
    // One good byte, then characters that are not hex, then a single digit. Loading must neither
    // fail nor invent members, and the channel still needs an active model afterwards.
    scanner = putNi({{"enable", "false"}, {"configurationDump", "\"1A zz 0\""}});
    ASSERT_NE(nullptr, scanner);
    ASSERT_NE(nullptr, channel()->getSavedModel());
    EXPECT_EQ(0, channel()->getSavedModel()->m_members.GetSize());
    EXPECT_NE(nullptr, channel()->getModel());
}

TEST_F(CfgSrvChannelTest, TheMemberTableFollowsTheDocumentsOfTheChannelsDevices)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    // The installed list decides about membership: 11 and 12 are on it, while 13 gets a document
    // and a companion but no place in the table.
    scanner = putNi({{"enable", "true"}, {"existing", R"({"installed":[11,12]})"}});
    ASSERT_NE(nullptr, scanner);
    const auto routerMeta = [](const char* address, const char* uniqueId) {
        return std::string(R"("label":"R","uniqueId":")") + uniqueId + R"(","address":{"ipAddress":")" + address +
               R"(","ipPort":1628})";
    };
    // An orphan with the first router's Neuron ID and one at its address leave the black hole.
    CLtipChannel& orphans = driver->getCfgSrvDriver().getOrphanChannel();
    // The first orphan has router 11's Neuron ID at another address, .99, and the second has its
    // address, .4, but no ID. Both have to go, so either match is enough.
    for (uint32_t address : {ipv4("127.0.0.99"), ipv4("127.0.0.4")}) {
        auto* orphan = new CLtipDev(&orphans);
        orphan->m_u32IpAddress = address;
        orphan->m_u16Port = 1628;
        // The same six bytes as the text "0C 00 00 00 00 11" in the first router's document.
        if (address != ipv4("127.0.0.4")) orphan->m_uniqueId.set(0x0C0000000011ull);
        orphans.m_members.Add(orphan);
    }
    // Taken before the devices are put, so that jobs queued while they are made count too. Two
    // installed members with an enable and a check each give the 4 expected below.
    const size_t jobsBefore = channel()->queuedJobs();
    // Routers with an address get their companions as they are made.
    lon_driver::DriverDevice* first = putDevice(11, routerMeta("127.0.0.4", "0C 00 00 00 00 11"), "");
    lon_driver::DriverDevice* local = putDevice(12, routerMeta("10.0.0.5", "0C 00 00 00 00 12"), "");
    lon_driver::DriverDevice* outside = putDevice(13, routerMeta("127.0.0.6", "0C 00 00 00 00 13"), "");
    for (lon_driver::DriverDevice* d : {first, local, outside}) {
        ASSERT_NE(nullptr, d);
        ASSERT_NE(nullptr, d->getCfgSrvDevice());
        d->getCfgSrvDevice()->update(); // the table takes what the companion read
    }

    channel()->syncDevices();
    CLtipChannel* model = channel()->getModel();
    ASSERT_EQ(2, model->m_members.GetSize()) << "device 13 is not installed";
    CLtipDev* member = model->FindDevByDeviceId(11);
    ASSERT_NE(nullptr, member);
    EXPECT_EQ(ipv4("127.0.0.4"), member->m_u32IpAddress);
    EXPECT_EQ(1628, member->m_u16Port);
    EXPECT_EQ("R", std::string(member->m_strName.c_str()));
    // The Neuron ID has six bytes, so index 5 is the last of them, the 11 of the text.
    EXPECT_EQ(0x11, member->m_uniqueId.getData()[5]);
    EXPECT_EQ(0u, member->m_bIgnoreNtp);
    CLtipDev* onServer = model->FindDevByDeviceId(12);
    ASSERT_NE(nullptr, onServer);
    EXPECT_EQ(1u, onServer->m_bIgnoreNtp) << "a router on the server's host gets no time servers";
    EXPECT_EQ(0, orphans.m_members.GetSize());
    EXPECT_EQ(jobsBefore + 4, channel()->queuedJobs())
        << "each installed member is enabled as it joins and has its configuration checked";

    // Known members take the documents' disabled flag.
    first->setAddressString("disabled", "true");
    // The changed document reaches the table in two steps: the companion reads it here, and the
    // sync then copies it to the member.
    first->getCfgSrvDevice()->update();
    channel()->syncDevices();
    // The second sync changes the known members in place. The count stays at 2 and the member
    // pointer from before is still good.
    EXPECT_EQ(2, model->m_members.GetSize());
    EXPECT_EQ(1u, member->m_bDisabled);
}

TEST_F(CfgSrvChannelTest, MemberJobsActOnTheMemberOfTheirDocumentWhileTheChannelRuns)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    CLtipChannel* model = channel()->getModel();
    // The members are put into the model by hand, with the ids 31 and 32 that the jobs below refer
    // to.
    CLtipDev* member = addMember(*model, 31, ipv4("127.0.0.31"));
    addMember(*model, 32, ipv4("127.0.0.32"));

    // Stopped: only enabling acts.
    channel()->disableDevice(31);
    channel()->deleteDevice(31);
    // The idle check after this shows that no command was left behind for a channel that does not
    // run.
    channel()->setCmdForDev(CChannelListener::eCmdStatistics, 31);
    EXPECT_EQ(0u, member->m_bDisabled);
    EXPECT_TRUE(listener()->IsIdle());
    // Set by hand because disableDevice() has no effect on a stopped channel, and enabling needs
    // something to undo.
    member->m_bDisabled = 1;
    channel()->enableDevice(31);
    EXPECT_EQ(0u, member->m_bDisabled);

    channel()->startChannel();
    // The channel already counts as running after startChannel(), without its timer having fired:
    // the disable below acts although the timer is stopped here.
    channel()->getStartChannelTimer().stop();
    EXPECT_TRUE(channel()->isListenerIdle());
    channel()->disableDevice(31);
    EXPECT_EQ(1u, member->m_bDisabled);
    EXPECT_FALSE(channel()->isListenerIdle()) << "its empty membership is on its way";
    // There is no member 99. The command must find nobody and leave the others alone.
    channel()->setCmdForDev(CChannelListener::eCmdStatistics, 99);
    EXPECT_EQ(member, channel()->getDeviceById(31));
    EXPECT_EQ(nullptr, channel()->getDeviceById(99));
    // The return value tells whether the member exists; the status is handed back through the
    // second argument.
    lon_ltip_config_server::Status status;
    member->m_status.add("normal");
    EXPECT_TRUE(channel()->getDeviceStatus(31, status));
    EXPECT_TRUE(status.contains("normal"));
    EXPECT_FALSE(channel()->getDeviceStatus(99, status));

    // A queued job waits for the listener, then runs once for its run of duplicates.
    channel()->addJob(JobHandler::eJobEnableDevice, 31);
    channel()->addJob(JobHandler::eJobEnableDevice, 31);
    EXPECT_EQ(10, channel()->getJobTimer().getMillis());
    // Fired by hand while the listener is still busy with the disable. The jobs must stay queued,
    // and the timer goes from 10 ms to 20 ms.
    channel()->onTimer(channel()->getJobTimer());
    EXPECT_EQ(1u, member->m_bDisabled) << "the listener is busy";
    EXPECT_EQ(20, channel()->getJobTimer().getMillis()) << "retried soon";
}

TEST_F(CfgSrvChannelTest, ADeletedMemberLeavesAndTheOthersAreToldWhenItWasAnnounced)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    CLtipChannel* model = channel()->getModel();
    addMember(*model, 41, ipv4("127.0.0.41"));
    CLtipDev* announced = addMember(*model, 42, ipv4("127.0.0.42"));
    // Marks member 42 as one that the others have been told about, while 41 keeps the flag it was
    // made with. This flag decides how the two deletions differ.
    announced->m_bMembershipIncluded = 1;
    // Stands for a membership packet already built, with no broadcast due. A length of 0 later
    // means that it has to be built again, and a deadline other than 0 that a broadcast is
    // planned.
    model->m_membersPacket.assign(20, 1);
    model->m_nMembersPacketLength = 20;
    model->m_u32BroadcastDeadline = 0;

    channel()->doDeleteDevice(41);
    EXPECT_EQ(1, model->m_members.GetSize());
    EXPECT_EQ(20u, model->m_nMembersPacketLength) << "never announced: the others need not hear of it";
    EXPECT_EQ(0u, model->m_u32BroadcastDeadline);
    // The others know this member, so the old packet, which still lists it, must be dropped and
    // the new membership sent out.
    channel()->doDeleteDevice(42);
    EXPECT_EQ(0, model->m_members.GetSize());
    EXPECT_EQ(0u, model->m_nMembersPacketLength);
    EXPECT_NE(0u, model->m_u32BroadcastDeadline) << "everyone gets the new membership";
    // The member is already gone, and a repeated deletion has to come back quietly.
    channel()->doDeleteDevice(42);
}

TEST_F(CfgSrvChannelTest, TestRoutersComeOneASecond)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "true"}});
    ASSERT_NE(nullptr, scanner);
    // Lines from setting up the block are dropped, so that the addresses found below come from the
    // test routers.
    router.clear();
    channel()->startTestRouters();
    ASSERT_TRUE(channel()->getTestRouterTimer().getRunning());
    // The first router comes almost at once, after 1 ms; the pause of 1000 ms applies from then
    // on.
    EXPECT_EQ(1, channel()->getTestRouterTimer().getMillis());
    channel()->onTimer(channel()->getTestRouterTimer());
    channel()->onTimer(channel()->getTestRouterTimer());
    drain();
    EXPECT_EQ(1000, channel()->getTestRouterTimer().getMillis());
    const std::string text = hostText();
    EXPECT_NE(std::string::npos, text.find("\"label\":\"Test Router\""));
    EXPECT_NE(std::string::npos, text.find("\"ipAddress\":\"10.0.0.1\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"ipAddress\":\"10.0.0.2\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"uniqueId\":\"00 00 00 00 42 00\"")) << text;
}

TEST_F(CfgSrvChannelTest, TheModeSettingSwitchesTheChannelsModeFlags)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    // The extended mode is the state in which both flags are 0, so the first row of the table is a
    // real change.
    scanner = putNi({{"enable", "false"}, {"mode", "\"extendedNat\""}});
    ASSERT_NE(nullptr, scanner);
    CLtipChannel* model = channel()->getModel();
    struct Case {
        const char* mode;
        uint32_t compatible, standard;
        bool changed;
    };
    // The rows build on one another. A repeated mode is no change, an unknown one leaves the flags
    // of the mode before it, here "compatible", and "extendedNat" clears both.
    const Case cases[] = {{"\"standard\"", 0, 1, true},   {"\"standard\"", 0, 1, false},
                          {"\"compatible\"", 1, 0, true}, {"\"other\"", 1, 0, false},
                          {"\"extendedNat\"", 0, 0, true}};
    for (const Case& c : cases) {
        // A timer still running from the row before would make an unchanged mode look like a
        // change.
        channel()->getStartChannelTimer().stop();
        // The driver takes the setting as it arrives; a new mode restarts the channel.
        putSetting("mode", c.mode);
        EXPECT_EQ(c.changed, channel()->getStartChannelTimer().getRunning()) << c.mode;
        EXPECT_FALSE(channel()->checkConfigServerMode()) << c.mode << ": taken already";
        EXPECT_EQ(c.compatible, model->m_bCompatibleMode) << c.mode;
        EXPECT_EQ(c.standard, model->m_bStandardMode) << c.mode;
    }
}

TEST_F(CfgSrvChannelTest, WithoutNatSupportALaterMemberOfASharedAddressIsIncompatibleUntilTheExtendedMode)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    // Router 23 is left off the installed list on purpose, so it shares the address without
    // counting as a member.
    scanner = putNi({{"enable", "false"},
                     {"mode", "\"extendedNat\""},
                     {"existing", R"({"installed":[21,22,24],"autoinstall":[]})"}});
    ASSERT_NE(nullptr, scanner);
    struct Router {
        int id;
        const char* address;
        int port;
        bool incompatible; // in "standard" mode
    };
    const Router routers[] = {{21, "127.0.0.4", 1628, false},
                              {22, "127.0.0.4", 1629, true},
                              {23, "127.0.0.4", 1630, false}, // not installed
                              {24, "127.0.0.6", 1628, false}};
    std::map<int, lon_driver::DriverDevice*> devices;
    for (const Router& r : routers) {
        lon_driver::DriverDevice* d = putDevice(r.id,
                                                std::string(R"("label":"R","address":{"ipAddress":")") + r.address +
                                                    R"(","ipPort":)" + std::to_string(r.port) + "}",
                                                "");
        ASSERT_NE(nullptr, d);
        ASSERT_NE(nullptr, d->getCfgSrvDevice()) << "a router with an address gets its companion";
        devices[r.id] = d;
    }
    // Reads a status flag from the device's document, which is what the host sees, in contrast to
    // the companion's own isDisabled().
    const auto flag = [](lon_driver::DriverDevice* d, const char* name) {
        return util::SchemaUtil::isStatus(d->getMeta()->getStatus(), name, true);
    };

    putSetting("mode", "\"standard\"");
    for (const Router& r : routers) {
        lon_driver::DriverDevice* d = devices[r.id];
        EXPECT_EQ(r.incompatible, d->getCfgSrvDevice()->isDisabled()) << r.id;
        EXPECT_EQ(r.incompatible, flag(d, "incompatible")) << r.id;
        EXPECT_EQ(r.incompatible, flag(d, "requiresExtendedMode")) << r.id;
    }
    // Going from one mode without NAT support to another must not free router 22, since the shared
    // address is still there.
    putSetting("mode", "\"compatible\"");
    EXPECT_TRUE(devices[22]->getCfgSrvDevice()->isDisabled()) << "still two members at one address";
    EXPECT_FALSE(devices[21]->getCfgSrvDevice()->isDisabled()) << "the first of the address stays";

    // Stopped so that the running timer checked at the end can be put down to the change to the
    // extended mode.
    channel()->getStartChannelTimer().stop();
    putSetting("mode", "\"extendedNat\"");
    EXPECT_FALSE(devices[22]->getCfgSrvDevice()->isDisabled());
    EXPECT_FALSE(flag(devices[22], "incompatible"));
    EXPECT_FALSE(flag(devices[22], "requiresExtendedMode"));
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning()) << "the enabled member is served again";
}

TEST_F(CfgSrvChannelTest, ARouterKnownByItsHostNameHasTheHostDeleteItsNumericDoubles)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    struct Router {
        int id;
        const char* address;
        const char* host; // the address of its host document
        bool deleted;
    };
    // Router 11 will ask with a real name. Those at its address known by a dotted number, 12 and
    // 13, are its doubles, and 13 shows that the number need not match the address. A different
    // name or a missing host protects 14 and 15, and 16 and 17 live elsewhere.
    const Router routers[] = {
        {11, "127.0.0.4", "router-a.example", false}, // the one that asks
        {12, "127.0.0.4", "127.0.0.4", true},
        {13, "127.0.0.4", "10.1.1.1", true},          // any dotted host text names the address
        {14, "127.0.0.4", "router-b.example", false}, // a name of its own
        {15, "127.0.0.4", "", false},                 // no host: nothing to compare
        {16, "127.0.0.6", "127.0.0.6", false},        // another address, known by numbers only
        {17, "127.0.0.6", "127.0.0.6", false},
    };
    std::map<int, CfgSrvDriverDevice*> companions;
    // All companions are made before any host document is handed out, so router 11 later meets the
    // complete set.
    for (const Router& r : routers) {
        lon_driver::DriverDevice* d =
            putDevice(r.id, std::string(R"("label":"R","address":{"ipAddress":")") + r.address + R"(","ipPort":1628})",
                      "");
        ASSERT_NE(nullptr, d);
        ASSERT_NE(nullptr, d->getCfgSrvDevice());
        companions[r.id] = d->getCfgSrvDevice();
    }
    // The host documents differ in their address text alone. The caller owns the result, and it
    // lives until the end of the updateHost() call that it is passed to.
    const auto hostDoc = [](const std::string& address) {
        return std::unique_ptr<schema::Host>(
            document<schema::Host>(docText("/~/type/host", 40, "\"address\":\"" + address + "\"")));
    };
    // Router 11 is left out because its name must come last, with the check switched on, and 15
    // because it has no host.
    for (const Router& r : routers)
        if (r.id != 11 && *r.host != '\0') companions[r.id]->updateHost(*hostDoc(r.host));
    // The lines the host receives asking for a deletion, in order.
    const auto deletions = [this] {
        std::vector<std::string> lines;
        for (const std::string& line : router.lines())
            if (line.find("/state/deleteDevice") != std::string::npos) lines.push_back(line);
        return lines;
    };
    EXPECT_TRUE(deletions().empty()) << "without the check nothing goes";

    router.clear();
    // The check is good for one host update: the flag is expected to be down again after the next
    // call.
    companions[11]->setDoubleCheck(true);
    companions[11]->updateHost(*hostDoc("router-a.example"));
    // The driver's own command: the argument names the document to go.
    const std::string uri = "POST /~/cmd/" + std::to_string(driver->getId()) + "/state/deleteDevice ";
    std::vector<std::string> expected;
    // Built in the order of the table, so the comparison also fixes the order in which the
    // deletions are asked for.
    for (const Router& r : routers)
        if (r.deleted) expected.push_back(R"({"deviceId":")" + std::to_string(r.id) + "\"}");
    std::vector<std::string> asked;
    for (const std::string& line : deletions()) {
        EXPECT_EQ(0u, line.find(uri)) << line;
        EXPECT_NE(std::string::npos, line.find(R"("processingState":"request")")) << line;
        EXPECT_EQ(std::string::npos, line.find(R"("lastUpdate":"")")) << "stamped: " << line;
        // Cuts out the argument object: "arg": with its quotes and colon is 6 characters, and the
        // 7 also drops the closing brace of the body. This holds while the argument is the last
        // member of the body. A line without one is kept whole, so that a failure shows it.
        const size_t arg = line.find(R"("arg":)");
        asked.push_back(arg == std::string::npos ? line : line.substr(arg + 6, line.size() - arg - 7));
    }
    EXPECT_EQ(expected, asked);
    EXPECT_FALSE(companions[11]->getDoubleCheck());
    for (const Router& r : routers) EXPECT_NE(nullptr, driver->getDevice(r.id)) << "the host deletes, not the driver";

    // Numeric names alone: nobody replaces anybody.
    router.clear();
    // Routers 16 and 17 share an address and are both known by its number. Neither has the better
    // name, so even with the check on, none may go.
    companions[16]->setDoubleCheck(true);
    companions[16]->updateHost(*hostDoc("127.0.0.6"));
    EXPECT_TRUE(deletions().empty());
}

TEST_F(CfgSrvChannelTest, AScanStartsOverTheBlocksRangeAndACancelStopsIt)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"enable", "true"},
                     {"startAddress", "\"10.0.0.1\""},
                     {"endAddress", "\"10.0.0.9\""},
                     {"startPort", "1620"},
                     {"endPort", "1639"}});
    ASSERT_NE(nullptr, scanner);
    router.clear();
    channel()->startScan(std::string());
    EXPECT_TRUE(channel()->isScanRunning());
    EXPECT_EQ(1u, listener()->m_bCmdQueueClosed.load());
    std::vector<std::map<std::string, std::string>> events;
    // The events are the driver task's, not the host's.
    for (auto& message : router.take()) EXPECT_EQ(nullptr, dynamic_cast<EventMessage*>(message.get()));
    // The queue is emptied by hand rather than drained, because the driver would act on the events
    // and the test would no longer see them. The popped message belongs to the caller, hence the
    // unique_ptr.
    while (driver->getMessageQueue()->getSize() > 0) {
        std::unique_ptr<base::Message> message(driver->getMessageQueue()->pop());
        if (auto* event = dynamic_cast<EventMessage*>(message.get())) events.push_back(event->m_values);
    }
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"Address", "10.0.0.5"}, {"Progress", "ignore"}}), events[0])
        << "the server's own address is in the range";
    // No process runs in the test, so the end of the scan follows the server's own address
    // directly.
    EXPECT_EQ("Done", events[1].at("Address"));

    // Cancelling takes effect in two steps. The scan counts as stopped at once, but the listener
    // takes member commands again when the stop timer fires a second later.
    channel()->cancelScan(std::string());
    EXPECT_FALSE(channel()->isScanRunning());
    ASSERT_TRUE(channel()->getScanStopTimer().getRunning());
    EXPECT_EQ(1000, channel()->getScanStopTimer().getMillis());
    channel()->onTimer(channel()->getScanStopTimer());
    EXPECT_EQ(0u, listener()->m_bCmdQueueClosed.load());
}

TEST_F(CfgSrvChannelTest, ALoadedModelReplacesTheActiveOneWithTheSettingsKeyAndANewListener)
{
    ASSERT_NE(0, putKeyedNi());
    auto loaded = std::make_unique<CLtipChannel>();
    addMember(*loaded, 51, ipv4("127.0.0.51"));
    // The address is noted before the pointer is moved away, to tell the new model from the old
    // one.
    CLtipChannel* fresh = loaded.get();
    // A null model is refused and leaves the active one in place.
    EXPECT_FALSE(channel()->replaceModel(nullptr));
    ASSERT_TRUE(channel()->replaceModel(std::move(loaded)));
    EXPECT_EQ(fresh, channel()->getModel());
    // A listener of its own (the old one went with the old model; its address may be reused).
    ASSERT_NE(nullptr, listener());
    // The listener has to work for the new model. One that still pointed to the old model would
    // use it after it is gone.
    EXPECT_EQ(fresh, listener()->Channel());
    EXPECT_TRUE(listener()->IsRunning()) << "the port is free again for the new listener";
    // The replacement was never given a key here, so the right one can have come from the block
    // alone.
    EXPECT_EQ(kKey, keyText(*fresh)) << "the key comes from the setting, not from the dump";
    EXPECT_NE(nullptr, channel()->getDeviceById(51));
}

TEST_F(CfgSrvChannelTest, LoadConfigPutsTheSavedMembersInPlaceOfTheActiveModel)
{
    // The block gets a dump datapoint because saving writes to it and loading reads from it.
    const uint16_t port = putKeyedNi({{"configurationDump", "\"\""}});
    ASSERT_NE(0, port);
    addMember(*channel()->getModel(), 51, ipv4("127.0.0.51"));
    EXPECT_NE(std::string::npos, serviceAnswer("saveConfig").find(R"("processingState":"done")"));
    ASSERT_FALSE(scanner->getConfigurationDump().empty());
    // Added after the save, so it is in the active model but not in the dump. It tells a true
    // replacement from a merge of the two.
    addMember(*channel()->getModel(), 52, ipv4("127.0.0.52"));
    // Kept for the comparison of addresses below, since the old model goes when the loaded one
    // takes over.
    const CLtipChannel* active = channel()->getModel();

    const std::string answer = serviceAnswer("loadConfig");
    EXPECT_NE(std::string::npos, answer.find(R"("processingState":"done")")) << answer;
    EXPECT_EQ(std::string::npos, answer.find(R"("error")")) << answer;
    EXPECT_NE(active, channel()->getModel()) << "the listen thread's model is not loaded over";
    // The archive keeps members by address; the document ids come from the driver again.
    const auto holds = [this](const char* dotted) {
        // Looks a member up by address and port, in network byte order. Searching by document id
        // would not do here, as the ids are not part of the archive.
        in_addr address{};
        address.s_addr = htonl(ipv4(dotted));
        return channel()->getModel()->FindDevByIPAddrAndPort(&address, 1628) != nullptr;
    };
    EXPECT_TRUE(holds("127.0.0.51")) << "the saved member is back";
    EXPECT_FALSE(holds("127.0.0.52")) << "what came after the save is gone";
    EXPECT_EQ(kKey, keyText(*channel()->getModel())) << "the key comes from the setting";
    // The old listener let go of the port before the new one bound it.
    ASSERT_NE(nullptr, listener());
    EXPECT_TRUE(listener()->IsRunning());
    // The same port as before shows that the new listener took over the configured one and did not
    // move to another.
    EXPECT_EQ(port, listener()->m_u16Port);
}

TEST_F(CfgSrvChannelTest, AnInvalidRangeOrACancelEndsTheScanWithItsStatus)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    // The progress datapoint is needed because the end of a scan is reported to the host through
    // it.
    scanner = putNi({{"enable", "true"}, {"progress", "{}"}});
    ASSERT_NE(nullptr, scanner);
    router.clear();
    // The range runs backwards, from .20 to .10, so it has to end in an error before anything is
    // started.
    channel()->scanNetwork("127.0.0.20", "127.0.0.10", 1620, 1639);
    drain();
    EXPECT_NE(std::string::npos, hostText().find("\"status\":\"error\"")) << "the first address above the last";
    EXPECT_FALSE(channel()->isScanRunning());
    // A text that is no address ends in the same way as a range in the wrong order.
    channel()->scanNetwork("no address", "127.0.0.10", 1620, 1639);
    drain();
    EXPECT_NE(std::string::npos, hostText().find("\"status\":\"error\""));

    channel()->scanNetwork("127.0.0.10", "127.0.0.12", 1620, 1639);
    EXPECT_TRUE(channel()->isScanRunning());
    EXPECT_EQ(1u, listener()->m_bCmdQueueClosed.load()) << "no member commands while scanning";
    EXPECT_TRUE(channel()->getProgressTimer().getRunning()) << "the progress is estimated every 5 s";
    EXPECT_EQ(5000, channel()->getProgressTimer().getMillis());
    // Drops the lines of the running scan, so the status found next belongs to the cancel.
    router.clear();
    // An all-zero range is the request to cancel and not an invalid range: the status is
    // "canceled" and not "error".
    channel()->scanNetwork("0.0.0.0", "0.0.0.0", 0, 0);
    drain();
    EXPECT_NE(std::string::npos, hostText().find("\"status\":\"canceled\""));
    EXPECT_FALSE(channel()->isScanRunning());
    // The queue is open again without the test firing the scan's stop timer, unlike after
    // cancelScan().
    EXPECT_EQ(0u, listener()->m_bCmdQueueClosed.load());
    EXPECT_FALSE(channel()->getProgressTimer().getRunning());
}

TEST_F(CfgSrvChannelTest, ANewRoutersDocumentShowsWhetherItMayJoin)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    struct Case {
        const char* autoMember;
        uint32_t csAddress;
        uint32_t csPort;
        const char* disabled; // null: no document
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"\"none\"", 0, 0, "true", {"disable"}},
        {"\"none\"", ipv4("10.0.0.5"), 1629, "true", {"disable"}},
        {"\"extended\"", 0, 0, "false", {"unregistered"}},
        {"\"extended\"", ipv4("10.0.0.5"), 1629, "false", {"unregistered"}},
        {"\"extended\"", ipv4("10.0.0.6"), 1629, nullptr, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The block is put again for each row because the autoMember setting changes.
        scanner = putNi({{"enable", "true"}, {"cfgSrvPort", "1629"}, {"autoMember", c.autoMember}});
        ASSERT_NE(nullptr, scanner);
        UpdateMsg message;
        message.m_nKind = UpdateMsg::eNewRouter;
        message.m_strName = "R" + std::to_string(n);
        message.m_u32IpAddress = ipv4("127.0.0.4") + static_cast<uint32_t>(n++);
        message.m_u16Port = 1628;
        // Each row has its own ID and address, so a router is not taken for one from an earlier
        // row.
        message.m_uniqueId.set(static_cast<uint64_t>(0x0C0000000001ull) + static_cast<uint64_t>(n));
        message.m_u32CsAddress = c.csAddress;
        message.m_u32CsPort = c.csPort;
        // Clears the lines from putting the block, since the search below accepts any line that
        // carries the type's path.
        router.clear();
        channel()->createNewRouter(message);
        drain();
        std::string created;
        for (const std::string& line : router.lines())
            if (line.find("/~/type/dev/configServer") != std::string::npos) created = line;
        if (c.disabled == nullptr) {
            EXPECT_TRUE(created.empty()) << "the scanner creates no router of another server: " << created;
            continue;
        }
        ASSERT_FALSE(created.empty()) << message.m_strName;
        const std::string address = "127.0.0." + std::to_string(3 + n);
        EXPECT_NE(std::string::npos, created.find("\"ipAddress\":\"" + address + "\"")) << created;
        // No name is known for the router yet, so its dotted address serves as host name.
        EXPECT_NE(std::string::npos, created.find("\"hostName\":\"" + address + "\"")) << created;
        EXPECT_NE(std::string::npos, created.find("\"ipPort\":1628")) << created;
        EXPECT_NE(std::string::npos, created.find(std::string("\"disabled\":\"") + c.disabled + "\"")) << created;
        for (const std::string& status : c.statuses)
            EXPECT_NE(std::string::npos, created.find("\"" + status + "\":true")) << created;
        // The server's address is written into the document when the router named one, and left
        // out when it is 0.
        EXPECT_EQ(c.csAddress != 0, created.find("\"configServerIP\"") != std::string::npos) << created;
        EXPECT_NE(std::string::npos, created.find("\"label\":\"" + message.m_strName + "\"")) << created;
    }
}

} // namespace
} // namespace testing
} // namespace kest
