// Request -> response round trips through the runner over a mosquitto broker on the
// loopback address, beside a plain echo client on the same broker in the same run: the
// echo is what MQTT alone costs, so the ratio shows what the runner adds (target: at least
// 80% of the echo's throughput, a median round trip under 2 ms).
//
// A second runner on the same broker serves a corvex host: every answer is stored on disk
// first and kept until the broker acknowledged it. Window_Corvex against Window_Runner is
// what the store costs (target: at least 0.8x). Store_GroupCommit feeds the persistence task
// alone as fast as it takes messages and reports the rows written per transaction; the
// corvex runner's own figure is printed when it ends.
//
// The host publishes the driver's "ping" service command and waits for its answer, one at a
// time (RoundTrip, with the median and 99th percentile) and with 32 in flight (Window). The
// runner runs the example plug-in in the ordinary host mode at log level info. Its own CPU
// time per request is read from /proc, which is steadier than the wall clock, and so are
// its context switches. RoundTrip_Interleaved alternates one echo and one runner round
// trip, so both see the same moment of a busy machine; its ratio is the median over
// blocks of 50 pairs of the echo's time over the runner's (the runner's share of the
// echo's round trips).

#include "BenchSupport.h"

#include "kest/LoopbackPort.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/rest/RestRequest.h"
#include "platform/kestdb/PersistencyTask.h"

#include <benchmark/benchmark.h>
#include <mosquittopp.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kest::testing::freePort;
using Clock = std::chrono::steady_clock;

const std::string kPing = R"({"method":"PUT","body":{"processingState":"request"}})";
const std::string kDriverDocument =
    R"({"method":"PUT","body":{"meta":{"id":1,"type":"/~/type/driver/example"},"requiredHardware":"Unknown"}})";
const std::string kRunnerRequest = "bench/request/cmd/1/service/ping";
const std::string kRunnerResponse = "bench/response/cmd/1/service/ping";
const std::string kCorvexRequest = "oxa/0/lon/0/request/cmd/1/service/ping";
const std::string kEchoRequest = "echo/request/cmd/1/service/ping";
const std::string kEchoResponse = "echo/response/cmd/1/service/ping";

