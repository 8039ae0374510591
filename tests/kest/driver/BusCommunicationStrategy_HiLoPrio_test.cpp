// The high/low-priority strategy on its own: which calls reach the bus interface, in
// which order, after a refusal, and what is collapsed per data point.

#include "kest/driver/RecordingBusInterface.h"

#include "kest/base/MessageQueue.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/driver/Dp.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using driver::BusCommunicationStrategy_HiLoPrio;

namespace {

// Runs the strategy against a bus double that records each call and can be told to refuse it. The
// usual course is that block() lets a read of `blocker` be refused, which makes the strategy wait;
// run() then queues calls from short texts, and continueCalls() releases them. calls() empties the
// recording and puts names in place of RIDs, so the retried blocker shows as "read z" ahead of the
// calls under test. Failures that the strategy reports itself arrive in `reports`, apart from the
// bus record. ReentrantBus takes the recorder's place where the strategy must be called from
// inside a bus call.
class HiLoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Results of the recording bus wait; the strategy's own reports land here.
        bus.setHold(true);
        strategy.setBusInterface(&bus);
        reports.reset(base::MessageQueue::create());
        driver::BusCallbacks::setDriverMessageQueue(reports.get());
    }
    // The queue is registered through a static function, so the registration would outlive the
    // fixture; it is taken back before `reports` is destroyed.
    void TearDown() override { driver::BusCallbacks::setDriverMessageQueue(nullptr); }

    // The bus refuses one call of the blocker, so everything after it waits.
    void block()
    {
        // Accepting is switched on again at once, yet the strategy keeps waiting: only
        // continueCalls() makes it ask the bus again. The blocker therefore stays at the head of
        // the high queue while a test adds its calls. A failed ASSERT here leaves this helper
        // only, not the calling test.
        bus.setAccept(false);
        strategy.readFromBus(blocker, false);
        bus.setAccept(true);
        ASSERT_TRUE(strategy.isWaiting());
    }
    // Both queues empty and not waiting.
    void expectIdle()
    {
        EXPECT_EQ(0u, strategy.getHiCount());
        EXPECT_EQ(0u, strategy.getLoCount());
        EXPECT_FALSE(strategy.isWaiting());
    }
    // Calls the bus received, with the data points named: "read a", "write b 2".
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const std::string& text : bus.take()) {
            // "<kind> <rid>[ <rest>]": the rid becomes the data point's name.
            const size_t from = text.find(' ') + 1;
            // For "write 17 2", `from` is 6 and `to` is 8, which gives the id "17". "read 17" has
            // no second space, so `to` is npos and the rest of the text is the id.
            const size_t to = text.find(' ', from);
            const std::string id = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
            std::string named = text;
            // The comparison uses `id`, not the text being rewritten, so a name already put in is
            // not matched again. A RID that is not in the map stays a number and makes the
            // comparison in the test fail visibly.
            for (const auto& entry : names)
                if (std::to_string(entry.second->getRID()) == id) named.replace(from, id.size(), entry.first);
            out.push_back(named);
        }
        return out;
    }
    // "hi read a", "lo write b 2", ...
    void run(const std::string& op)
    {
        std::istringstream in(op);
        std::string prio, kind, name, value;
        in >> prio >> kind >> name >> value;
        // at() throws for a name that is not in the map, so a typing error in a case ends the test
        // instead of adding an entry. A read has no fourth word; `value` is then empty and stoi is
        // not reached. Writes made here pass -1, which sets no time limit.
        driver::Dp& dp = *names.at(name);
        if (kind == "read")
            strategy.readFromBus(dp, prio == "lo");
        else
            strategy.writeToBus(dp, prio == "lo", -1, json::Value(std::stoi(value)));
    }

    // The bus is declared before the strategy that holds its address, so it is destroyed after it.
    // The map at the end takes the addresses of the data points and has to follow them.
    RecordingBusInterface bus;
    BusCommunicationStrategy_HiLoPrio strategy;
    std::unique_ptr<base::MessageQueue> reports;
    driver::Dp blocker, a, b, c;
    std::map<std::string, driver::Dp*> names{{"z", &blocker}, {"a", &a}, {"b", &b}, {"c", &c}};
};

