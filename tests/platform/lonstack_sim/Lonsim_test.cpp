// The lonsim tool on the example description: its service pins reach the
// JSON-lines log, and ended by its pid it exits 0 with the log complete.
#include "kest/TempDir.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "platform/lonstack/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using lonstack_test::spawn;
using lonstack_test::waitExit;

// A file that cannot be opened gives an empty list, so polling before the log exists is harmless.
// A last line without its newline is returned too, so a caller may get half a record.
std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class LonsimTest : public ::testing::TestWithParam<int> {
protected:
    kest::testing::TempDir _temp{"lonsim_tool"};
    // Initialised from _temp, so it has to stay declared after it.
    const std::string _folder = _temp.path();
};

TEST_P(LonsimTest, exampleRunsItsServicePinsIntoTheLogAndEndsCleanly)
{
    const std::string log = _folder + "/calls.jsonl";
    const pid_t pid = spawn({LONSIM_PATH, "--net", LONSIM_EXAMPLE, "--log", log});
    ASSERT_GT(pid, 0);
    std::set<std::string> pinned;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each pass reads the whole log again into an emptied set, and the loop ends at three distinct
    // node names or after 20 s. Running out of time is no failure here: the comparison after the
    // loop then shows which names came.
    while (pinned.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        pinned.clear();
        for (const std::string& line : lines(log)) {
            kest::json::Value record;
            kest::json::Parser parser(&record);
            // A line caught while it is still being written does not parse. It is skipped and read
            // again on the next pass.
            if (parser.parse(line) == kest::json::Parser::Done && record["event"].isString() &&
                record["event"].asString() == "servicePin")
                pinned.insert(record["node"].asString());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(pinned, (std::set<std::string>{"fcu1", "fcu2", "lamp1"}));
    ASSERT_EQ(kill(pid, GetParam()), 0);
    // The last read of the log comes after this wait, when the process can no longer add to it.
    EXPECT_EQ(waitExit(pid, 20000), 0);
    // Complete: every line one whole JSON object.
    const std::vector<std::string> all = lines(log);
    EXPECT_GE(all.size(), 6u) << "three pins and their frames";
    for (const std::string& line : all) {
        kest::json::Value record;
        kest::json::Parser parser(&record);
        EXPECT_EQ(parser.parse(line), kest::json::Parser::Done) << line;
        EXPECT_TRUE(record.isObject()) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(BySignal, LonsimTest, ::testing::Values(SIGTERM, SIGINT));

TEST(LonsimToolTest, badArgumentsAndDescriptionsEndWithAnError)
{
    const kest::testing::TempDir folder("lonsim_tool");
    const std::string bad = folder.write("bad.json", R"({"nodes": [{"name": "x"}]})");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 stands for a command line that is wrong in itself, 1 for a well-formed one whose
    // description or log file cannot be used.
    const Case cases[] = {
        {{LONSIM_PATH}, 2},
        {{LONSIM_PATH, "--net"}, 2},
        {{LONSIM_PATH, "--bogus", "1"}, 2},
        {{LONSIM_PATH, "--net", bad}, 1},
        {{LONSIM_PATH, "--net", folder.file("missing.json")}, 1},
        {{LONSIM_PATH, "--net", LONSIM_EXAMPLE, "--log", folder.file("no/such/dir.jsonl")}, 1},
    };
    for (const Case& c : cases) {
        const pid_t pid = spawn(c.args);
        ASSERT_GT(pid, 0);
        // The argument count in the message only narrows the case down: three of the cases have 3
        // arguments.
        EXPECT_EQ(waitExit(pid, 20000), c.status) << c.args.size();
    }
}

} // namespace