// KEST_RUNNER_WRAPPER (words split at blanks) goes before the runner's command line, to
// profile it: "valgrind --tool=callgrind" with KEST_BENCH_ITERATIONS gives its instructions
// per request as the difference of two runs.
std::vector<std::string> wrapped(std::vector<std::string> argv)
{
    const char* wrapper = std::getenv("KEST_RUNNER_WRAPPER");
    std::istringstream words(wrapper ? wrapper : "");
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void finish(pid_t pid, int signal)
{
    if (pid <= 0) return;
    ::kill(pid, signal);
    for (int i = 0; i < 500; ++i) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
}

// User + system CPU time of a process, in microseconds.
double cpuMicros(pid_t pid)
{
    std::string text(4096, '\0');
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file) return 0;
    text.resize(std::fread(&text[0], 1, text.size(), file));
    std::fclose(file);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches of all threads of a process, voluntary or not.
double contextSwitches(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stod(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    return total;
}

// An MQTT client on the library's own thread that counts what arrives per topic.
class Client : public mosqpp::mosquittopp {
public:
    Client(const std::string& id, int port) : mosqpp::mosquittopp(init(id))
    {
        connect("127.0.0.1", port, 60);
        loop_start();
        wait([this] { return _connected; });
    }
    ~Client() override
    {
        disconnect();
        // The loop ends by itself after a disconnect; forcing it could leave a mutex locked.
        loop_stop(false);
    }
    void subscribeTo(const std::string& pattern)
    {
        int mid = 0;
        subscribe(&mid, pattern.c_str(), 1);
        wait([&] { return _subscribed >= mid; });
    }
    void send(const std::string& topic, const std::string& payload)
    {
        publish(nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }
    // Waits until `n` messages have arrived in all; false after 5 s.
    bool waitCount(size_t n)
    {
        return wait([&] { return _count >= n; });
    }

    void on_connect(int rc) override
    {
        const int on = 1;
        ::setsockopt(socket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        set([&] { _connected = rc == 0; });
    }
    void on_subscribe(int mid, int, const int*) override { set([&] { _subscribed = mid; }); }
    void on_message(const struct mosquitto_message* message) override
    {
        if (_echo) {
            const std::string topic = "echo/response" + std::string(message->topic).substr(sizeof "echo/request" - 1);
            publish(nullptr, topic.c_str(), message->payloadlen, message->payload, 1, false);
            return;
        }
        set([&] { ++_count; });
    }
    // Answers every request below echo/request on echo/response.
    void becomeEcho() { _echo = true; }

private:
    static const char* init(const std::string& id)
    {
        mosqpp::lib_init();
        return id.c_str();
    }
    template <class F>
    void set(F change)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            change();
        }
        _changed.notify_all();
    }
    template <class P>
    bool wait(P condition)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(5), condition);
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    bool _connected = false;
    int _subscribed = 0;
    size_t _count = 0;
    bool _echo = false;
};

// The broker, the runner and the echo, started once for all benchmarks.
class Setup {
public:
    static Setup& get()
    {
        static Setup setup;
        return setup;
    }
    bool ok() const { return _ok; }
    Client& host() { return *_host; }
    pid_t runner() const { return _runner; }

    ~Setup()
    {
        _host.reset();
        _echo.reset();
        finish(_runner, SIGINT);
        finish(_corvex, SIGINT);
        finish(_broker, SIGTERM);
        std::remove(_config.c_str());
        std::ifstream log(_dir + "/corvex.log");
        for (std::string line; std::getline(log, line);)
            if (line.find("[PersistencyTask] stored ") != std::string::npos) std::printf("corvex runner: %s\n", line.c_str());
    }

private:
    Setup()
    {
        const int port = freePort();
        char folder[] = "/tmp/kest_runner_bench_XXXXXX";
        const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
        _config = dir + "/mosquitto.conf";
        std::ofstream(_config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n";
        _broker = spawn({"/usr/sbin/mosquitto", "-c", _config}, dir + "/broker.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        _dir = dir;
        _runner = spawn(wrapped({KEST_RUNNER_PROGRAM, "--lib", "example_driver", "--socket",
                         "mqtt://127.0.0.1:" + std::to_string(port), "--mode", "kest", "--mqttPrefix", "bench",
                         "--logLevel", "info"}),
                        dir + "/runner.log");
        _corvex = spawn({KEST_RUNNER_PROGRAM, "--lib", "example_driver", "--socket",
                         "mqtt://127.0.0.1:" + std::to_string(port), "--mqttPrefix", "oxa/0/lon/0", "--dbDir",
                         dir + "/db", "--logLevel", "info"},
                        dir + "/corvex.log");
        _echo.reset(new Client("bench-echo", port));
        _echo->becomeEcho();
        _echo->subscribeTo("echo/request/#");
        _host.reset(new Client("bench-host", port));
        _host->subscribeTo("bench/response/#");
        _host->subscribeTo("echo/response/#");
        _host->subscribeTo("oxa/0/lon/0/response/cmd/#");
        // A runner under a profiler takes its time to start.
        const bool profiled = std::getenv("KEST_RUNNER_WRAPPER") != nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(profiled ? 10000 : 500));
        _host->send("bench/request/1", kDriverDocument);
        _host->send("oxa/0/lon/0/request/1", kDriverDocument);
        // Answers come once each runner's subscription stands.
        _ok = true;
        for (const std::string* request : {&kRunnerRequest, &kCorvexRequest}) {
            const size_t before = _host->count();
            for (int i = 0; i < (profiled ? 300 : 50) && _host->count() == before; ++i) {
                _host->send(*request, kPing);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            _ok = _ok && _host->count() > before;
        }
    }

    std::string _config;
    std::string _dir;
    pid_t _broker = -1;
    pid_t _runner = -1;
    pid_t _corvex = -1;
    std::unique_ptr<Client> _echo;
    std::unique_ptr<Client> _host;
    bool _ok = false;
};

// One round trip, in microseconds; negative when no answer came.
double roundTrip(Client& host, const std::string& request)
{
    const size_t before = host.count();
    const auto start = Clock::now();
    host.send(request, kPing);
    if (!host.waitCount(before + 1)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void roundTrips(benchmark::State& state, const std::string& request, bool runner)
{
    Setup& setup = Setup::get();
    if (!setup.ok()) {
        state.SkipWithError("runner or broker did not start");
        return;
    }
    Client& host = setup.host();
    std::vector<double> micros;
    const double cpuBefore = runner ? cpuMicros(setup.runner()) : 0;
    const double switchesBefore = runner ? contextSwitches(setup.runner()) : 0;
    for (auto _ : state) {
        const double micro = roundTrip(host, request);
        if (micro < 0) {
            state.SkipWithError("no answer");
            break;
        }
        micros.push_back(micro);
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
    if (runner) {
        state.counters["runner_cpu_us_per_req"] =
            (cpuMicros(setup.runner()) - cpuBefore) / static_cast<double>(micros.size());
        state.counters["runner_switches_per_req"] =
            (contextSwitches(setup.runner()) - switchesBefore) / static_cast<double>(micros.size());
    }
}

void BM_RoundTrip_Interleaved(benchmark::State& state)
{
    Setup& setup = Setup::get();
    if (!setup.ok()) {
        state.SkipWithError("runner or broker did not start");
        return;
    }
    Client& host = setup.host();
    std::vector<double> echo, runner, ratios;
    double echoBlock = 0, runnerBlock = 0;
    for (auto _ : state) {
        const double e = roundTrip(host, kEchoRequest);
        const double r = roundTrip(host, kRunnerRequest);
        if (e < 0 || r < 0) {
            state.SkipWithError("no answer");
            break;
        }
        echo.push_back(e);
        runner.push_back(r);
        echoBlock += e;
        runnerBlock += r;
        if (echo.size() % 50 == 0) {
            ratios.push_back(echoBlock / runnerBlock);
            echoBlock = runnerBlock = 0;
        }
    }
    state.counters["echo_median_us"] = median(echo);
    state.counters["runner_median_us"] = median(runner);
    state.counters["runner_vs_echo"] = median(ratios);
    state.counters["blocks"] = static_cast<double>(ratios.size());
}

void window(benchmark::State& state, const std::string& request)
{
    Setup& setup = Setup::get();
    if (!setup.ok()) {
        state.SkipWithError("runner or broker did not start");
        return;
    }
    Client& host = setup.host();
    const size_t inFlight = 32;
    for (auto _ : state) {
        const size_t before = host.count();
        for (size_t i = 0; i < inFlight; ++i) host.send(request, kPing);
        if (!host.waitCount(before + inFlight)) {
            state.SkipWithError("answers missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inFlight));
}

// The persistence task on its own, on disk: messages arrive faster than it syncs, so each
// transaction takes all that wait; the broker's acknowledgements come back the same way.
void BM_Store_GroupCommit(benchmark::State& state)
{
    class Acknowledge : public kest::base::MessageRouter {
    public:
        explicit Acknowledge(kest::base::MessageQueue* store) : _store(store) {}
        bool send(kest::base::Message* message) override
        {
            if (auto* out = dynamic_cast<kest::database::DelegateOutMsg*>(message)) {
                const int64_t id = out->getPayload() ? out->getPayload()->getStoreId() : 0;
                if (id) _store->push(new kest::database::DeliveredMsg({id}));
                ++handed;
            }
            delete message;
            return true;
        }
        std::atomic<int64_t> handed{0};

    private:
        kest::base::MessageQueue* _store;
    };
    char folder[] = "/tmp/kest_store_bench_XXXXXX";
    const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
    kest::db::PersistencyTask task;
    Acknowledge router(task.getMessageQueue());
    task.setMessageRouter(&router);
    task.getMessageQueue()->push(new kest::database::InitDatabaseMsg(dir, &router));
    task.start("bench-DB");
    const int64_t perIteration = 256;
    int64_t sent = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < perIteration; ++i) {
            auto* request = new kest::rest::RestRequest();
            request->parse(R"({"method":"PUT","url":"/~/cmd/1/service/ping","reqID":)" + std::to_string(sent++) +
                           R"(,"body":{"processingState":"done"}})");
            request->setHttpStatus(200);
            task.getMessageQueue()->push(new kest::database::PersistMsg(request, true));
        }
        while (router.handed.load() < sent) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    task.stop();
    state.SetItemsProcessed(sent);
    state.counters["rows_per_txn"] =
        task.getTransactions() ? static_cast<double>(task.getStoredRows()) / static_cast<double>(task.getTransactions())
                               : 0;
    std::remove((dir + "/persistency.sqlite").c_str());
    std::remove((dir + "/persistency.sqlite-wal").c_str());
    std::remove((dir + "/persistency.sqlite-shm").c_str());
    ::rmdir(dir.c_str());
}

void BM_RoundTrip_Runner(benchmark::State& state) { roundTrips(state, kRunnerRequest, true); }
void BM_RoundTrip_Echo(benchmark::State& state) { roundTrips(state, kEchoRequest, false); }
void BM_Window_Runner(benchmark::State& state) { window(state, kRunnerRequest); }
void BM_Window_Echo(benchmark::State& state) { window(state, kEchoRequest); }
void BM_Window_Corvex(benchmark::State& state) { window(state, kCorvexRequest); }

// A second of each, or the fixed count of KEST_BENCH_ITERATIONS.
void aSecondOrFixed(benchmark::internal::Benchmark* b)
{
    if (std::getenv("KEST_BENCH_ITERATIONS"))
        kest::bench::fixedIterations(b);
    else
        b->MinTime(1.0);
}

BENCHMARK(BM_RoundTrip_Echo)->UseRealTime()->Apply(aSecondOrFixed);
BENCHMARK(BM_RoundTrip_Runner)->UseRealTime()->Apply(aSecondOrFixed);
BENCHMARK(BM_RoundTrip_Interleaved)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Window_Echo)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Window_Runner)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Window_Corvex)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Window_Runner)->Name("BM_Window_Runner_again")->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Store_GroupCommit)->UseRealTime()->MinTime(1.0);

} // namespace
