// The MQTT connector against a real broker on the loopback address, in the process of the
// test: what it makes of received messages, where and how it publishes, and what it does
// when the broker is not there or goes away.

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"
#include "kest/connector/ConnectorTestSupport.h"
#include "kest/base/MessageQueue.h"
#include "kest/connector/MqttIn.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "runner/MqttConnector.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using runner::MqttConnector;

namespace {

// A connector with prefix "a/b" whose in task hands what it receives to a capturing router.
class MqttConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        broker = std::make_unique<Broker>();
        in.setMessageRouter(&toDriver);
    }
    void TearDown() override
    {
        connector.reset();
        broker.reset();
    }

    void connect(bool terminateOnDisconnect = false, int port = 0, const std::string& persistentId = "")
    {
        connector = std::make_unique<MqttConnector>("127.0.0.1", port ? port : broker->port(), "a/b",
                                                    persistentId.empty() ? "connector-test" : persistentId,
                                                    persistentId.empty());
        connector->setInTask(&in);
        connector->setTerminateOnDisconnect(terminateOnDisconnect);
        connector->setReconnectDelay(std::chrono::milliseconds(50), std::chrono::milliseconds(200));
        connector->initMqtt(0);
    }
    // A persistent session when given its client id.
    void connectAndWait(const std::string& persistentId = "")
    {
        connect(false, 0, persistentId);
        ASSERT_TRUE(eventually([this] { return connector->isConnected(); }));
        // The subscription is made right after the connection: a request sent now may be
        // early, so one goes through before the test starts.
        host = std::make_unique<HostClient>(broker->port());
        ASSERT_TRUE(eventually([this] {
            host->publishAndWait("a/b/request/probe", R"({"method":"GET"})");
            return eventually([this] { return toDriver.size() > 0; }, 100);
        }));
        toDriver.clear();
    }

    // The requests the in task passed on, handed over.
    std::vector<std::unique_ptr<rest::RestRequest>> requests()
    {
        std::vector<std::unique_ptr<rest::RestRequest>> out;
        for (auto& message : toDriver.take()) {
            auto* request = dynamic_cast<rest::RestRequest*>(message.get());
            if (!request) continue;
            message.release();
            out.emplace_back(request);
        }
        return out;
    }

    // Where the connector reports stored messages acknowledged; it outlives the connector.
    void reportAcknowledged()
    {
        acknowledgements.reset(base::MessageQueue::create());
        connector->setDeliveryQueue(acknowledgements.get());
    }
    // The store ids of the one report there, empty for none or more.
    std::vector<int64_t> acknowledgedIds()
    {
        if (acknowledgements->getSize() != 1) return {};
        std::unique_ptr<base::Message> reported(acknowledgements->pop());
        auto* delivered = dynamic_cast<database::DeliveredMsg*>(reported.get());
        return delivered ? delivered->takeIds() : std::vector<int64_t>{};
    }

    std::unique_ptr<Broker> broker;
    CapturingRouter toDriver;
    connector::MqttIn in;
    std::unique_ptr<base::MessageQueue> acknowledgements;
    std::unique_ptr<MqttConnector> connector;
    std::unique_ptr<HostClient> host;
};

TEST_F(MqttConnectorTest, TopicsFromThePrefix)
{
    connect();
    EXPECT_EQ(connector->getRequestTopic(), "a/b/request");
    EXPECT_EQ(connector->getResponseTopic(), "a/b/response");
    EXPECT_EQ(connector->getEventTopic(), "a/b/event");
    LogCapture log(base::Logger::WARN);
    MqttConnector empty("", 70000, "", "connector-test-2", true);
    EXPECT_EQ(empty.getRequestTopic(), "/request");
    EXPECT_EQ(empty.getPort(), 1883);
    EXPECT_NE(log.text().find("mqttPrefix is empty"), std::string::npos);
}

