// The runner's command line and the run mode it chooses, in the process of the test.

#include "kest/LogCapture.h"
#include "runner/RunnerArgs.h"
#include "runner/DriverLibrary.h"
#include "runner/Runner.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace kest;
using namespace kest::testing;
using runner::Runner;

namespace {

// Drives the runner's option parsing inside the test process and checks what a Runner holds
// afterwards. Most tests wrap the options in an Args vector, pass it with a fresh Runner to parse,
// then compare the returned code, the captured output texts and the getters. Code -1 means that
// parsing succeeded and the run may go on, while 0 and the exit constants mean that the program
// would end there. The run mode test carries parsed options on to initRunMode, which needs them
// stored first. The broker address, client id and plug-in file name tests call static functions
// and need no Runner object.
TEST(RunnerOptions, HelpWinsOverEverythingAndGoesToStandardOutput)
{
    for (auto options : std::vector<std::vector<std::string>>{{"--help"}, {"--lib", "x", "--help", "--port", "abc"}}) {
        Runner runner;
        Args args(options);
        const Parsed parsed = parse(runner, args);
        // A value that does not convert is an error even with help: the parser reads all first.
        if (options.size() == 1) {
            EXPECT_EQ(parsed.code, 0);
            EXPECT_NE(parsed.out.find("Allowed options:"), std::string::npos) << parsed.out;
            for (const char* option : {"--lib", "--socket", "--port", "--cfgFile", "--wd", "--mqttKeepAliveTimeout",
                                       "--logLevel", "--mode", "--mqttPrefix", "--username", "--password", "--dbDir",
                                       "--resDir", "--confDir", "--driverMode", "--flush", "--bindAddress"})
                EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
            EXPECT_EQ(parsed.err, "");
        } else {
            EXPECT_EQ(parsed.code, Runner::exitBadOption);
        }
    }
}

// Every value here can be read, so help ends with 0 although --lib is missing. The library check
// must not run ahead of help, or this command line would end with exitNoLib.
TEST(RunnerOptions, HelpWithOtherOptionsAndNoLibrary)
{
    Runner runner;
    Args args{"--socket", "mqtt://broker", "--help", "--mode", "kest"};
    const Parsed parsed = parse(runner, args);
    EXPECT_EQ(parsed.code, 0);
    EXPECT_NE(parsed.out.find("this help message"), std::string::npos);
    EXPECT_EQ(parsed.out.find("No lib specified"), std::string::npos);
    EXPECT_EQ(parsed.err, "");
}

TEST(RunnerOptions, WithoutLibrary)
{
    Runner runner;
    Args args{"--port", "4000"};
    const Parsed parsed = parse(runner, args);
    EXPECT_EQ(parsed.code, Runner::exitNoLib);
    // The whole error text is compared, so nothing else may be written to standard error on this
    // path.
    EXPECT_EQ(parsed.err, "No lib specified\n");
}

TEST(RunnerOptions, LibrarySuffixes)
{
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"OXA_driver.dll", "OXA_driver"}, {"x.dll.dll", "x.dll.dll"}, {"a.so.dll", "a.so"},
        {"libfoo.so", "libfoo"},          {"./build/libfoo.so", "./build/libfoo"}, {"plain", "plain"},
        {"x.so.so", "x.so.so"},
    };
    for (const auto& c : cases) {
        Runner runner;
        Args args{"--lib", c.given};
        const Parsed parsed = parse(runner, args);
        EXPECT_EQ(parsed.code, -1) << c.given;
        EXPECT_EQ(runner.getLibName(), c.stored) << c.given;
        // The line reports the stored name, after the suffix is gone, not the text that was given.
        EXPECT_NE(parsed.err.find(std::string("Library name: ") + c.stored + "\n"), std::string::npos) << parsed.err;
    }
}