TEST_F(HiLoTest, CallsAreCollapsedPerDataPointAndServedHighFirst)
{
    // `ops` are queued while the strategy waits; `executed` is what must follow the blocker's read
    // once it goes on.
    struct Case {
        const char* what;
        std::vector<std::string> ops;
        std::vector<std::string> executed;
    };
    // The rows turn on priority and value. After "lo write a 1", "hi write a 2" only 2 goes out,
    // because a host write takes the place of a queued low one. In the opposite order, "hi write a
    // 1", "lo write a 2", both go out: a host write is not displaced by a low one, and the
    // differing value has to follow it. With equal values the low write is dropped.
    const Case cases[] = {
        {"a poll while a host read is queued is dropped", {"hi read a", "lo read a"}, {"read a"}},
        {"a host read replaces a queued poll", {"lo read a", "lo read b", "hi read a"}, {"read a", "read b"}},
        {"a host read while one is queued is dropped", {"hi read a", "hi read a"}, {"read a"}},
        {"a second poll is dropped", {"lo read a", "lo read a"}, {"read a"}},
        {"a heartbeat while a host write of that value is queued is dropped", {"hi write a 1", "lo write a 1"},
         {"write a 1"}},
        {"a heartbeat while a heartbeat is queued is dropped", {"lo write a 1", "lo write a 1"}, {"write a 1"}},
        {"a newer low value behind a host write is written after it", {"hi write a 1", "lo write a 2"},
         {"write a 1", "write a 2"}},
        {"a newer low value replaces the queued low one", {"lo write a 1", "lo write a 2"}, {"write a 2"}},
        {"a host write replaces a queued heartbeat", {"lo write a 1", "hi write a 2"}, {"write a 2"}},
        {"a low write removes queued reads", {"hi read a", "lo write a 1"}, {"write a 1"}},
        {"a high write removes queued reads", {"lo read a", "hi read a", "hi write a 2"}, {"write a 2"}},
        {"host writes accumulate in order", {"hi write a 1", "hi write a 2", "hi write a 3"},
         {"write a 1", "write a 2", "write a 3"}},
        {"high calls go first", {"lo read a", "lo write b 1", "hi read c", "hi write c 4"},
         {"write c 4", "read a", "write b 1"}},
        {"data points do not collapse into each other", {"lo read a", "lo read b", "hi read c"},
         {"read c", "read a", "read b"}},
    };
    // The rows share one strategy, so each has to leave it idle; a leftover call would turn up in
    // the next row's list.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        block();
        for (const std::string& op : k.ops) run(op);
        // Taking the calls here also empties the record, so the list checked after the continue
        // begins with the blocker's second attempt.
        EXPECT_EQ(std::vector<std::string>{"read z refused"}, calls()) << "nothing goes out while waiting";
        strategy.continueCalls();
        std::vector<std::string> expected{"read z"};
        expected.insert(expected.end(), k.executed.begin(), k.executed.end());
        EXPECT_EQ(expected, calls());
        expectIdle();
    }
}

TEST_F(HiLoTest, AfterAHostWriteRanANewHeartbeatIsQueuedAgain)
{
    block();
    run("lo write a 1");
    run("hi write a 2");
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z", "write a 2"}), calls());
    // The second round repeats the value 2 that was just written. Duplicates are sought among
    // queued calls, not among those already executed, so this heartbeat goes out again.
    block();
    run("lo write a 2");
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z", "write a 2"}), calls());
}

TEST_F(HiLoTest, ARefusedCallStaysFirstAndIsTriedAgainAfterTheContinue)
{
    bus.setAccept(false);
    strategy.writeToBus(a, false, -1, json::Value(7));
    // These two calls do not reach the bus, since the refusal of the write has already made the
    // strategy wait. That is why one refusal is recorded and not three.
    strategy.readFromBus(b, false);
    strategy.readFromBus(c, true);
    EXPECT_EQ(std::vector<std::string>{"write a 7 refused"}, calls());
    // With the bus still refusing, a continue costs one attempt: the head is tried, refused and
    // kept, and the calls behind it are not offered.
    strategy.continueCalls();
    EXPECT_EQ(std::vector<std::string>{"write a 7 refused"}, calls()) << "refused again";
    bus.setAccept(true);
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"write a 7", "read b", "read c"}), calls());
}