TEST_F(MqttConnectorTest, ReceivedMessagesBecomeRequestsWithTheirUri)
{
    connectAndWait();
    const struct {
        const char* topic;
        const char* payload;
        const char* uri;
        rest::Method method;
        int64_t msgId;
    } cases[] = {
        {"a/b/request/driver/1", R"({"method":"GET","msgID":3})", "/~/driver/1", rest::GET, 3},
        {"a/b/request", R"({"method":"PUT","msgID":4,"body":{}})", "/~", rest::PUT, 4},
        // The URI comes from the topic, never from the payload.
        {"a/b/request/7/meta", R"({"method":"DELETE","url":"/~/other","msgID":5})", "/~/7/meta", rest::DELETE, 5},
        {"a/b/request/cmd/1/service/ping", R"({"method":"PUT","body":{"processingState":"request"}})",
         "/~/cmd/1/service/ping", rest::PUT, rest::RestRequest::emptyMsgId},
    };
    for (const auto& c : cases) ASSERT_TRUE(host->publishAndWait(c.topic, c.payload));
    ASSERT_TRUE(toDriver.waitFor(std::size(cases)));
    const auto received = requests();
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i]->getUri().toString(), cases[i].uri) << cases[i].topic;
        EXPECT_EQ(received[i]->getMethod(), cases[i].method) << cases[i].topic;
        EXPECT_EQ(received[i]->getMsgId(), cases[i].msgId) << cases[i].topic;
        EXPECT_EQ(received[i]->getTopic(), cases[i].topic);
    }
}

