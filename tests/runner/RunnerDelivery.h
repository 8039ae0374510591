#pragma once

// Delivery through the runner over a real mosquitto: a host with a persistent session puts
// many requests in flight, something ends or interrupts the run, and the host counts the
// answers by their request id. Shared by the quick cases and the long ones.

#include "kest/TempDir.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>
#include <mosquittopp.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// The request id of a JSON answer, -1 for none.
inline int64_t requestIdOf(const std::string& text)
{
    json::Value value;
    json::Parser parser(&value);
    if (parser.parse(text) != json::Parser::Done || !value.isObject() || !value.hasProperty("reqID")) return -1;
    return value["reqID"].asInt64();
}

// A request the example driver answers at once with 404 and its request id.
const std::string kDeliveryUri = "5/fb/0/rest/x/dat/value";
const int kProbeId = 1000000;

// The host: a persistent session that subscribes again on every connection and counts the
// answers per request id; the library reconnects by itself after the broker was away.
class DeliveryHost : public mosqpp::mosquittopp {
public:
    DeliveryHost(int port, const std::string& prefix) : mosqpp::mosquittopp(init(), false), _prefix(prefix)
    {
        reconnect_delay_set(1, 1, false);
        EXPECT_EQ(connect("127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
        EXPECT_EQ(loop_start(), MOSQ_ERR_SUCCESS);
        EXPECT_TRUE(until([this] { return _subscribed; }, 10000));
    }
    ~DeliveryHost() override
    {
        disconnect();
        loop_stop(false);
    }

    // Requests with the ids [from, to), acknowledged by the broker when this returns.
    bool publishRange(int from, int to)
    {
        std::set<int> mids;
        for (int id = from; id < to; ++id) {
            const std::string payload = R"({"method":"GET","reqID":)" + std::to_string(id) + "}";
            int mid = 0;
            if (publish(&mid, (_prefix + "/request/" + kDeliveryUri).c_str(), static_cast<int>(payload.size()),
                        payload.data(), 1, false) != MOSQ_ERR_SUCCESS)
                return false;
            mids.insert(mid);
        }
        return until(
            [&] {
                for (int mid : mids)
                    if (!_acknowledged.count(mid)) return false;
                return true;
            },
            30000);
    }
    // Asks until the runner answers (again): its subscription stands then.
    bool probe(int ms = 20000)
    {
        const int before = answers()[kProbeId];
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            publishRange(kProbeId, kProbeId + 1);
            if (until([&] { return _answers.count(kProbeId) > 0 && _answers[kProbeId] > before; }, 300)) return true;
        }
        return false;
    }
    // Every id of [0, n) answered at least once.
    bool waitAll(int n, int ms)
    {
        return until(
            [&] {
                for (int id = 0; id < n; ++id)
                    if (!_answers.count(id)) return false;
                return true;
            },
            ms);
    }
    std::map<int64_t, int> answers()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _answers;
    }
    // The request ids in the order their answers came.
    std::vector<int64_t> arrivals()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _order;
    }
    std::vector<std::string> topics()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _topics;
    }

    void on_connect(int rc) override
    {
        if (rc != 0) return;
        subscribe(nullptr, (_prefix + "/response/#").c_str(), 1);
        subscribe(nullptr, (_prefix + "/event/#").c_str(), 1);
    }
    void on_subscribe(int, int, const int*) override { set([this] { _subscribed = true; }); }
    void on_publish(int mid) override { set([&] { _acknowledged.insert(mid); }); }
    void on_message(const struct mosquitto_message* message) override
    {
        const int64_t id = requestIdOf(
            std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)));
        set([&] {
            _topics.push_back(message->topic);
            if (id < 0) return;
            ++_answers[id];
            _order.push_back(id);
        });
    }

private:
    static const char* init()
    {
        mosqpp::lib_init();
        return "delivery-host";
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
    bool until(P condition, int ms)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), condition);
    }

    std::string _prefix;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _subscribed = false;
    std::set<int> _acknowledged;
    std::map<int64_t, int> _answers;
    std::vector<int64_t> _order;
    std::vector<std::string> _topics;
};

// The request ids of the answers the store holds, in row order.
inline std::vector<int64_t> storedRequestIds(const std::string& file)
{
    std::vector<int64_t> ids;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT message FROM outgoing ORDER BY id", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                ids.push_back(text ? requestIdOf(reinterpret_cast<const char*>(text)) : -1);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return ids;
}