TEST_F(HiLoTest, CancelledCallsAreReportedAsFailuresAndDroppedReadsAreNot)
{
    block();
    run("hi read a");
    run("lo write a 3");
    run("lo read b");
    strategy.removeReadsForRID(b.getRID());
    strategy.removeForRID(a.getRID());
    // The second removal finds nothing left for a and must not add another report, or the count
    // below would be 2.
    strategy.removeForRID(a.getRID());
    ASSERT_EQ(1u, reports->getSize()) << "the read of a went silently when its write came; b's read too";
    // pop() hands the message over, so the unique_ptr has to delete it.
    std::unique_ptr<base::Message> only(reports->pop());
    auto* write = dynamic_cast<driver::BusCallbackMessage_writeAcknowledge*>(only.get());
    ASSERT_NE(nullptr, write);
    EXPECT_EQ(a.getRID(), write->getRID());
    EXPECT_FALSE(write->getSuccess());
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z"}), calls());

    // The second round cancels queued calls of both kinds. b has a write in the high queue and a
    // read in the low one, and the order of reports expected below shows that the high queue is
    // cleared first.
    block();
    run("hi read a");
    run("hi write b 1");
    run("lo read b");
    strategy.removeForRID(a.getRID());
    strategy.removeForRID(b.getRID());
    std::vector<std::string> kinds;
    while (reports->getSize() > 0) {
        std::unique_ptr<base::Message> message(reports->pop());
        // A cancelled read is reported as a received value without success and with a null value,
        // so a receiver has to check for success before it uses the value.
        if (auto* value = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(message.get())) {
            EXPECT_FALSE(value->getSuccess());
            EXPECT_EQ(nullptr, value->getValue());
            kinds.push_back("read " + std::string(value->getRID() == a.getRID() ? "a" : "b"));
        } else if (auto* ack = dynamic_cast<driver::BusCallbackMessage_writeAcknowledge*>(message.get())) {
            kinds.push_back("write " + std::string(ack->getRID() == a.getRID() ? "a" : "b"));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"read a", "write b", "read b"}), kinds);
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z"}), calls());
}

TEST_F(HiLoTest, AnExpiredTimeLimitInMillisecondsDiscardsTheCall)
{
    block();
    strategy.writeToBus(a, true, 20, json::Value(1));
    strategy.writeToBus(b, true, 60000, json::Value(2));
    strategy.writeToBus(c, true, -1, json::Value(3));
    // sleep_for waits at least the given time, so the limit of 20 ms has surely passed. The 60000
    // ms of b leave room for a slow machine, and the -1 of c means no limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z", "write b 2", "write c 3"}), calls());
    EXPECT_TRUE(reports->getSize() == 0) << "an expired call is not reported";
}

TEST_F(HiLoTest, ACallForADeletedDataPointIsDiscarded)
{
    block();
    {
        // The inner block ends the data point's life while one call in each queue still names it.
        // Had either gone out, its bare RID would appear in the list below.
        driver::Dp gone;
        strategy.readFromBus(gone, false);
        strategy.writeToBus(gone, true, -1, json::Value(1));
    }
    run("lo read a");
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z", "read a"}), calls());
}

// Answers at once, as the base interface does, and reaches back into the strategy.
class ReentrantBus : public driver::BusInterface {
public:
    bool readDp(driver::Dp& dp) override
    {
        log.push_back("read " + std::to_string(dp.getRID()));
        if (onRead) {
            // The hook is copied and cleared before it runs. It thus works once, calls that it
            // causes are merely logged, and clearing the member does not destroy the function
            // while it executes.
            auto step = onRead;
            onRead = nullptr;
            step(dp);
        }
        return true;
    }
    bool writeDp(driver::Dp& dp, const json::Value& value) override
    {
        log.push_back("write " + std::to_string(dp.getRID()) + " " + value.stringify(0));
        // Same one-shot rule as for reads. It matters here because the hooks write to the same
        // data point again, which leads straight back into this method.
        if (onWrite) {
            auto step = onWrite;
            onWrite = nullptr;
            step(dp);
        }
        return true;
    }
    std::function<void(driver::Dp&)> onRead, onWrite;
    std::vector<std::string> log;
};