TEST_F(MqttConnectorTest, BadInputIsDroppedWithAMaskedBoundedExcerpt)
{
    connectAndWait();
    LogCapture log(base::Logger::DEBUG);
    const std::string huge = R"({"password":"hunter2","x":")" + std::string(10 * 1024 * 1024, 'x');
    const std::vector<std::string> bad = {
        R"(not json, "password":"hunter2")",
        R"([1,2,3])",
        "",
        huge,
    };
    for (const std::string& payload : bad) ASSERT_TRUE(host->publishAndWait("a/b/request/1", payload));
    // A request after them still comes through, once ten megabytes went through the broker
    // and the connector, which takes a while on a busy machine.
    ASSERT_TRUE(host->publishAndWait("a/b/request/2", R"({"method":"GET","msgID":9})"));
    ASSERT_TRUE(toDriver.waitFor(1, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = log.text();
    const auto received = requests();
    ASSERT_GE(received.size(), 1u);
    EXPECT_EQ(received.back()->getMsgId(), 9);
    EXPECT_EQ(received.size(), 1u) << "bad input was passed on";
    // One warning for each, naming the topic and why.
    EXPECT_EQ(LogCapture::count(text, "WARN  - "), 4u) << text.substr(0, 4000);
    EXPECT_EQ(LogCapture::count(text, "[MqttConnector::on_message] dropped a message on 'a/b/request/1': "), 4u)
        << text.substr(0, 4000);
    for (const char* reason : {": malformed JSON; payload not json", ": not a JSON object; payload [1,2,3]",
                               ": empty; payload \n", ": incomplete JSON; payload {\"password\":\"***\""})
        EXPECT_EQ(LogCapture::count(text, reason), 1u) << reason << "\n" << text.substr(0, 4000);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    size_t longest = 0;
    for (size_t from = 0, end; from < text.size(); from = end + 1) {
        end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        longest = std::max(longest, end - from);
    }
    EXPECT_LT(longest, 2048u);
}

TEST_F(MqttConnectorTest, RequestsThatTheInTaskRefusesAreDropped)
{
    connectAndWait();
    toDriver.setRefuse(true);
    LogCapture log(base::Logger::WARN);
    ASSERT_TRUE(host->publishAndWait("a/b/request/1", R"({"method":"GET"})"));
    ASSERT_TRUE(eventually([this] { return toDriver.offered() >= 2; }));
    // The warning follows the refused offer on the connector's thread.
    EXPECT_TRUE(log.waitFor("[MqttConnector::on_message] failed to send message")) << log.text();
}

TEST_F(MqttConnectorTest, PublishedTopicsAndPayloads)
{
    connectAndWait();
    host->subscribeTo("#");
    const struct {
        rest::Method method;
        const char* uri;
        int32_t status;
        const char* ownTopic;
        const char* topic;
    } cases[] = {
        {rest::PUT, "/~/driver/1/dev/3", 200, "", "a/b/response/driver/1/dev/3"},
        {rest::PUT, "/~/driver/1", 404, "", "a/b/response/driver/1"},
        {rest::PUT, "/~/driver/1", 500, "", "a/b/event/driver/1"},
        {rest::DELETE, "/~/9", 200, "own/topic", "own/topic"},
        {rest::PUT, "/~", 200, "", "a/b/response"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<rest::RestRequest> message(outgoing(c.method, c.uri, c.status));
        message->setTopic(c.ownTopic);
        EXPECT_EQ(connector->send(message.get()), 0) << c.uri;
        HostClient::Received found;
        EXPECT_TRUE(host->waitForTopic(c.topic, found)) << c.topic;
        const json::Value payload = parse(found.payload);
        EXPECT_EQ(payload["status"].asInt32(), c.status) << found.payload;
        EXPECT_EQ(payload["method"].asString(), rest::toString(c.method)) << found.payload;
        host->clear();
    }
}

TEST_F(MqttConnectorTest, PayloadHoldsOnlyWhatIsSetInItsOrder)
{
    connectAndWait();
    host->subscribeTo("a/b/response/#");
    // Nothing set: an empty object.
    rest::RestRequest bare;
    bare.setUri(base::Uri("/~/x"));
    EXPECT_EQ(connector->send(&bare), 0);
    HostClient::Received found;
    ASSERT_TRUE(host->waitForTopic("a/b/response/x", found));
    EXPECT_EQ(parse(found.payload).stringify(0), "{}");

    rest::RestRequest full;
    ASSERT_TRUE(full.parse(R"({"url":"/~/y","headers":{"X-discriminator":"command"},"body":{"a":1,"password":"p"}})"));
    full.setMsgId(4);
    full.setReqId(5);
    full.setHttpStatus(200);
    full.setError("bad thing");
    full.setMethod(rest::PUT);
    EXPECT_EQ(connector->send(&full), 0);
    ASSERT_TRUE(host->waitForTopic("a/b/response/y", found));
    EXPECT_EQ(parse(found.payload).stringify(0),
              R"({"msgID":4,"reqID":5,"status":200,"error":"bad thing","method":"PUT",)"
              R"("headers":{"X-discriminator":1},"body":{"a":1,"password":"p"}})");
    // Written with an indentation.
    EXPECT_NE(found.payload.find('\n'), std::string::npos);
}

TEST_F(MqttConnectorTest, NothingToPublishWithoutUriAndAFailedPublishIsReported)
{
    connectAndWait();
    rest::RestRequest none;
    EXPECT_EQ(connector->send(&none), 0);
    LogCapture log(base::Logger::WARN);
    rest::RestRequest wildcard;
    wildcard.setUri(base::Uri("/~/1"));
    wildcard.setTopic("not/a/#/topic");
    EXPECT_NE(connector->send(&wildcard), 0);
    EXPECT_NE(log.text().find("[MqttConnector::send] publish on 'not/a/#/topic' failed"), std::string::npos);
}

TEST_F(MqttConnectorTest, LostBrokerTerminatesTowardsAnOrdinaryHost)
{
    connect(true);
    ASSERT_TRUE(eventually([this] { return connector->isConnected(); }));
    LogCapture log(base::Logger::INFO);
    broker->stop();
    ASSERT_TRUE(toDriver.waitFor(1));
    auto messages = toDriver.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(dynamic_cast<driver::ControlMessage_terminate*>(messages[0].get()), nullptr);
    // Once only, and no new attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(toDriver.size(), 0u);
    const std::string text = log.text();
    EXPECT_EQ(LogCapture::count(text, "lost connection to MQTT 127.0.0.1:" + std::to_string(broker->port()) +
                                          " - terminating now\n"),
              1u)
        << text;
}

TEST_F(MqttConnectorTest, FirstConnectionFailingTerminatesTowardsAnOrdinaryHost)
{
    const int nobody = freePort();
    LogCapture log(base::Logger::INFO);
    connect(true, nobody);
    ASSERT_TRUE(toDriver.waitFor(1));
    EXPECT_NE(dynamic_cast<driver::ControlMessage_terminate*>(toDriver.take()[0].get()), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("[MQTT] connect: "), std::string::npos) << text;
    EXPECT_NE(text.find(" - terminating now"), std::string::npos) << text;
}

TEST_F(MqttConnectorTest, TowardsACorvexHostItReconnectsWithAPauseBetweenAttempts)
{
    broker->stop();
    LogCapture log(base::Logger::WARN);
    const auto start = std::chrono::steady_clock::now();
    connect(false);
    // Attempts are spaced 50, 100, 200, 200 ... ms apart, not made as fast as possible.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(connector->isConnected());
    broker->start();
    ASSERT_TRUE(eventually([this] { return connector->isConnected(); }, 5000));
    const size_t attempts = LogCapture::count(log.text(), "[MQTT] connect: ");
    // The attempts go on while the broker starts, however long a loaded machine takes
    // for that: about one each 100 ms at most, 10 in the first 700 ms.
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(attempts, 3u);
    EXPECT_LE(attempts, 3u + static_cast<size_t>(tookMs.count()) / 100u) << "in " << tookMs.count() << " ms";

    // A lost connection is made again, and requests arrive as before.
    broker->stop();
    ASSERT_TRUE(eventually([this] { return !connector->isConnected(); }));
    broker->start();
    ASSERT_TRUE(eventually([this] { return connector->isConnected(); }, 5000));
    HostClient client(broker->port());
    ASSERT_TRUE(eventually([&] {
        client.publishAndWait("a/b/request/again", R"({"method":"GET"})");
        return eventually([this] { return toDriver.size() > 0; }, 100);
    }));
    const auto received = requests();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0]->getUri().toString(), "/~/again");
    // No terminate was asked for.
    for (auto& message : toDriver.take())
        EXPECT_EQ(dynamic_cast<driver::ControlMessage_terminate*>(message.get()), nullptr);
}

} // namespace

