// 256 IP-852 routers on loopback registered with the configuration server of the whole LON
// driver until every member document shows "normal" (the listener's update messages run
// on the driver task, the companions publish the status), beside the same routers
// registered with the listener alone until its members show "normal" (the reference, as in
// ltip_listener_bench).
#include "BenchSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/LonFuzzDriver.h"
#include "kest/LoopbackPort.h"
#include "kest/base/Logger.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cs_test;
using kest::lon_driver::DriverDevice;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kServer = kServerAddress;
constexpr uint32_t kMembers = 256;
constexpr int kFirstDocument = 100;

// What the benchmark does not measure is not logged either.
const bool kQuiet = [] {
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    return true;
}();

// The routers on 127.0.1.x; in standard mode a member is known by its address.
struct Routers {
    Routers()
    {
        for (uint32_t i = 0; i < kMembers; ++i) all.push_back(std::make_unique<ScriptedRouter>(0x7F010001u + i, "R"));
    }
    void registerWith(uint16_t port)
    {
        for (auto& router : all) router->setServer(kServer, port);
        for (auto& router : all) router->peer.send(router->registration(), kServer, port);
    }
    std::vector<std::unique_ptr<ScriptedRouter>> all;
};

// Runs `step` every 5 ms and `count` every 50 ms until it gives all members or 180 s have
// passed; the seconds it took. Counting takes no channel lock in the driver's case and one
// per 50 ms in the listener's, as the listener's own benchmark does: a waiter for the lock
// ends the listener's receive burst early, so counting more often would speed it up.
double untilAllNormal(benchmark::State& state, const std::function<size_t()>& count,
                      const std::function<void()>& step)
{
    const auto start = Clock::now();
    size_t normal = 0;
    for (int round = 0; (normal = count()) < kMembers && Clock::now() - start < std::chrono::seconds(180);) {
        for (round = 0; round < 10; ++round) {
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["normal"] = static_cast<double>(normal);
    state.counters["members_per_s"] = static_cast<double>(normal) / seconds;
    return seconds;
}

std::string dotted(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string put(const std::string& url, const std::string& body)
{
    return R"({"method":"PUT","url":")" + url + R"(","body":)" + body + "}";
}

void BM_TwoHundredFiftySixMembersMirroredIntoNormalDocuments(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = kest::fuzz::makeFuzzFolder("cfgsrv_members_bench");
        kest::fuzz::Discard discard;
        auto driver = kest::fuzz::makeLonDriver(folder, discard);
        const uint16_t port = kest::testing::freePortOn(kServer, SOCK_DGRAM);
        driver->getCfgSrvDriver().setHostAddress(htonl(kServer));
        kest::fuzz::run(*driver, put("/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})"));
        kest::fuzz::run(*driver, put("/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})"));
        const std::string dp = R"({"cfg":{"type":"/~/type/dpCfg","direction":"inout"},"dat":{"value":)";
        kest::fuzz::run(*driver, put("/~/7", R"({"meta":{"id":7,"type":"/~/type/dev/LON/NI/local.json","interface":"LON1",)"
                                             R"("link":{"channel":"/~/20"}},"fb":{"cs":{"meta":{"type":)"
                                             R"("/~/type/fb/LON/configServerScanner","handle":0},"dp":{"enable":)" +
                                                 dp + R"(true}},"cfgSrvPort":)" + dp + std::to_string(port) +
                                                 R"(}},"existing":)" + dp + R"({}}}}}}})"));
        Routers routers;
        std::string installed;
        for (uint32_t i = 0; i < kMembers; ++i) {
            const int id = kFirstDocument + static_cast<int>(i);
            const ScriptedRouter& router = *routers.all[i];
            kest::fuzz::run(*driver, put("/~/" + std::to_string(id),
                                         R"({"meta":{"id":)" + std::to_string(id) +
                                             R"(,"type":"/~/type/dev/configServer","link":{"channel":"/~/20"},)"
                                             R"("address":{"ipAddress":")" +
                                             dotted(router.peer.address()) + R"(","ipPort":)" +
                                             std::to_string(router.peer.port()) + R"(,"disabled":"false"}}})"));
            installed += (i == 0 ? "" : ",") + std::to_string(id);
        }
        kest::fuzz::run(*driver, put("/~/7/fb/cs/dp/existing/dat/value", R"({"installed":[)" + installed +
                                                                              R"(],"autoinstall":[]})"));
        kest::fuzz::drain(*driver);
        auto* ni = dynamic_cast<DriverDevice*>(driver->getDevice(7));
        auto* scanner = ni ? dynamic_cast<kest::lon_ltip_config_server::LonIpScanner*>(ni->getFbByName("cs")) : nullptr;
        kest::lon_ltip_config_server::CfgSrvDriverChannel* channel = scanner ? scanner->getCfgSrvChannel() : nullptr;
        if (!channel) {
            state.SkipWithError("the configuration server has no channel");
            return;
        }
        std::vector<kest::lon_ltip_config_server::CfgSrvDriverDevice*> companions;
        for (uint32_t i = 0; i < kMembers; ++i)
            if (auto* d = dynamic_cast<DriverDevice*>(driver->getDevice(kFirstDocument + static_cast<int>(i))))
                if (d->getCfgSrvDevice()) companions.push_back(d->getCfgSrvDevice());
        // The channel restart that takes the members in, at once rather than after its delay.
        channel->getStartChannelTimer().stop();
        channel->onTimer(channel->getStartChannelTimer());
        channel->getModel()->Lock();
        state.counters["members"] = static_cast<double>(channel->getModel()->m_members.GetSize());
        channel->getModel()->Unlock();
        state.ResumeTiming();

        routers.registerWith(port);
        const auto count = [&] {
            size_t normal = 0;
            for (auto* companion : companions) normal += companion->getStatus().contains("normal") ? 1u : 0u;
            return normal;
        };
        // The driver task's loop: update messages from the listener, the restarts they ask for.
        const auto step = [&] {
            kest::fuzz::drain(*driver);
            if (channel->getStartChannelTimer().getRunning()) {
                channel->getStartChannelTimer().stop();
                channel->onTimer(channel->getStartChannelTimer());
            }
        };
        untilAllNormal(state, count, step);
        state.counters["documents"] = static_cast<double>(companions.size());
        driver.reset();
        if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
    }
}
BENCHMARK(BM_TwoHundredFiftySixMembersMirroredIntoNormalDocuments)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The reference: the listener alone, its own members.
void BM_TwoHundredFiftySixMembersOfTheListenerAloneIntoNormal(benchmark::State& state)
{
    for (auto _ : state) {
        CLtipChannel channel;
        channel.m_strName = "Bench";
        channel.m_nNodeType = CLtipNode::TYPE_CHANNEL;
        channel.m_u32IpAddress = kServer;
        channel.m_u32PortFlag = 1;
        channel.m_bStandardMode = 1;
        Routers routers;
        std::vector<CLtipDev*> members;
        for (auto& router : routers.all) {
            auto* d = new CLtipDev(&channel);
            d->m_strName = "R";
            d->m_u32IpAddress = router->peer.address();
            d->m_u16Port = router->peer.port();
            channel.m_members.Add(d);
            members.push_back(d);
        }
        auto* listener = dynamic_cast<CChannelListener*>(channel.m_pListener.get());
        if (!listener || !listener->SetupListener(&channel)) {
            state.SkipWithError("the listener cannot bind");
            return;
        }
        channel.Lock();
        const uint16_t port = channel.m_u16Port;
        channel.m_u32BroadcastDeadline = 0;
        channel.Unlock();
        routers.registerWith(port);
        const auto count = [&] {
            channel.Lock();
            size_t normal = 0;
            for (CLtipDev* d : members) normal += d->m_status.contains("normal") ? 1u : 0u;
            channel.Unlock();
            return normal;
        };
        untilAllNormal(state, count, [] {});
    }
}
BENCHMARK(BM_TwoHundredFiftySixMembersOfTheListenerAloneIntoNormal)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