enum class Interruption { Interrupt, Terminate, BrokerAway, Kill };
// TakenAtLeastOnce: each request the runner took from the broker is answered (towards an
// ordinary host, what the broker had not handed over when it went is gone with the session).
// GivenUp: the run ends within its bound and says what it could not deliver.
enum class Expect { ExactlyOnce, AtLeastOnce, AtMostOnce, TakenAtLeastOnce, GivenUp };

struct DeliveryCase {
    const char* name;
    bool corvex;
    Interruption interruption;
    int awayMs; // how long the broker is away
    int exitCode;
    Expect expect;
    int stopTimeout = 30; // seconds
};

inline std::ostream& operator<<(std::ostream& out, const DeliveryCase& c) { return out << c.name; }

const int kInFlight = 1000;
// Of them, the requests a corvex host sends while a killed runner is down.
const int kWhileDown = 100;

inline std::vector<std::string> deliveryOptions(const DeliveryCase& c, const Broker& broker, const TempDir& dir)
{
    std::vector<std::string> options{"--lib", "example_driver", "--socket", broker.url(), "--flush", "on",
                                     "--stopTimeout", std::to_string(c.stopTimeout)};
    if (c.corvex)
        options.insert(options.end(), {"--mqttPrefix", "oxa/0/lon/0", "--dbDir", dir.path()});
    else
        options.insert(options.end(), {"--mode", "kest", "--mqttPrefix", "k"});
    return options;
}

// With the broker frozen, waits until the runner has processed every request it will
// receive and the answers are with the host or in the store: nothing it took is still only
// in a queue. What the broker sent before it stood still may still be on its way, and the
// runner's log reaches the test a little after it is written: the runner has read all
// first, and its count of requests holds still for a while.
inline bool waitProcessedAndStored(RunnerProcess& runner, DeliveryHost& host, Broker& broker, const std::string& store,
                                   bool corvex)
{
    const std::string received = "[MqttConnector::on_message]Parse OK";
    const std::string processed = "[Driver::process] completion time GET /~/" + kDeliveryUri;
    auto settled = [&] {
        const size_t done = runner.countOf(processed);
        if (runner.countOf(received) != done) return false;
        if (!corvex) return true;
        std::set<int64_t> accounted;
        for (const auto& answer : host.answers()) accounted.insert(answer.first);
        for (int64_t id : storedRequestIds(store)) accounted.insert(id);
        return accounted.size() >= done;
    };
    if (!eventually([&] { return broker.nothingInTransit(); }, 30000)) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const size_t before = runner.countOf(received);
        if (!settled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (runner.countOf(received) == before && settled()) return true;
    }
    return false;
}

// The end of the runner's log, where a stop tells what it did.
inline std::string logEnd(RunnerProcess& runner)
{
    const std::string all = runner.all();
    if (const char* keep = std::getenv("KEST_DELIVERY_LOG")) std::ofstream(keep) << all;
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
}