namespace {

// A message the out task hands over while the broker is away is taken (not refused, so not
// sent again) and goes out once it is back; a stored one is then reported acknowledged.
TEST_F(MqttConnectorTest, APublishWhileTheBrokerIsAwayGoesOutOnceItIsBack)
{
    connectAndWait();
    reportAcknowledged();
    broker->stop();
    ASSERT_TRUE(eventually([this] { return !connector->isConnected(); }));
    rest::RestRequest answer;
    answer.setUri(base::Uri("/~/7"));
    answer.setStoreId(42);
    EXPECT_EQ(connector->send(&answer), 0);
    EXPECT_EQ(connector->getUnacknowledged(), 1u);
    EXPECT_FALSE(connector->waitAcknowledged(std::chrono::milliseconds(100)));
    broker->start();
    ASSERT_TRUE(connector->waitAcknowledged(std::chrono::milliseconds(10000)));
    EXPECT_EQ(acknowledgedIds(), std::vector<int64_t>{42});
}

// A listener in front of the broker that holds a connection attempt back: its queue is full
// until let go, so a client's connect waits for its SYN to be sent again, a second later.
// The one connection it then takes is joined to the broker byte for byte.
class HeldConnect {
public:
    explicit HeldConnect(int brokerPort) : _brokerPort(brokerPort)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(_listener, 0), 0);
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        // The queue holds one connection: this one.
        _filler = connectTo(_port);
    }
    ~HeldConnect()
    {
        _stop = true;
        if (_pump.joinable()) _pump.join();
        for (int fd : {_listener, _filler})
            if (fd >= 0) ::close(fd);
    }
    HeldConnect(const HeldConnect&) = delete;
    HeldConnect& operator=(const HeldConnect&) = delete;

    int port() const { return _port; }
    void letGo()
    {
        ::close(::accept(_listener, nullptr, nullptr));
        ::close(_filler);
        _filler = -1;
        _pump = std::thread([this] { join(); });
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static int connectTo(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    void join()
    {
        pollfd accepted{_listener, POLLIN, 0};
        while (!_stop && ::poll(&accepted, 1, 100) == 0) {
        }
        if (_stop) return;
        pollfd ends[2] = {{::accept(_listener, nullptr, nullptr), POLLIN, 0}, {connectTo(_brokerPort), POLLIN, 0}};
        char buffer[65536];
        bool open = true;
        while (open && !_stop) {
            if (::poll(ends, 2, 100) <= 0) continue;
            for (int from = 0; from < 2 && open; ++from) {
                if (!(ends[from].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(ends[from].fd, buffer, sizeof buffer);
                open = n > 0 && ::send(ends[1 - from].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
            }
        }
        for (const pollfd& end : ends) ::close(end.fd);
    }

    int _brokerPort;
    int _listener = -1;
    int _filler = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _pump;
};

// The library takes a message published while it makes a connection as sent, and never
// sends it on that connection: one the out task hands over then goes out all the same.
TEST_F(MqttConnectorTest, APublishWhileTheConnectionIsBeingMadeGoesOutOnIt)
{
    HeldConnect held(broker->port());
    host = std::make_unique<HostClient>(broker->port());
    host->subscribeTo("a/b/response/#");
    LogCapture log(base::Logger::DEBUG);
    connect(false, held.port());
    reportAcknowledged();
    ASSERT_TRUE(log.waitFor("[MqttConnector::connectToBroker] synchronous connect"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rest::RestRequest answer;
    answer.setUri(base::Uri("/~/7"));
    answer.setStoreId(42);
    EXPECT_EQ(connector->send(&answer), 0);
    EXPECT_FALSE(connector->isConnected()) << "sent while the connection was being made";
    held.letGo();
    HostClient::Received found;
    EXPECT_TRUE(host->waitForTopic("a/b/response/7", found, 10000));
    ASSERT_TRUE(connector->waitAcknowledged(std::chrono::milliseconds(10000)));
    EXPECT_EQ(acknowledgedIds(), std::vector<int64_t>{42});
}

// After the seal nothing more is taken: what the host sends stays with the broker for the
// persistent session's next connection.
TEST_F(MqttConnectorTest, ASealedConnectorLeavesWhatComesLaterToTheBroker)
{
    connectAndWait("seal-test");
    connector->closeIntake();
    const uint64_t arrivals = connector->getArrivals();
    ASSERT_TRUE(host->publishAndWait("a/b/request/late", R"({"method":"GET"})"));
    ASSERT_TRUE(toDriver.waitFor(1)) << "taken before the seal: the library has acknowledged it";
    EXPECT_FALSE(connector->seal(arrivals, false, std::chrono::milliseconds(5000))) << "one came since";
    ASSERT_TRUE(connector->seal(connector->getArrivals(), false, std::chrono::milliseconds(5000)));
    toDriver.clear();
    ASSERT_TRUE(host->publishAndWait("a/b/request/kept", R"({"method":"GET"})"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(toDriver.size(), 0u);
    connector.reset();

    connect(false, 0, "seal-test");
    ASSERT_TRUE(toDriver.waitFor(1));
    const auto received = requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->getUri().toString(), "/~/kept");
}

} // namespace

namespace {

// Answers what the connector hands on from a thread of its own, as the driver does: by the
// request's msgID at once (0), never (1) or a while later (2).
class AnsweringDriver : public base::MessageRouter {
public:
    explicit AnsweringDriver(MqttConnector*& connector) : _connector(connector), _thread([this] { run(); }) {}
    ~AnsweringDriver() override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    bool send(base::Message* message) override
    {
        std::unique_ptr<base::Message> owned(message);
        auto* request = dynamic_cast<rest::RestRequest*>(message);
        if (!request) return true;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _ids.push_back(request->getMsgId());
        }
        _changed.notify_all();
        return true;
    }
    size_t handedOn()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _handed;
    }
    // The id whose handling, answer included, ended last.
    int64_t lastDone()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lastDone;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _changed.wait(lock, [this] { return _stop || !_ids.empty(); });
            if (_stop) return;
            const int64_t id = _ids.front();
            _ids.pop_front();
            ++_handed;
            lock.unlock();
            if (id % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (id % 3 != 1) {
                std::unique_ptr<rest::RestRequest> answer(outgoing(rest::PUT, "/~/r/" + std::to_string(id)));
                answer->setMsgId(id);
                _connector->send(answer.get());
            }
            lock.lock();
            _lastDone = id;
        }
    }

    MqttConnector*& _connector;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<int64_t> _ids;
    size_t _handed = 0;
    int64_t _lastDone = -1;
    bool _stop = false;
    std::thread _thread;
};

} // namespace

// Answers given on another thread go out in their order whether they come at once, late or
// not at all: the loop's short wait for an answer neither holds one back nor loses one.
TEST_F(MqttConnectorTest, AnswersFromTheDriversThreadGoOutInOrderWhenEverTheyCome)
{
    MqttConnector* target = nullptr;
    AnsweringDriver driver(target);
    in.setMessageRouter(&driver);
    connect();
    target = connector.get();
    ASSERT_TRUE(eventually([this] { return connector->isConnected(); }));
    host = std::make_unique<HostClient>(broker->port());
    // An id that gets no answer, until the subscription stands.
    ASSERT_TRUE(eventually([&] {
        host->publishAndWait("a/b/request/r/probe", R"({"method":"PUT","msgID":1000})");
        return eventually([&] { return driver.handedOn() > 0; }, 100);
    }));
    host->subscribeTo("a/b/response/#");
    const int count = 60;
    std::vector<std::string> expected;
    for (int id = 0; id < count; ++id) {
        const std::string topic = "a/b/request/r/" + std::to_string(id);
        ASSERT_TRUE(host->publishAndWait(topic, R"({"method":"PUT","msgID":)" + std::to_string(id) + "}"));
        if (id % 3 != 1) expected.push_back("a/b/response/r/" + std::to_string(id));
    }
    HostClient::Received last;
    ASSERT_TRUE(host->waitForTopic(expected.back(), last));
    std::vector<std::string> topics;
    for (const auto& message : host->received()) topics.push_back(message.topic);
    EXPECT_EQ(topics, expected);
    // Gone before the driver that answers through it, once that has nothing left to do.
    ASSERT_TRUE(eventually([&] { return driver.lastDone() == count - 1; }));
    connector.reset();
}
