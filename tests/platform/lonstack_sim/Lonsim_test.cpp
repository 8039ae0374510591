// The lonsim tool on the example description: its service pins reach the
// JSON-lines log, and ended by its pid it exits 0 with the log complete.
#include "kest/TempDir.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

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

extern char** environ;

namespace {

std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Its error texts go nowhere: the exit status tells.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, waited for at most ms; -1 when it did not end (then it
// is killed).
int waitExit(pid_t pid, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LonsimTest : public ::testing::TestWithParam<int> {
protected:
    kest::testing::TempDir _temp{"lonsim_tool"};
    const std::string _folder = _temp.path();
};

TEST_P(LonsimTest, exampleRunsItsServicePinsIntoTheLogAndEndsCleanly)
{
    const std::string log = _folder + "/calls.jsonl";
    const pid_t pid = spawn({LONSIM_PATH, "--net", LONSIM_EXAMPLE, "--log", log});
    ASSERT_GT(pid, 0);
    std::set<std::string> pinned;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pinned.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        pinned.clear();
        for (const std::string& line : lines(log)) {
            kest::json::Value record;
            kest::json::Parser parser(&record);
            if (parser.parse(line) == kest::json::Parser::Done && record["event"].isString() &&
                record["event"].asString() == "servicePin")
                pinned.insert(record["node"].asString());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(pinned, (std::set<std::string>{"fcu1", "fcu2", "lamp1"}));
    ASSERT_EQ(kill(pid, GetParam()), 0);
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
        EXPECT_EQ(waitExit(pid, 20000), c.status) << c.args.size();
    }
}

} // namespace