TEST_F(HiLoTest, CallsBackIntoTheStrategyDuringACallAreSafe)
{
    ReentrantBus reentrant;
    strategy.setBusInterface(&reentrant);
    const std::string ra = std::to_string(a.getRID());
    const std::string rb = std::to_string(b.getRID());
    // The element removes itself, and a new call comes in, while it executes.
    reentrant.onRead = [&](driver::Dp& dp) {
        // The removal hits the very element being executed, so the strategy must not rely on that
        // entry still being queued when the bus call returns.
        strategy.removeReadsForRID(dp.getRID());
        strategy.readFromBus(b, true);
        strategy.writeToBus(c, false, -1, json::Value(5));
    };
    // The whole chain runs inside this one call. The write of c is queued after the low read of b
    // but is high, so it goes out first.
    strategy.readFromBus(a, false);
    EXPECT_EQ((std::vector<std::string>{"read " + ra, "write " + std::to_string(c.getRID()) + " 5", "read " + rb}),
              reentrant.log);
    EXPECT_EQ(0u, strategy.getHiCount() + strategy.getLoCount());
    // A newer value of the write that is going out is written next.
    reentrant.log.clear();
    reentrant.onWrite = [&](driver::Dp& dp) { strategy.writeToBus(dp, true, -1, json::Value(2)); };
    // The recorder is put back for block() alone, because ReentrantBus does not refuse calls.
    // After the second switch the blocker's retry goes to `reentrant`.
    strategy.setBusInterface(&bus);
    block();
    strategy.setBusInterface(&reentrant);
    // When the hook writes 2, the write of 1 is already on the bus. The new value must neither
    // replace it nor be dropped, so it becomes the next call.
    strategy.writeToBus(a, true, -1, json::Value(1));
    strategy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read " + std::to_string(blocker.getRID()), "write " + ra + " 1",
                                        "write " + ra + " 2"}),
              reentrant.log);
    EXPECT_EQ(0u, strategy.getHiCount() + strategy.getLoCount());
    // A heartbeat with a newer value while the host's write is on the bus follows it.
    reentrant.log.clear();
    reentrant.onWrite = [&](driver::Dp& dp) { strategy.writeToBus(dp, true, -1, json::Value(9)); };
    strategy.writeToBus(a, false, -1, json::Value(8));
    EXPECT_EQ((std::vector<std::string>{"write " + ra + " 8", "write " + ra + " 9"}), reentrant.log);
    EXPECT_EQ(0u, strategy.getHiCount() + strategy.getLoCount());
}

TEST_F(HiLoTest, WithTheBaseInterfaceEveryCallCompletesAtOnce)
{
    driver::BusInterface base;
    strategy.setBusInterface(&base);
    strategy.readFromBus(a, true);
    strategy.writeToBus(b, false, -1, json::Value(1));
    strategy.readFromBus(c, false);
    expectIdle();
}

TEST_F(HiLoTest, ACopyHoldsItsOwnQueuedValues)
{
    block();
    run("lo write a 4");
    // The copy takes over the waiting state, the blocker's entry and the bus pointer as well,
    // which is why its continue sends "read z" to the same recorder.
    BusCommunicationStrategy_HiLoPrio copy(strategy);
    ASSERT_EQ(1u, copy.getLoCount());
    // Each queue entry owns its value, so the copy needs one of its own; otherwise draining one
    // strategy would affect the other.
    ASSERT_NE(strategy.getLoQueue().front().value.get(), copy.getLoQueue().front().value.get());
    copy.continueCalls();
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read z", "write a 4"}), calls());
    EXPECT_EQ(1u, strategy.getLoCount()) << "the original still waits";
    strategy.removeForRID(a.getRID());
}

TEST_F(HiLoTest, DirectCallsPassTheQueuesAndGiveTheAnswer)
{
    block();
    // A direct call goes out although the strategy is waiting, and its result is the bus's own
    // answer.
    EXPECT_TRUE(strategy.readFromBusDirectly(a));
    bus.setAccept(false);
    EXPECT_FALSE(strategy.writeToBusDirectly(b, json::Value(1)));
    EXPECT_EQ((std::vector<std::string>{"read z refused", "read a", "write b 1 refused"}), calls());
    // The refused direct write is not queued for another attempt; handling the refusal is left to
    // the caller.
    EXPECT_EQ(1u, strategy.getHiCount()) << "only the blocker waits";
}

} // namespace
