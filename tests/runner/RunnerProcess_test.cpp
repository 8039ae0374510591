// The runner program as a user starts it: exit codes, loading of the plug-in, the
// stand-alone run of the example configuration, and Ctrl-C.

#include "kest/TempDir.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kest::testing;

namespace {

// Runs the runner as a child process and judges it by its exit code and its output. Runs that end
// by themselves are checked after exitCode, while a running driver is first awaited through a log
// line and then sent SIGINT, so that the signal arrives in a known state. Code 0 stands for help
// or an orderly stop, 1 for a run that could not start and 2 for options that cannot be used. The
// test plug-ins are named here without their .so, which some tests add because the runner accepts
// both forms.
std::string plugin(const std::string& name) { return kTestPluginDir + "/librunner_test_" + name; }

TEST(RunnerProcess, ExitCodesBeforeAnythingRuns)
{
    const struct {
        std::vector<std::string> options;
        int code;
        // Searched for in both output streams together, because the help goes to standard output
        // and the errors do not.
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "Allowed options:"},
        {{}, 1, "No lib specified\n"},
        {{"--lib", "example_driver", "--port", "abc"}, 2, "runner: "},
        {{"--lib"}, 2, "runner: "},
    };
    TempDir dir("kest_runner");
    for (const auto& c : cases) {
        RunnerProcess runner(c.options, dir.path());
        EXPECT_EQ(runner.exitCode(), c.code) << runner.all();
        EXPECT_NE(runner.all().find(c.err), std::string::npos) << runner.all();
    }
}