// The cases are a text in place of a number, a number too large for 32 bits, an option given twice
// and an option at the end without its value. None of them may fall back to a default.
TEST(RunnerOptions, OptionsThatDoNotReadEndWithCodeTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--lib", "x", "--port", "abc"},
        {"--lib", "x", "--mqttKeepAliveTimeout", "soon"},
        {"--lib", "x", "--port", "99999999999"},
        {"--lib", "x", "--lib", "y"},
        {"--lib", "x", "--socket"},
    };
    for (const auto& options : cases) {
        Runner runner;
        Args args(options);
        const Parsed parsed = parse(runner, args);
        // The third entry names the failing option in each case, so every new case needs at least
        // three entries.
        EXPECT_EQ(parsed.code, Runner::exitBadOption) << options[2];
        EXPECT_NE(parsed.err.find("runner: "), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find("--help"), std::string::npos) << parsed.err;
    }
}

// Unknown options do not stop the run: the code is still -1 and the library is stored. Since a
// stray token may be a secret typed in the wrong place, only text that looks like an option name
// is printed, cut off before an equals sign.
TEST(RunnerOptions, UnknownTokensShowOnlyOptionNames)
{
    Runner runner;
    Args args{"--lib", "x", "--foo", "bar", "--secretKey=hunter2", "stray"};
    const Parsed parsed = parse(runner, args);
    EXPECT_EQ(parsed.code, -1);
    EXPECT_NE(parsed.out.find("ignoring unknown option --foo\n"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find("ignoring unknown option --secretKey\n"), std::string::npos) << parsed.out;
    // The two tokens are bar, which follows an unknown option and so belongs to none, and stray.
    // The value in --secretKey=hunter2 is part of its own token and adds no third line.
    EXPECT_EQ(LogCapture::count(parsed.out, "ignoring unknown option (a value, not shown)\n"), 2u) << parsed.out;
    for (const char* value : {"bar", "hunter2", "stray"}) EXPECT_EQ(parsed.out.find(value), std::string::npos) << value;
    EXPECT_EQ(runner.getLibName(), "x");
}

// The values differ from the defaults, so a getter that returns its default would fail. The
// password is left out because it has a test of its own.
TEST(RunnerOptions, EveryOptionIsStored)
{
    Runner runner;
    Args args{"--lib=x", "--socket=/run/host.sock", "--port=4711", "--cfgFile=cfg.json", "--wd", "--logLevel=trace",
              "--mode=kest", "--mqttPrefix=a/b", "--mqttKeepAliveTimeout=90", "--username=user", "--dbDir=/db",
              "--resDir=/res/", "--confDir=conf", "--driverMode=nss", "--flush=on", "--bindAddress=0.0.0.0"};
    ASSERT_EQ(parse(runner, args).code, -1);
    EXPECT_EQ(runner.getSocket(), "/run/host.sock");
    EXPECT_EQ(runner.getPort(), 4711);
    EXPECT_EQ(runner.getCfgFile(), "cfg.json");
    EXPECT_TRUE(runner.getWaitForDebugger());
    EXPECT_EQ(runner.getLogLevel(), "trace");
    EXPECT_EQ(runner.getMqttMode(), "kest");
    EXPECT_EQ(runner.getMqttPrefix(), "a/b");
    EXPECT_EQ(runner.getMqttKeepAlive(), 90);
    EXPECT_EQ(runner.getUsername(), "user");
    // The directory was given as /db; the setter adds the slash, as it does for conf below, while
    // /res/ already has one and gets no second.
    EXPECT_EQ(runner.getDbDir(), "/db/");
    EXPECT_EQ(runner.getResDir(), "/res/");
    EXPECT_EQ(runner.getConfDir(), "conf/");
    EXPECT_EQ(runner.getDriverMode(), "nss");
    EXPECT_TRUE(runner.getFlush());
    EXPECT_EQ(runner.getBindAddress(), "0.0.0.0");
}

// The database directory defaults to the same config directory as the configuration, while the
// resource directory is the working directory itself. Port 0 stands for no port, which RunModes
// shows leading to a stand-alone run.
TEST(RunnerOptions, Defaults)
{
    Runner runner;
    Args args{"--lib", "x"};
    ASSERT_EQ(parse(runner, args).code, -1);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(runner.getConfDir(), std::string(cwd) + "/config/");
    EXPECT_EQ(runner.getDbDir(), std::string(cwd) + "/config/");
    EXPECT_EQ(runner.getResDir(), std::string(cwd) + "/");
    EXPECT_EQ(runner.getMqttMode(), "corvex");
    EXPECT_EQ(runner.getBrokerHost(), "127.0.0.1");
    EXPECT_EQ(runner.getPort(), 0);
    EXPECT_FALSE(runner.getFlush());
    EXPECT_FALSE(runner.getWaitForDebugger());
    EXPECT_TRUE(runner.getBindAddress().empty());
}

// Log levels in any letter case are stored as the logger reads them; a level or mode that
// names nothing ends with code 2 and the valid values.
TEST(RunnerOptions, LogLevelsAndModes)
{
    // A null stored text marks a refused value. Levels are matched in any letter case but not
    // trimmed, so " info" is refused; modes must match exactly, so KEST is refused.
    const struct {
        const char* option;
        const char* value;
        int code;
        const char* stored;
    } cases[] = {
        {"--logLevel", "error", -1, "error"},   {"--logLevel", "WARN", -1, "warn"},
        {"--logLevel", "Info", -1, "info"},     {"--logLevel", "DEBUG", -1, "debug"},
        {"--logLevel", "trace", -1, "trace"},   {"--logLevel", "TRACE1", -1, "trace1"},
        {"--logLevel", "Trace2", -1, "trace2"}, {"--logLevel", "trace3", 2, nullptr},
        {"--logLevel", "", 2, nullptr},         {"--logLevel", " info", 2, nullptr},
        {"--mode", "kest", -1, "kest"},         {"--mode", "corvex", -1, "corvex"},
        {"--mode", "KEST", 2, nullptr},         {"--mode", "", 2, nullptr},
    };
    for (const auto& c : cases) {
        Runner runner;
        Args args{"--lib", "x", c.option, c.value};
        const Parsed parsed = parse(runner, args);
        EXPECT_EQ(parsed.code, c.code) << c.option << " " << c.value;
        // Accepted cases end here, because the error text checked below exists only for refused
        // values.
        if (c.stored) {
            EXPECT_EQ(std::string(c.option) == "--mode" ? runner.getMqttMode() : runner.getLogLevel(), c.stored);
            continue;
        }
        // The message quotes the value as typed, so trace3 must give 'trace3'; followed by the
        // list of valid levels. An empty value shows as two quotes with nothing between them.
        const std::string valid = std::string(c.option) == "--mode" ? "valid: kest, corvex\n"
                                                                    : "valid: error, warn, info, debug, trace, trace1, trace2\n";
        EXPECT_NE(parsed.err.find(std::string("'") + c.value + "'; " + valid), std::string::npos) << parsed.err;
    }
    // Without the option the logger gets an empty text, which it reads as debug.
    Runner runner;
    Args args{"--lib", "x"};
    ASSERT_EQ(parse(runner, args).code, -1);
    EXPECT_EQ(runner.getLogLevel(), "");
}

// Unlike a wrong level or mode, a wrong flush value is no error: parsing succeeds and flushing
// stays off. Even ON is not accepted as on.
TEST(RunnerOptions, FlushOnlyForExactlyOn)
{
    for (const char* value : {"off", "ON", "On", "yes", ""}) {
        Runner runner;
        Args args{"--lib", "x", "--flush", value};
        ASSERT_EQ(parse(runner, args).code, -1) << value;
        EXPECT_FALSE(runner.getFlush()) << value;
    }
}

// The setters add a slash only where one is missing, so that a file name can be appended directly.
// An empty text stays empty; with a slash added it would turn into the root directory.
TEST(RunnerOptions, DirectoriesEndInASlash)
{
    Runner runner;
    runner.setDbDir("/data");
    EXPECT_EQ(runner.getDbDir(), "/data/");
    runner.setDbDir("/data/");
    EXPECT_EQ(runner.getDbDir(), "/data/");
    runner.setDbDir("");
    EXPECT_EQ(runner.getDbDir(), "");
    runner.setResDir("r");
    EXPECT_EQ(runner.getResDir(), "r/");
    runner.setConfDir("/");
    EXPECT_EQ(runner.getConfDir(), "/");
}

// The argument vector of a process can be read by other local users, so the password is replaced
// there by stars, one for each character: hunter2 has seven letters and leaves seven stars. The
// option name in front of an equals sign stays.
TEST(RunnerOptions, PasswordIsOverwrittenInTheArgumentVector)
{
    const struct {
        std::vector<std::string> options;
        // Counts from the program name at 0, so the value in --lib x --password hunter2 is at 4.
        size_t index;
        const char* after;
    } cases[] = {
        {{"--lib", "x", "--password", "hunter2"}, 4, "*******"},
        {{"--lib", "x", "--password=hunter2"}, 3, "--password=*******"},
        // The parser also takes an unambiguous beginning of an option name.
        {{"--lib", "x", "--passw=hunter2"}, 3, "--passw=*******"},
        // The same text as a value of another option stays.
        {{"--username", "hunter2", "--lib", "x", "--password", "hunter2"}, 2, "hunter2"},
    };
    for (const auto& c : cases) {
        Runner runner;
        Args args(c.options);
        const Parsed parsed = parse(runner, args);
        ASSERT_EQ(parsed.code, -1);
        // The runner must take its copy of the password before the argument is overwritten, or it
        // would log in with stars.
        EXPECT_EQ(runner.getPassword(), "hunter2");
        EXPECT_EQ(args.at(c.index), c.after);
        EXPECT_EQ(parsed.out.find("hunter2"), std::string::npos);
        EXPECT_EQ(parsed.err.find("hunter2"), std::string::npos);
    }
}

TEST(RunnerOptions, BrokerAddresses)
{
    const struct {
        const char* address;
        bool accepted;
        const char* host;
        int32_t port;
        const char* path;
        bool invalidPortLine;
    } cases[] = {
        {"mqtt://broker", true, "broker", 1883, "", false},
        {"mqtt://broker:1884/path", true, "broker", 1884, "/path", false},
        {"mqtt://broker:99999", true, "broker", 1883, "", true},
        {"mqtt://broker:0", true, "broker", 1883, "", true},
        {"mqtt://broker:", true, "broker", 1883, "", true},
        {"mqtt://broker:abc", true, "broker", 1883, "", true},
        {"mqtt://broker: 1885x", true, "broker", 1885, "", false},
        {"mqtt://broker:-5", true, "broker", 1883, "", true},
        {"mqtt://broker:99999999999999999999", true, "broker", 1883, "", true},
        {"mqtt://:1884", true, "", 1884, "", false},
        {"mqtt://", true, "", 1883, "", false},
        {"mqtt://h/a:b", true, "h", 1883, "/a:b", false},
        {"MQTT://broker", false, "unchanged", 7, "unchanged", false},
        {"/run/host.sock", false, "unchanged", 7, "unchanged", false},
    };
    for (const auto& c : cases) {
        // These starting values show that a refused address leaves all three outputs as they were;
        // an accepted one must overwrite each of them, even with an empty text.
        std::string host = "unchanged";
        std::string path = "unchanged";
        int32_t port = 7;
        ::testing::internal::CaptureStdout();
        const bool accepted = Runner::analyzeMqttBrokerAddr(c.address, host, port, path);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, c.accepted) << c.address;
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
        EXPECT_EQ(path, c.path) << c.address;
        // Compares presence with expectation, so the line must also be absent where the port is
        // usable or not given.
        EXPECT_EQ(out.find("[analyzeMqttBrokerAddr] ignoring invalid port") != std::string::npos, c.invalidPortLine)
            << c.address << ": " << out;
    }
}

