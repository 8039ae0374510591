/*
 * Drives the logger through its static interface and compares what reaches a capturing sink. The
 * fixture installs that sink before a test and puts the logger's static settings back afterwards,
 * because they are shared by the tests in this process. Messages pass the level filter, get a
 * prefix and an optional thread part, and arrive stamped; bodies() strips the stamps before the
 * comparison.
 */
#include "kest/base/Logger.h"

#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kest/LogCapture.h"
#include "kest/base/LoggerTestText.h"

using kest::base::Logger;
using kest::testing::bodies;
using kest::testing::LogCapture;

namespace {

class LoggerTest : public testing::Test {
protected:
    void SetUp() override { capture = std::make_unique<LogCapture>(Logger::INFO); }
    void TearDown() override
    {
        // The sink goes first, then the settings. _flush is assigned directly because
        // setFlush(false) would write an announcement if a test had left flushing on.
        capture.reset();
        Logger::_logLevel = Logger::INFO;
        Logger::_showThreads = false;
        Logger::_flush = false;
    }
    std::string output() { return capture->text(); }
    std::unique_ptr<LogCapture> capture;
};

} // namespace

TEST_F(LoggerTest, EveryLevelHasItsPrefix)
{
    Logger::_logLevel = Logger::TRACE2;
    Logger::error("e %d\n", 0);
    Logger::warning("w %d\n", 1);
    Logger::info("i %d\n", 2);
    Logger::debug("d %d\n", 3);
    Logger::trace("t %d\n", 4);
    Logger::log(Logger::TRACE1, "t1 %d\n", 5);
    Logger::log(Logger::TRACE2, "t2 %s\n", "x");
    // Level 7 lies above TRACE2, the current threshold, so this line is filtered out.
    Logger::log(static_cast<Logger::Level>(7), "dropped\n");
    // With the threshold raised to 7 the same level passes, but it has no prefix of its own. The
    // negative level passes as well and is bare too.
    Logger::_logLevel = static_cast<Logger::Level>(7);
    Logger::log(static_cast<Logger::Level>(7), "seven\n");
    Logger::log(static_cast<Logger::Level>(-1), "negative\n");
    const std::vector<std::string> expected = {
        "ERROR - e 0\n", "WARN  - w 1\n",   "INFO  - i 2\n", "DEBUG - d 3\n",   "TRACE - t 4\n",
        "TRACE1- t1 5\n", "TRACE2- t2 x\n", "seven\n",       "negative\n",
    };
    EXPECT_EQ(expected, bodies(output()));
}