// The command line as a user types it: the help on standard output and nothing else;
// log levels in either letter case; values that name nothing end with code 2 and say
// what is valid, before anything is logged.
TEST(RunnerProcess, CommandLineValuesAndHelp)
{
    TempDir dir("kest_runner");
    // The level names nothing, yet help ends with 0, so the check of level names must come after
    // help. This differs from a port that is not a number, which fails while the options are read.
    RunnerProcess help({"--help", "--logLevel", "nonsense"}, dir.path());
    EXPECT_EQ(help.exitCode(), 0) << help.all();
    // Position 0 means that the help is the very first output, with no line logged ahead of it.
    EXPECT_EQ(help.out().find("Allowed options:"), 0u) << help.out();
    EXPECT_EQ(help.err(), "");
    for (const char* part : {"error, warn, info, debug, trace, trace1, trace2", "mqtt://host:port", "(default: corvex)",
                             "Exit codes:", "  0  ", "  1  ", "  2  "})
        EXPECT_NE(help.out().find(part), std::string::npos) << part << "\n" << help.out();
    // Log lines carry this separator after their level, as in "INFO  - ", so the help text must
    // not use it either.
    EXPECT_EQ(help.out().find(" - "), std::string::npos) << "no log line before the help";

    // Refused values have " - " as the text not shown, which rules out any log line before the
    // error. For accepted levels the two texts show where the threshold lies: Error prints the
    // failed start but no INFO line.
    const struct {
        std::vector<std::string> options;
        int code;
        const char* shown;     // in the output
        const char* notShown;  // nowhere in the output
    } cases[] = {
        {{"--logLevel", "INFO"}, 1, "INFO  - current working dir", "DEBUG - "},
        {{"--logLevel", "info"}, 1, "INFO  - current working dir", "DEBUG - "},
        {{"--logLevel", "Error"}, 1, "ERROR - Driver not started", "INFO  - "},
        {{"--logLevel", "Debug"}, 1, "DEBUG - ", "unknown"},
        {{"--logLevel", "TRACE2"}, 1, "DEBUG - ", "unknown"},
        {{"--logLevel", "verbose"}, 2,
         "runner: unknown log level 'verbose'; valid: error, warn, info, debug, trace, trace1, trace2", " - "},
        {{"--logLevel", ""}, 2, "runner: unknown log level ''", " - "},
        {{"--mode", "KEST"}, 2, "runner: unknown mode 'KEST'; valid: kest, corvex", " - "},
        {{"--mode", "mqtt"}, 2, "runner: unknown mode 'mqtt'; valid: kest, corvex", " - "},
    };
    for (const auto& c : cases) {
        // This plug-in never yields a running driver, so an accepted command line ends by itself
        // with 1 and needs no signal. Code 2 then shows that the value was refused before the
        // plug-in mattered.
        std::vector<std::string> options{"--lib", plugin("not_a_driver") + ".so", "--flush", "on"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        RunnerProcess runner(options, dir.path());
        const std::string what = c.options[0] + " " + c.options[1];
        EXPECT_EQ(runner.exitCode(), c.code) << what << "\n" << runner.all();
        EXPECT_NE(runner.all().find(c.shown), std::string::npos) << what << "\n" << runner.all();
        EXPECT_EQ(runner.all().find(c.notShown), std::string::npos) << what << "\n" << runner.all();
    }
}

// The cases fail at different points: a path with no file, a bare name the loader cannot find, a
// library without createTask, and one that gives no driver. All of them end with 1 and the same
// last message.
TEST(RunnerProcess, PluginsThatCannotRunADriver)
{
    const struct {
        std::string lib;
        std::vector<const char*> lines;
    } cases[] = {
        {"/nonexistent/libnothing", {"Load library: /nonexistent/libnothing (File: /nonexistent/libnothing.so)",
                                     "Could not load the /nonexistent/libnothing.so (Error: ", "Driver not started"}},
        {"nothing_anywhere", {"Could not load the libnothing_anywhere.so (Error: ", "Driver not started"}},
        {plugin("no_create_task"), {"Could not locate the function 'createTask'", "Driver not started"}},
        {plugin("not_a_driver"), {"Driver not started"}},
    };
    TempDir dir("kest_runner");
    for (const auto& c : cases) {
        // The suffix is added here and removed again by the option parser, which is why the first
        // case expects the library name without .so and the file name with it.
        RunnerProcess runner({"--lib", c.lib + ".so", "--flush", "on"}, dir.path());
        EXPECT_EQ(runner.exitCode(), 1) << runner.all();
        for (const char* line : c.lines) EXPECT_NE(runner.all().find(line), std::string::npos) << line << runner.all();
        // No driver mode is requested here, so its absence must not be reported. The next test
        // requests one and expects the line.
        EXPECT_EQ(runner.all().find("Could not locate the function 'setDriverMode'"), std::string::npos);
    }
}

// Only createTask is required of a plug-in. If setDriverMode is missing, the runner logs it and
// starts the driver without the mode.
TEST(RunnerProcess, APluginWithoutDriverModeStillRuns)
{
    TempDir dir("kest_runner");
    RunnerProcess runner({"--lib", plugin("no_driver_mode"), "--driverMode", "nss", "--flush", "on"}, dir.path());
    EXPECT_TRUE(runner.waitFor("Driver initialization complete")) << runner.all();
    EXPECT_NE(runner.out().find("Could not locate the function 'setDriverMode'"), std::string::npos);
    // A stand-alone driver has no host whose leaving could end it, so the signal is what stops it,
    // and that counts as success.
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
}

TEST(RunnerProcess, StandaloneRunsTheExampleConfigurationUntilCtrlC)
{
    TempDir dir("kest_runner");
    RunnerProcess runner({"--lib", "example_driver", "--cfgFile", kExampleConfig, "--driverMode", "demo", "--flush", "on"},
                         dir.path());
    ASSERT_TRUE(runner.waitFor("[ExampleDriver] initialised with 0 networks, 1 channels and 2 devices")) << runner.all();
    // One snapshot serves all the checks below, so the positions found in it can be compared with
    // each other.
    const std::string log = runner.out();
    EXPECT_NE(log.find("[Runner::initRunMode] run mode 'standalone'"), std::string::npos);
    EXPECT_NE(log.find("[ExampleDriver] driver mode 'demo'"), std::string::npos);
    // Every replayed document reached the driver before it was told it is initialised.
    const size_t initialised = log.find("Driver initialization complete");
    // Without this stop, a missing line would give npos, the largest value, and every position
    // below would count as earlier.
    ASSERT_NE(initialised, std::string::npos);
    for (const char* replayed : {"[Driver::processRestPut] '/~/1'", "[Driver::processRestPut] '/~/0'",
                                 "[Driver::processRestPut] '/~/20'", "[Driver::processRestPut] '/~/21'"}) {
        const size_t at = log.find(replayed);
        EXPECT_NE(at, std::string::npos) << replayed;
        EXPECT_LT(at, initialised) << replayed;
    }
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    // Looked up only after the exit code has been read, since the line is written as the process
    // ends.
    EXPECT_NE(runner.out().find("exiting with 0"), std::string::npos);
}

// With --wd the runner waits for a debugger before it creates a driver, which gives the signal a
// dependable moment to arrive. The handler must cope with finding no driver and still end with 0.
TEST(RunnerProcess, CtrlCBeforeTheDriverExists)
{
    TempDir dir("kest_runner");
    RunnerProcess runner({"--lib", "example_driver", "--wd", "--flush", "on"}, dir.path());
    ASSERT_TRUE(runner.waitFor("[Runner::run] waiting for debugger...")) << runner.all();
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    EXPECT_NE(runner.out().find("[Runner::terminateDriver] driver already gone"), std::string::npos) << runner.all();
}

// These options can all be read, so the failures show up only when the connection is opened and
// give 1, not 2. Port 70000 is an example: it parses as a number and selects TCP, but lies above
// 65535.
TEST(RunnerProcess, ConnectionsThatCannotBeOpenedEndWithCodeOne)
{
    TempDir dir("kest_runner");
    // A port taken by someone else.
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
    // tells which it was.
    ASSERT_EQ(::bind(busy, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening makes the port unavailable even to a program that asks for address reuse.
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    // The port comes back in network byte order and must be converted before it is used as text.
    const std::string busyPort = std::to_string(ntohs(address.sin_port));

    const struct {
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {{"--port", busyPort}, "Cannot open port " + busyPort + "\n"},
        {{"--port", "70000"}, "Cannot open port 70000: a TCP port is a number from 1 to 65535"},
        {{"--port", std::to_string(freePort()), "--bindAddress", "999.0.0.1"}, "invalid bind address '999.0.0.1'"},
        {{"--socket", dir.file("nobody-listens")}, "Cannot open socket '" + dir.file("nobody-listens") + "'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options{"--lib", "example_driver", "--flush", "on"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        RunnerProcess runner(options, dir.path());
        EXPECT_EQ(runner.exitCode(), 1) << runner.all();
        EXPECT_NE(runner.out().find(c.line), std::string::npos) << c.line << "\n" << runner.all();
        // The plug-in is not even loaded.
        EXPECT_EQ(runner.out().find("Load library"), std::string::npos);
    }
    ::close(busy);
}

} // namespace