inline void runDeliveryCase(const DeliveryCase& c)
{
    // No limit on what the broker queues for a session, so that it drops nothing either.
    Broker broker(true, "max_queued_messages 0\n");
    TempDir dir("kest_delivery");
    const std::string prefix = c.corvex ? "oxa/0/lon/0" : "k";
    const std::string store = dir.file("persistency.sqlite");
    DeliveryHost host(broker.port(), prefix);
    auto runner = std::make_unique<RunnerProcess>(deliveryOptions(c, broker, dir), dir.path());
    ASSERT_TRUE(host.probe()) << logEnd(*runner);
    const bool sendWhileDown = c.corvex && c.interruption == Interruption::Kill;
    const int beforeDown = sendWhileDown ? kInFlight - kWhileDown : kInFlight;
    // However fast the runner is, it has taken requests it has not answered when the broker
    // goes: it stands still while the host sends the second half.
    const bool standStill = c.interruption == Interruption::BrokerAway;
    const int split = standStill ? kInFlight / 2 : beforeDown;
    ASSERT_TRUE(host.publishRange(0, split));
    if (standStill) runner->signal(SIGSTOP);
    ASSERT_TRUE(host.publishRange(split, beforeDown));

    switch (c.interruption) {
    case Interruption::Interrupt:
    case Interruption::Terminate:
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runner->signal(c.interruption == Interruption::Interrupt ? SIGINT : SIGTERM);
        ASSERT_EQ(runner->exitCode(60000), c.exitCode) << logEnd(*runner);
        break;
    case Interruption::BrokerAway: {
        const auto away = Clock::now();
        broker.stop();
        runner->signal(SIGCONT);
        if (c.corvex) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.awayMs));
        } else {
            // Towards an ordinary host the lost broker ends the run: what is left goes out
            // if the broker is back within the stop's bound.
            int code = -1;
            runner->wait(c.awayMs, code);
            if (c.expect == Expect::GivenUp) {
                EXPECT_LT(Clock::now() - away, std::chrono::seconds(c.stopTimeout + 10)) << "ended within the bound";
                EXPECT_TRUE(runner->waitFor("[Runner] stop: not all was delivered within ")) << logEnd(*runner);
            }
        }
        broker.start();
        if (!c.corvex) {
            ASSERT_EQ(runner->exitCode(60000), c.exitCode) << logEnd(*runner);
            // The host comes back a little later and is handed what waited for it.
            const size_t taken = runner->countOf("[MqttConnector::on_message]Parse OK");
            if (c.expect == Expect::TakenAtLeastOnce) eventually([&] { return host.answers().size() >= taken; }, 20000);
            break;
        }
        ASSERT_TRUE(host.waitAll(kInFlight, 60000)) << logEnd(*runner);
        runner->signal(SIGINT);
        ASSERT_EQ(runner->exitCode(60000), c.exitCode) << logEnd(*runner);
        break;
    }
    case Interruption::Kill: {
        // Everything in flight stands still: nothing more reaches the runner, nothing it
        // publishes is acknowledged.
        broker.freeze();
        ASSERT_TRUE(waitProcessedAndStored(*runner, host, broker, store, c.corvex)) << logEnd(*runner);
        const std::vector<int64_t> unsent = c.corvex ? storedRequestIds(store) : std::vector<int64_t>{};
        runner->signal(SIGKILL);
        ASSERT_EQ(runner->exitCode(), c.exitCode);
        broker.thaw();
        // They wait for the runner in its session.
        if (sendWhileDown) {
            ASSERT_TRUE(host.publishRange(kInFlight - kWhileDown, kInFlight));
        }
        runner = std::make_unique<RunnerProcess>(deliveryOptions(c, broker, dir), dir.path());
        if (c.corvex) {
            ASSERT_TRUE(host.waitAll(kInFlight, 60000)) << logEnd(*runner);
            // What the store held went out again (the host may have had some already).
            const auto answers = host.answers();
            for (int64_t id : unsent)
                if (id >= 0 && id < kInFlight) {
                    EXPECT_GE(answers.at(id), 1) << id;
                }
        }
        ASSERT_TRUE(host.probe()) << logEnd(*runner);
        runner->signal(SIGINT);
        ASSERT_EQ(runner->exitCode(60000), 0) << logEnd(*runner);
        break;
    }
    }

    const auto answers = host.answers();
    int answered = 0;
    for (int id = 0; id < kInFlight; ++id) {
        const auto found = answers.find(id);
        const int count = found == answers.end() ? 0 : found->second;
        answered += count > 0 ? 1 : 0;
        switch (c.expect) {
        case Expect::ExactlyOnce: EXPECT_EQ(count, 1) << "request " << id; break;
        case Expect::AtLeastOnce: EXPECT_GE(count, 1) << "request " << id; break;
        case Expect::AtMostOnce: EXPECT_LE(count, 1) << "request " << id; break;
        case Expect::TakenAtLeastOnce:
        case Expect::GivenUp: break;
        }
    }
    if (c.expect == Expect::TakenAtLeastOnce) {
        const auto probes = answers.find(kProbeId);
        const size_t taken = runner->countOf("[MqttConnector::on_message]Parse OK") -
                             static_cast<size_t>(probes == answers.end() ? 0 : probes->second);
        EXPECT_GE(static_cast<size_t>(answered), taken) << logEnd(*runner);
    }
    for (const auto& answer : answers)
        EXPECT_TRUE(answer.first == kProbeId || (answer.first >= 0 && answer.first < kInFlight)) << answer.first;
    std::printf("%s: %d of %d requests answered, %zu answers\n", c.name, answered, kInFlight, host.arrivals().size());
    // A stop that ends the run cleanly leaves nothing unsent in the store.
    if (c.corvex) {
        EXPECT_TRUE(storedRequestIds(store).empty()) << storedRequestIds(store).size() << " rows left";
    }
}

} // namespace testing
} // namespace kest
