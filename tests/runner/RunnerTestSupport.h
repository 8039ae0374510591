#pragma once

// What the runner tests share: the runner program started as a child process with its
// output collected, a real mosquitto broker on a free loopback port with a configuration
// of the test's own, and an MQTT client that plays the host. Every wait is bounded.

#include "kest/Eventually.h"
#include "kest/LoopbackPort.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>
#include <mosquittopp.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kest {
namespace testing {

inline const std::string kRunnerProgram = KEST_RUNNER_PROGRAM;
// The folder of the runner, where the example plug-in lies too, and of the test plug-ins.
inline const std::string kRunnerDir = kRunnerProgram.substr(0, kRunnerProgram.rfind('/'));
inline const std::string kTestPluginDir = KEST_TEST_PLUGIN_DIR;
inline const std::string kExampleConfig = KEST_EXAMPLE_CONFIG;

using Clock = std::chrono::steady_clock;

inline bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A child process with its standard output and error collected apart.
class ChildProcess {
public:
    // `environment` entries ("NAME=value") are added; `unset` names are left out.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& environment = {}, const std::vector<std::string>& unset = {})
    {
        std::vector<std::string> env;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text(*entry);
            bool skip = false;
            for (const std::string& name : unset) skip = skip || text.compare(0, name.size() + 1, name + "=") == 0;
            if (!skip) env.push_back(text);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        _reader = std::thread([this, o = out[0], e = err[0]] { collect(o, e); });
    }
    ~ChildProcess()
    {
        if (!_exited) {
            ::kill(_pid, SIGKILL);
            int code;
            wait(5000, code);
        }
        if (_reader.joinable()) _reader.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    void signal(int number) { ::kill(_pid, number); }

    // Waits for the end; the exit code, or 128 + the signal that ended it. False when it
    // is still running after `ms` milliseconds.
    bool wait(int ms, int& code)
    {
        if (!_exited) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
            for (;;) {
                int status = 0;
                const pid_t done = ::waitpid(_pid, &status, WNOHANG);
                if (done == _pid) {
                    _exited = true;
                    _code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    break;
                }
                if (Clock::now() >= deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        code = _code;
        // All output is in once the pipes are closed.
        if (_reader.joinable()) _reader.join();
        return true;
    }
    // The exit code after at most `ms` milliseconds; -1 when it still runs.
    int exitCode(int ms = 10000)
    {
        int code = -1;
        return wait(ms, code) ? code : -1;
    }

    std::string out()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _out;
    }
    std::string err()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _err;
    }
    // Standard output and error together.
    std::string all() { return out() + err(); }
    // Waits until the output shows the text `count` times.
    bool waitFor(const std::string& text, int ms = 10000, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return occurrences(text) >= count; });
    }
    size_t countOf(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return occurrences(text);
    }

private:
    size_t occurrences(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string* s : {&_out, &_err})
            for (size_t at = s->find(text); at != std::string::npos; at = s->find(text, at + 1)) ++n;
        return n;
    }
    void collect(int out, int err)
    {
        pollfd entries[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int open = 2;
        char buffer[65536];
        while (open > 0) {
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (pollfd& entry : entries) {
                if (entry.fd < 0 || !(entry.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(entry.fd);
                    entry.fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard<std::mutex> lock(_mutex);
                (entry.fd == out ? _out : _err).append(buffer, static_cast<size_t>(n));
                _changed.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _changed.notify_all();
    }

    pid_t _pid = -1;
    bool _exited = false;
    int _code = -1;
    std::thread _reader;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::string _out;
    std::string _err;
};

// The runner with the given options, in a private working folder; its log is flushed line
// by line so that the test sees it at once.
class RunnerProcess : public ChildProcess {
public:
    RunnerProcess(const std::vector<std::string>& options, const std::string& cwd,
                  const std::vector<std::string>& environment = {})
        : ChildProcess(withProgram(options), cwd, environment, {"KEST_PASSWORD"})
    {
    }

private:
    static std::vector<std::string> withProgram(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv{kRunnerProgram};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

// A mosquitto broker on a free loopback port, with a configuration of its own.
class Broker {
public:
    // `extra` lines are added to the configuration.
    explicit Broker(bool persistent = false, const std::string& extra = "") : _dir("kest_broker"), _port(freePort())
    {
        std::string config = "listener " + std::to_string(_port) + " 127.0.0.1\nallow_anonymous true\n" + extra;
        if (persistent) {
            config += "persistence true\npersistence_location " + _dir.path() + "/\nautosave_interval 1\n";
            // Started as root, mosquitto would become another user, who cannot write the
            // test's folder: its sessions would not outlive a restart.
            if (::geteuid() == 0) config += "user root\n";
        }
        else
            config += "persistence false\n";
        _config = _dir.write("mosquitto.conf", config);
        start();
    }
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return _port; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(_port); }

    void start()
    {
        _process.reset(new ChildProcess({"/usr/sbin/mosquitto", "-c", _config}, _dir.path()));
        EXPECT_TRUE(eventually([this] { return canConnect(_port); })) << _process->all();
    }
    void stop()
    {
        if (!_process) return;
        _process->signal(SIGTERM);
        if (_process->exitCode(5000) == -1) _process->signal(SIGKILL);
        _process.reset();
    }
    // The broker stands still, its connections open: nothing is delivered or acknowledged.
    void freeze()
    {
        if (_process) _process->signal(SIGSTOP);
    }
    void thaw()
    {
        if (_process) _process->signal(SIGCONT);
    }
    // What the broker wrote has all been read by its clients: none of its connections has
    // bytes a client did not acknowledge, none of theirs bytes it did not read. Frozen, it
    // then has nothing more on its way to anyone.
    bool nothingInTransit() const
    {
        std::ifstream table("/proc/net/tcp");
        const unsigned port = static_cast<unsigned>(_port);
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            unsigned localPort = 0, remotePort = 0, state = 0;
            unsigned long tx = 0, rx = 0;
            if (std::sscanf(line.c_str(), "%*u: %*x:%x %*x:%x %x %lx:%lx", &localPort, &remotePort, &state, &tx,
                            &rx) != 5)
                continue;
            if (state != kEstablished) continue;
            if ((localPort == port && tx != 0) || (remotePort == port && rx != 0)) return false;
        }
        return true;
    }

private:
    static constexpr unsigned kEstablished = 1;

    TempDir _dir;
    int _port;
    std::string _config;
    std::unique_ptr<ChildProcess> _process;
};

// The host's side of MQTT: publishes requests and collects what arrives on its
// subscriptions. The client library runs its own thread.
class HostClient : public mosqpp::mosquittopp {
public:
    struct Received {
        std::string topic;
        std::string payload;
    };

    explicit HostClient(int port, const std::string& id = "test-host") : mosqpp::mosquittopp(init(id), true)
    {
        EXPECT_EQ(connect("127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
        EXPECT_EQ(loop_start(), MOSQ_ERR_SUCCESS);
        EXPECT_TRUE(waitUntil([this] { return _connected; }));
    }
    ~HostClient() override
    {
        disconnect();
        // The loop ends by itself after a disconnect; forcing it could leave a mutex locked.
        loop_stop(false);
    }

    void subscribeTo(const std::string& pattern)
    {
        int mid = 0;
        EXPECT_EQ(subscribe(&mid, pattern.c_str(), 1), MOSQ_ERR_SUCCESS);
        EXPECT_TRUE(waitUntil([&] { return _subscribed.count(mid) > 0; })) << pattern;
    }
    // Waits until the broker has the message (QoS 1).
    bool publishAndWait(const std::string& topic, const std::string& payload, int qosLevel = 1)
    {
        int mid = 0;
        if (publish(&mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qosLevel, false) !=
            MOSQ_ERR_SUCCESS)
            return false;
        return waitUntil([&] { return _published.count(mid) > 0; });
    }

    // The first message whose topic and payload satisfy the test; waits at most `ms`.
    bool waitFor(const std::function<bool(const Received&)>& test, Received& found, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const Received& message : _received)
                if (test(message)) {
                    found = message;
                    return true;
                }
            return false;
        });
    }
    bool waitForTopic(const std::string& topic, Received& found, int ms = 10000)
    {
        return waitFor([&](const Received& message) { return message.topic == topic; }, found, ms);
    }
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _received.clear();
    }

    void on_connect(int rc) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _connected = rc == 0;
        _changed.notify_all();
    }
    void on_subscribe(int mid, int, const int*) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _subscribed.insert(mid);
        _changed.notify_all();
    }
    void on_publish(int mid) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _published.insert(mid);
        _changed.notify_all();
    }
    void on_message(const struct mosquitto_message* message) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _received.push_back({message->topic, std::string(static_cast<const char*>(message->payload),
                                                         static_cast<size_t>(message->payloadlen))});
        _changed.notify_all();
    }