TEST(RunnerOptions, RunModes)
{
    const struct {
        std::vector<std::string> options;
        Runner::RunMode mode;
        const char* host;
        int32_t port;
    } cases[] = {
        {{}, Runner::RM_Standalone, "127.0.0.1", 0},
        {{"--port", "4000"}, Runner::RM_Tcp, "127.0.0.1", 4000},
        {{"--port", "70000"}, Runner::RM_Tcp, "127.0.0.1", 70000},
        {{"--port", "-1"}, Runner::RM_Standalone, "127.0.0.1", -1},
        {{"--socket", "/run/host.sock"}, Runner::RM_Socket, "127.0.0.1", 0},
        {{"--socket", "/run/host.sock", "--port", "4000"}, Runner::RM_Socket, "127.0.0.1", 4000},
        {{"--socket", "mqtt://broker"}, Runner::RM_MqttCorvex, "broker", 1883},
        {{"--socket", "mqtt://broker", "--mode", "kest"}, Runner::RM_MqttKest, "broker", 1883},
        {{"--socket", "mqtt://broker:1884/path", "--port", "2000"}, Runner::RM_MqttCorvex, "broker", 2000},
        // Outside the port range the option gives way to the address.
        {{"--socket", "mqtt://broker:1884", "--port", "70000"}, Runner::RM_MqttCorvex, "broker", 1884},
        {{"--socket", "mqtt://:1884", "--mode", "corvex"}, Runner::RM_MqttCorvex, "", 1884},
    };
    for (const auto& c : cases) {
        Runner runner;
        std::vector<std::string> texts{"--lib", "x"};
        texts.insert(texts.end(), c.options.begin(), c.options.end());
        Args args(texts);
        ASSERT_EQ(parse(runner, args).code, -1);
        ::testing::internal::CaptureStdout();
        // Reads the options stored by parse and may replace the broker host and port, so the
        // getters are checked only after it.
        runner.initRunMode();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Joins the first two entries, so a case must have no options or at least two.
        const std::string what = c.options.empty() ? "(none)" : c.options[0] + " " + c.options[1];
        EXPECT_EQ(runner.getRunMode(), c.mode) << what;
        EXPECT_EQ(runner.getBrokerHost(), c.host) << what;
        EXPECT_EQ(runner.getPort(), c.port) << what;
        EXPECT_NE(out.find(std::string("[Runner::initRunMode] run mode '") + Runner::toString(c.mode) + "'\n"),
                  std::string::npos)
            << out;
    }
}