TEST_F(LoggerTest, LinesAboveTheLevelAreDropped)
{
    // `level` is the threshold and `line` the level of the message. A message is written when its
    // level does not exceed the threshold: TRACE2 under TRACE1 is dropped, while -3 under ERROR
    // gets through.
    struct Case {
        Logger::Level level;
        Logger::Level line;
        bool written;
    } cases[] = {
        {Logger::INFO, Logger::DEBUG, false},    {Logger::INFO, Logger::INFO, true},
        {Logger::INFO, Logger::ERROR, true},     {Logger::TRACE2, Logger::TRACE2, true},
        {Logger::TRACE1, Logger::TRACE2, false}, {Logger::ERROR, Logger::WARN, false},
        {Logger::ERROR, static_cast<Logger::Level>(-3), true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Logger::_logLevel = c.level;
        // Both numbers go into the text, so a surplus or absent line in the final comparison
        // points to its row.
        Logger::log(c.line, "line %d/%d\n", static_cast<int>(c.level), static_cast<int>(c.line));
        if (c.written)
            expected.push_back(Logger::prefix(c.line) + std::string("line ") + std::to_string(c.level) + "/" +
                               std::to_string(c.line) + "\n");
    }
    // The named shortcuts obey the same threshold as log().
    Logger::_logLevel = Logger::INFO;
    Logger::debug("hidden\n");
    Logger::info("shown\n");
    expected.push_back("INFO  - shown\n");
    EXPECT_EQ(expected, bodies(output()));
}

TEST_F(LoggerTest, LevelTexts)
{
    // Names match exactly and in lower case. Anything else in the table, including "Error", "info
    // " with its blank, the empty text and null, selects DEBUG.
    struct Case {
        const char* text;
        Logger::Level level;
    } cases[] = {
        {"error", Logger::ERROR},  {"warn", Logger::WARN},     {"info", Logger::INFO},
        {"trace", Logger::TRACE},  {"trace1", Logger::TRACE1}, {"trace2", Logger::TRACE2},
        {"debug", Logger::DEBUG},  {"DEBUG", Logger::DEBUG},   {"Error", Logger::DEBUG},
        {"", Logger::DEBUG},       {nullptr, Logger::DEBUG},   {"info ", Logger::DEBUG},
        {"trace3", Logger::DEBUG},
    };
    for (const Case& c : cases) {
        // Starting from ERROR shows that an unknown name really sets DEBUG and does not just leave
        // the level alone.
        Logger::_logLevel = Logger::ERROR;
        Logger::setLogLevel(c.text);
        EXPECT_EQ(c.level, Logger::_logLevel) << (c.text ? c.text : "(null)");
    }
    // An unknown name is not reported in the log either.
    EXPECT_EQ("", output());
}

TEST_F(LoggerTest, FlushAnnouncesOnlyChanges)
{
    // The announcements appear although the threshold is ERROR, so they bypass the level filter.
    // Of the five calls below, the second and the fourth change the state, which gives two lines.
    Logger::_logLevel = Logger::ERROR;
    Logger::setFlush(false);
    Logger::setFlush(true);
    Logger::setFlush(true);
    EXPECT_TRUE(Logger::getFlush());
    Logger::setFlush(false);
    Logger::setFlush(false);
    EXPECT_FALSE(Logger::getFlush());
    EXPECT_EQ("flushing messages enabled\nflushing messages disabled\n", output());
}

TEST_F(LoggerTest, ThreadPartShowsKernelIds)
{
    Logger::setShowThreads(true);
    Logger::info("main\n");
    std::thread other([] { Logger::info("other\n"); });
    // Joined before the thread part is switched off, so the other thread's line still carries its
    // id and comes second.
    other.join();
    Logger::setShowThreads(false);
    Logger::info("plain\n");
    const std::vector<std::string> lines = bodies(output());
    // Fatal on a mismatch, because the lines are indexed below.
    ASSERT_EQ(3u, lines.size());
    std::vector<std::string> ids;
    for (size_t i = 0; i < 2; ++i) {
        const std::string& line = lines[i];
        ASSERT_EQ(0u, line.find("INFO  - {")) << line;
        const size_t close = line.find("} ");
        ASSERT_NE(std::string::npos, close) << line;
        // "INFO  - {" is nine characters long. In "INFO  - {123} main" the brace closes at 12, so
        // the id has 12 - 9 = 3 digits and the message starts at 14.
        const std::string id = line.substr(9, close - 9);
        ASSERT_FALSE(id.empty());
        for (char c : id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << line;
        EXPECT_EQ(i == 0 ? "main\n" : "other\n", line.substr(close + 2));
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ("INFO  - plain\n", lines[2]);
}

TEST_F(LoggerTest, LongMessageIsWrittenWhole)
{
    const std::string big(5000, 'x');
    // The closing bar comes after the 5000 characters, so a message cut short would lose it.
    Logger::info("[Big] %s|\n", big.c_str());
    EXPECT_EQ(std::vector<std::string>{"INFO  - [Big] " + big + "|\n"}, bodies(output()));
}

TEST_F(LoggerTest, SinksNestAndNoLineIsLost)
{
    Logger::info("outer 1\n");
    {
        // Takes over from the fixture's sink until the block ends; then "outer 2" must reach the
        // fixture's sink again.
        LogCapture inner(Logger::INFO);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < 100; ++i) Logger::info("w%d %d\n", t, i);
            });
        // Joined before the text is read, so the 4 * 100 lines are complete, and before the
        // assertion below, which may leave the function.
        for (std::thread& w : writers) w.join();
        const std::vector<std::string> lines = bodies(inner.text());
        ASSERT_EQ(400u, lines.size());
        // Two lines mixed into one another would break a stamp or a prefix and fail here, even if
        // the count were right.
        for (const std::string& line : lines) EXPECT_EQ(0u, line.find("INFO  - w")) << line;
    }
    Logger::info("outer 2\n");
    EXPECT_EQ((std::vector<std::string>{"INFO  - outer 1\n", "INFO  - outer 2\n"}), bodies(output()));
}
