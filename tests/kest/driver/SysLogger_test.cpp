// Entries for the host's system log: the POST and the console echo.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/RestClient.h"
#include "kest/driver/SysLogger.h"


using namespace kest;
using namespace kest::testing;
using driver::SysLogger;

namespace {

class SysLoggerTest : public DriverFixture {
protected:
    // Logs one entry at the process level given; returns stdout and stderr.
    std::pair<std::string, std::string> log(base::Logger::Level processLevel, SysLogger::LogLevel level,
                                            SysLogger::AllowRepeatMessage repeat = SysLogger::ARM_Allow)
    {
        // The level is static and shared by the whole process, so it is put back below; otherwise
        // later tests would run with the level of this one.
        const base::Logger::Level saved = base::Logger::_logLevel;
        base::Logger::_logLevel = processLevel;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        driver->getSysLogger().log("mod", level, "hi", repeat);
        // Fetching the text also ends the capture, so both streams must be fetched before the next
        // call can capture again.
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        base::Logger::_logLevel = saved;
        return {out, err};
    }
};

TEST_F(SysLoggerTest, EntryGoesAsPostAndToTheConsole)
{
    auto [out, err] = log(base::Logger::INFO, SysLogger::info);
    // "[2024-05-06T07:08:09.123Z - info] hi"
    ASSERT_EQ(37u, out.size()) << out;
    // The time changes from run to run, so fixed positions are checked: bracket at 0, date at 1 to
    // 10, T at 11, time at 12 to 19, dot at 20, three digits, Z at 24. With the newline that makes
    // 37 characters.
    EXPECT_EQ('[', out[0]);
    EXPECT_EQ('T', out[11]);
    EXPECT_EQ('.', out[20]);
    EXPECT_EQ("Z - info] hi\n", out.substr(24)) << out;
    EXPECT_EQ("", err);
    auto messages = router.take();
    ASSERT_EQ(1u, messages.size());
    auto* post = static_cast<rest::RestRequest*>(messages[0].get());
    EXPECT_EQ(rest::POST, post->getMethod());
    EXPECT_EQ("/~/syslog", post->getUri().toString());
    // The id is what makes the entry a pending request, counted at the end of this test.
    EXPECT_TRUE(post->hasMsgId());
    const json::Value& body = post->getBody();
    EXPECT_EQ("mod", body["module"].asString());
    EXPECT_EQ("info", body["level"].asString());
    EXPECT_EQ("hi", body["message"].asString());
    EXPECT_EQ(false, body["noRepeat"].asBool());
    EXPECT_NE(std::string::npos, out.find(body["eventTime"].asString())) << "the same time in both";
    // The expected names are not in alphabetical order, so this checks the order of the members as
    // well as their presence.
    EXPECT_EQ((std::vector<std::string>{"module", "eventTime", "level", "message", "noRepeat"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& member : body.getPropertyMap()) keys.push_back(member.first);
                  return keys;
              }());
    // Nobody answers a log entry: the pending entry only ages out.
    EXPECT_EQ(1u, driver->getPendingRequests().size());
}

TEST_F(SysLoggerTest, LevelsDecideConsoleStreamAndWhetherAnythingHappens)
{
    // toStdout names the stream on which the echo would appear; anything says whether the entry
    // passes the process level at all.
    struct Case {
        base::Logger::Level process;
        SysLogger::LogLevel level;
        bool toStdout;
        bool anything;
    };
    // Debug and info belong to stdout, warning and above to stderr. An entry below the process
    // level does nothing: info at WARN gives neither echo nor POST.
    const Case cases[] = {
        {base::Logger::DEBUG, SysLogger::debug, true, true},   {base::Logger::INFO, SysLogger::debug, true, false},
        {base::Logger::WARN, SysLogger::info, true, false},    {base::Logger::WARN, SysLogger::warning, false, true},
        {base::Logger::ERROR, SysLogger::warning, false, false}, {base::Logger::ERROR, SysLogger::error, false, true},
        {base::Logger::ERROR, SysLogger::critical, false, true}, {base::Logger::ERROR, SysLogger::fatal, false, true},
    };
    for (const Case& c : cases) {
        auto [out, err] = log(c.process, c.level);
        const std::string& echoed = c.toStdout ? out : err;
        const std::string& other = c.toStdout ? err : out;
        EXPECT_EQ(c.anything, echoed.find("] hi\n") != std::string::npos) << SysLogger::toString(c.level);
        // The stream not meant for the level must stay empty in every case, whether or not the
        // entry passes.
        EXPECT_EQ("", other) << SysLogger::toString(c.level);
        // The level holds back the POST as well as the echo. Taking the messages also empties the
        // router for the next case.
        EXPECT_EQ(c.anything ? 1u : 0u, router.take().size()) << SysLogger::toString(c.level);
    }
}

TEST_F(SysLoggerTest, RepeatPolicyTravelsAsNoRepeat)
{
    struct Case {
        SysLogger::AllowRepeatMessage repeat;
        const char* json;
    };
    // Two policies become JSON booleans and the third a text. stringify() gives JSON, so the
    // expected "clear" keeps its quotes.
    for (const Case& c : {Case{SysLogger::ARM_Allow, "false"}, Case{SysLogger::ARM_NoRepeat, "true"},
                          Case{SysLogger::ARM_Clear, "\"clear\""}}) {
        log(base::Logger::INFO, SysLogger::error, c.repeat);
        auto messages = router.take();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(c.json, static_cast<rest::RestRequest*>(messages[0].get())->getBody()["noRepeat"].stringify(0));
    }
    // A value outside the enum still sends the entry, but leaves the member out instead of
    // choosing a policy.
    log(base::Logger::INFO, SysLogger::error, static_cast<SysLogger::AllowRepeatMessage>(9));
    auto messages = router.take();
    ASSERT_EQ(1u, messages.size());
    EXPECT_FALSE(static_cast<rest::RestRequest*>(messages[0].get())->getBody().hasProperty("noRepeat"));
}

TEST(SysLoggerLevels, TextsBothWays)
{
    const char* const texts[] = {"debug", "info", "warning", "error", "critical", "fatal"};
    for (int i = 0; i < 6; ++i) {
        // The position in the list is the numeric value of the level, so the order of the texts
        // must match the enum.
        EXPECT_EQ(i, SysLogger::toLogLevel(texts[i]));
        EXPECT_EQ(texts[i], SysLogger::toString(static_cast<SysLogger::LogLevel>(i)));
    }
    // The match is case-sensitive, and a text that isn't known gives info rather than an error.
    EXPECT_EQ(SysLogger::info, SysLogger::toLogLevel("Warning"));
    EXPECT_EQ(SysLogger::info, SysLogger::toLogLevel(""));
    // Six is one past fatal, the last level.
    EXPECT_EQ("???", SysLogger::toString(static_cast<SysLogger::LogLevel>(6)));
}

TEST(SysLoggerWithoutDriver, EchoesOnly)
{
    // With a null driver there is nothing to send the POST through, but the console echo must
    // still work.
    SysLogger logger(nullptr);
    ::testing::internal::CaptureStderr();
    logger.log("m", SysLogger::error, "alone");
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("] alone\n"));
}

} // namespace