// RunModes builds its expected log line with toString itself, so a wrong text would pass there;
// the literal texts here catch it.
TEST(RunnerOptions, RunModeTexts)
{
    EXPECT_STREQ(Runner::toString(Runner::RM_Standalone), "standalone");
    EXPECT_STREQ(Runner::toString(Runner::RM_Socket), "socket");
    EXPECT_STREQ(Runner::toString(Runner::RM_Tcp), "TCP");
    EXPECT_STREQ(Runner::toString(Runner::RM_MqttKest), "MQTT-Kest");
    EXPECT_STREQ(Runner::toString(Runner::RM_MqttCorvex), "MQTT-Corvex");
    EXPECT_STREQ(Runner::toString(static_cast<Runner::RunMode>(9)), "unknown");
}

// The id is built from the library name in steps: drop the directory, one leading lib and one
// trailing _driver, then append .0. So ./build/libexample_driver becomes example.0, liblib keeps
// its second lib, and a_driver_b_driver loses only the last _driver.
TEST(RunnerOptions, KestClientIds)
{
    const struct {
        const char* library;
        const char* id;
    } cases[] = {
        {"OXA_driver", "OXA.0"},        {"libfoo", "foo.0"},         {"plain", "plain.0"},
        {"./build/libexample_driver", "example.0"}, {"a_driver_b_driver", "a_driver_b.0"},
        {"dir.d/liblib", "lib.0"},      {"", ".0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Runner::kestClientId(c.library), c.id) << c.library;
}

TEST(RunnerOptions, PluginFileNames)
{
    using runner::DriverLibrary;
    // A name with a slash is taken as a path: it gets .so but no lib prefix, and the program
    // directory is not used.
    EXPECT_EQ(DriverLibrary::fileNames("./build/libfoo", "/opt/bin/"), std::vector<std::string>{"./build/libfoo.so"});
    EXPECT_EQ(DriverLibrary::fileNames("/abs/foo", "/opt/bin/"), std::vector<std::string>{"/abs/foo.so"});
    // Nothing of that name beside the program: only the loader's search.
    EXPECT_EQ(DriverLibrary::fileNames("foo", "/nonexistent/"), std::vector<std::string>{"libfoo.so"});
    // A bare name is first tried with lib in front, even if it already starts with lib; only then
    // does the name as given follow. The order decides which file is loaded when both exist.
    EXPECT_EQ(DriverLibrary::fileNames("libfoo", "/nonexistent/"),
              (std::vector<std::string>{"liblibfoo.so", "libfoo.so"}));
    const std::string dir = DriverLibrary::programDir();
    // Calling back on an empty string is undefined, so the test stops here if the directory could
    // not be found.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
}

} // namespace
