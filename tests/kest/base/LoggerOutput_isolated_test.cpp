// The logger's own output, standard output, and the time zone of its stamps: both are
// shared by the whole process.
#include "kest/base/Logger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kest/LogCapture.h"
#include "kest/ProcessGuards.h"
#include "kest/StdoutCapture.h"
#include "kest/base/LoggerTestText.h"

using kest::base::Logger;
using kest::testing::bodies;
using kest::testing::LogCapture;
using kest::testing::StdoutCapture;
using kest::testing::ZoneGuard;


TEST(LoggerOutput, LinesGoToStandardOutputUnlessASinkIsSet)
{
    // Taken before the first message, so it collects what the logger writes while no sink is set.
    StdoutCapture out;
    ASSERT_TRUE(out.ok());
    Logger::info("first %d\n", 1);
    std::string captured;
    {
        LogCapture capture(Logger::INFO);
        Logger::info("to the sink\n");
        captured = capture.text();
    }
    // Turning flushing on or off writes a line without a stamp, so bodies() returns "<bad stamp>"
    // on both sides of "second".
    Logger::setFlush(true);
    Logger::warning("second\n");
    Logger::setFlush(false);
    EXPECT_EQ((std::vector<std::string>{"INFO  - to the sink\n"}), bodies(captured));
    EXPECT_EQ((std::vector<std::string>{"INFO  - first 1\n", "<bad stamp>", "WARN  - second\n", "<bad stamp>"}),
              bodies(out.text()));
}

TEST(LoggerOutput, FlushAnnouncementsAreLinesOfTheirOwn)
{
    StdoutCapture out;
    ASSERT_TRUE(out.ok());
    Logger::setFlush(true);
    Logger::setFlush(false);
    EXPECT_EQ("flushing messages enabled\nflushing messages disabled\n", out.text());
}

TEST(LoggerOutput, TimeIsLocalWithOffset)
{
    LogCapture capture(Logger::INFO);
    {
        // POSIX zone strings count westward, so "XXX-5:30" lies 5:30 east of UTC and prints as
        // +05:30.
        ZoneGuard zone("XXX-5:30");
        // The "%d" travels as an argument and must come out as it is; a second formatting pass
        // would try to expand it.
        Logger::info("%s\n", "zoned %d");
    }
    std::vector<std::string> stamps;
    EXPECT_EQ(std::vector<std::string>{"INFO  - zoned %d\n"}, bodies(capture.text(), &stamps));
    // Date, time and milliseconds take 23 characters, so the offset starts at index 23.
    EXPECT_EQ("+05:30", stamps.at(0).substr(23));
}