private:
    static const char* init(const std::string& id)
    {
        mosqpp::lib_init();
        return id.c_str();
    }
    bool waitUntil(const std::function<bool()>& condition, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), condition);
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    bool _connected = false;
    std::set<int> _subscribed;
    std::set<int> _published;
    std::vector<Received> _received;
};

// Answers arrive once the driver's subscription stands; the runner says so in its log.
inline void waitConnected(RunnerProcess& runner, size_t count = 1)
{
    ASSERT_TRUE(runner.waitFor("connection to MQTT established", 10000, count)) << runner.all();
    ASSERT_TRUE(runner.waitFor("[MqttConnector::on_subscribe]Enter", 10000, count)) << runner.all();
}

// The rows of the persistence task's store: "method url status".
inline std::vector<std::string> storedMessages(const std::string& file)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    // A runner still writing holds the store's lock a moment: its rows, not none.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT method, url, status FROM outgoing ORDER BY rowid", -1, &statement, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto text = [&](int column) {
                const unsigned char* value = sqlite3_column_text(statement, column);
                return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
            };
            rows.push_back(text(0) + " " + text(1) + " " + text(2));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Waits until the store holds no row. The broker's acknowledgements reach the runner after the
// host had the messages, and a runner stopped before it had them rightly keeps those rows.
inline bool storeEmptied(const std::string& file, int ms = 20000)
{
    return eventually([&] { return storedMessages(file).empty(); }, ms);
}

} // namespace testing
} // namespace kest
