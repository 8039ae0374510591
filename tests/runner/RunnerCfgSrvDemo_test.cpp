// The main job of scripts/run.sh as the script runs it: lonsim serves the IP-852 router of
// examples/lonsim-cfgsrv.json, which names the configuration server of the runner's LON
// plug-in, and the plug-in replays examples/lon-cfgsrv.json stand-alone. The router joins
// the server's channel and the log tells of the new router. The examples' fixed ports are
// swapped for free ones, so that the test runs beside others on the machine.

#include "kest/LoopbackPort.h"
#include "kest/TempDir.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// The examples lie beside the LON plug-in's other stand-alone example.
std::string example(const std::string& name)
{
    const std::string other = KEST_LON_EXAMPLE_CONFIG;
    return other.substr(0, other.rfind('/') + 1) + name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with each `from` replaced by its `to`; a `from` that is not there fails the test.
std::string replacedAll(std::string text, const std::vector<std::pair<std::string, std::string>>& swaps)
{
    for (const auto& swap : swaps) {
        const size_t before = text.find(swap.first);
        EXPECT_NE(std::string::npos, before) << swap.first;
        for (size_t at = before; at != std::string::npos; at = text.find(swap.first, at + swap.second.size()))
            text.replace(at, swap.first.size(), swap.second);
    }
    return text;
}

// The two examples in the folder, on free ports: the router's, the server's and the network
// interface's.
struct DemoFiles {
    explicit DemoFiles(const TempDir& dir)
    {
        const std::string router = std::to_string(freePortOn(0x7F000004u, SOCK_DGRAM));
        const std::string server = std::to_string(freePortOn(0x7F00000Au, SOCK_DGRAM));
        const std::string ni = std::to_string(freePortOn(0x7F00000Au, SOCK_DGRAM));
        EXPECT_TRUE(router != "0" && server != "0" && ni != "0");
        routerPort = router;
        net = dir.write("lonsim.json",
                        replacedAll(readFile(example("lonsim-cfgsrv.json")),
                                    {{"127.0.0.4:1628", "127.0.0.4:" + router}, {"127.0.0.10:1629", "127.0.0.10:" + server}}));
        config = dir.write("lon-cfgsrv.json", replacedAll(readFile(example("lon-cfgsrv.json")),
                                                          {{R"("dat":{"value":1629})", R"("dat":{"value":)" + server + "}"},
                                                           {R"("ipPort":1628)", R"("ipPort":)" + ni}}));
    }
    std::string routerPort;
    std::string net;
    std::string config;
};

TEST(RunnerCfgSrvDemo, ASimulatedRouterJoinsTheIp852ChannelOfTheConfigurationServer)
{
    TempDir dir("kest_runner");
    const DemoFiles files(dir);
    ChildProcess lonsim({LONSIM_PATH, "--net", files.net, "--log", dir.file("lonsim.jsonl")}, dir.path());
    RunnerProcess runner(
        {"--lib", "OXA_driver", "--cfgFile", files.config, "--dbDir", dir.path() + "/", "--flush", "on"}, dir.path());
    ASSERT_TRUE(runner.waitFor("Driver initialization complete")) << runner.all();
    // The router registers again every few seconds until a server answers.
    ASSERT_TRUE(runner.waitFor(" at channel 0", 30000)) << runner.all() << lonsim.all();
    const std::string all = runner.all();
    const size_t at = all.find("New router ");
    ASSERT_NE(std::string::npos, at) << all;
    EXPECT_EQ("New router (unknown device) at channel 0", all.substr(at, all.find('\n', at) - at))
        << "a router that no server has named yet has no name";
    runner.signal(SIGTERM);
    EXPECT_EQ(0, runner.exitCode()) << runner.all();
    lonsim.signal(SIGTERM);
    EXPECT_EQ(0, lonsim.exitCode()) << lonsim.all();
}

} // namespace
