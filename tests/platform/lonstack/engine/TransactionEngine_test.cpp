// The sending half of a node on its own: a host that records the frames,
// timers and completions, and a manual clock, so that ids, retries and
// completions are seen without a channel or a second node.
#include "platform/lonstack/engine/TransactionEngine.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lonstack_test {
namespace {

using namespace lonstack;

// Stands in for the network side of a node so that a TransactionEngine can be driven by hand. An
// enqueue calls back into the host at once, so a test can look at the recorded frames and timers
// as soon as it returns. The test then plays the other side: answerTo turns a decoded frame into
// an acknowledgement or response for the engine, or the priority and serial of a recorded timer go
// back through expired. No timer fires by itself, and the manual clock only ages the ids that the
// engine still remembers. The engine works on a reference to the host, so the host has to be
// declared first.
class RecordingHost : public TransactionEngine::Host {
public:
    // Two numbers identify a timer: the id is what startTimer returned and what cancelTimer gets,
    // while the serial comes from the engine and must be handed back to expired.
    struct Timer {
        int ms;
        int priority;
        uint64_t serial;
        uint64_t id;
    };
    struct Completion {
        int code;
        bool success;
    };

    // Makes frameDomain fail, which ends a message with a false completion and no frame.
    bool refuseDomain = false;
    std::vector<LtPacket> sent;
    std::vector<Timer> timers;
    std::vector<uint64_t> cancelled;
    std::vector<int> responses; // the response codes handed over
    std::vector<Completion> completions;
    int timeouts = 0;

    bool frameDomain(const LtOutgoingAddress& address, Transaction& tx, LtFrame& frame) override
    {
        if (refuseDomain) return false;
        tx.domainIndex = address.getDomainIndex();
        frame.domainLength = 1;
        frame.domain[0] = 0x11;
        frame.sourceSubnet = 1;
        frame.sourceNode = 1;
        return true;
    }
    void transmit(const LtPacket& frame, bool) override { sent.push_back(frame); }
    uint64_t startTimer(int ms, int priority, uint64_t serial) override
    {
        timers.push_back({ms, priority, serial, ++_nextTimer});
        return _nextTimer;
    }
    // Only notes the id and leaves the entry in timers, so a test can still fire a cancelled timer
    // and check that a late expiry does no harm.
    void cancelTimer(uint64_t id) override { cancelled.push_back(id); }
    // Keeps the code byte rather than the frame, since the frames of answerTo all point to one
    // shared buffer.
    void responseArrived(const Transaction&, const LtFrame& response) override { responses.push_back(response.apdu[0]); }
    void completed(OutItem& item, bool success) override { completions.push_back({item.message->getCode(), success}); }
    void timedOut() override { ++timeouts; }

    // Decodes the recorded packet anew on each call. An index beyond the sent frames throws from
    // at(), which fails the test instead of reading past the vector.
    LtFrame frame(size_t i) const
    {
        LtFrame f;
        EXPECT_TRUE(LtFrameCodec::decode(sent.at(i).data, sent.at(i).length, f));
        return f;
    }
    int tidOf(size_t i) const { return frame(i).tid; }

private:
    uint64_t _nextTimer = 0;
};

// The code shows up again as the first APDU byte of the frame and in the completion, so messages
// with different codes can be told apart at both ends.
OutItem message(int code, int service, const LtOutgoingAddress& address, bool priority = false)
{
    OutItem item;
    item.message.reset(new LtMsgOut);
    item.message->setCode(code);
    item.message->setServiceType(service);
    item.message->setPriority(priority);
    item.message->getAddress() = address;
    return item;
}

// A message sent with the repeated service goes out retries + 1 times, so 0 retries gives a single
// copy that needs no timer expiry to complete.
LtOutgoingAddress node(int subnet, int n, int retries = 3, int txMs = 64)
{
    LtOutgoingAddress a;
    a.setSubnetNode(0, subnet, n, txMs, retries);
    return a;
}

// The size counts the sender too: a group of 3 is complete after acknowledgements from 2 members.
LtOutgoingAddress group(int g, int size, int retries = 3)
{
    LtOutgoingAddress a;
    a.setGroup(0, g, size, 64, retries);
    return a;
}

LtOutgoingAddress broadcast(int retries = 3)
{
    LtOutgoingAddress a;
    a.setBroadcast(0, 0, 0, 64, retries);
    return a;
}

// An answer to the frame the engine sent, from subnet 2 and the node or
// group member given.
LtFrame answerTo(const LtFrame& sent, bool response, int node, int member = -1, int code = 0x30)
{
    // Static because the returned frame points to it after the function has ended. Each call
    // overwrites it, so a frame must be used up before an answer with another code is built.
    static byte apdu[1];
    apdu[0] = static_cast<byte>(code);
    LtFrame f;
    // Ids are counted apart for each priority, so the same id can be under way in both; the answer
    // has to repeat the priority as well as the id to reach its transaction.
    f.priority = sent.priority;
    f.tid = sent.tid;
    f.sourceSubnet = 2;
    f.sourceNode = node;
    // A negative member means an answer from a plain node, which carries no group fields.
    if (member >= 0) {
        f.groupResponse = true;
        f.member = member;
    }
    f.pduFormat = response ? LT_PDU_SPDU : LT_PDU_TPDU;
    f.pduType = response ? static_cast<int>(LT_SPDU_RESPONSE) : static_cast<int>(LT_TPDU_ACK);
    if (response) {
        f.apdu = apdu;
        f.apduLength = 1;
    }
    return f;
}

class TransactionEngineTest : public ::testing::Test {
protected:
    // Declared first so that the manual clock is in place before the engine is built and until
    // after it is gone.
    ManualClockScope _clock;
    RecordingHost _host;
    TransactionEngine _engine{_host};

    // Repeated service without retries (give addresses with none) completes
    // as it leaves, so a run of them shows the ids one after the other.
    int sendOnce(const LtOutgoingAddress& address, bool priority = false)
    {
        // The frame is recorded before enqueue returns, so the last one sent is this message's.
        // That holds only while no earlier transaction of the same priority is still under way.
        _engine.enqueue(message(0x12, LT_UNACKD_RPT, address, priority));
        return _host.tidOf(_host.sent.size() - 1);
    }
    // The last timer the engine started fires.
    void expire()
    {
        const RecordingHost::Timer t = _host.timers.back();
        _engine.expired(t.priority, t.serial);
    }
};

TEST_F(TransactionEngineTest, anIdADestinationMayStillRememberIsNotUsedTowardsItAgain)
{
    // The first message goes to the case's destination; fourteen to one
    // other node bring the counter round to its id, and leave only their
    // last id remembered; then the case's next message.
    struct Case {
        const char* name;
        LtOutgoingAddress first;
        LtOutgoingAddress then;
        // Clock time that passes between the fourteen fillers and the last message.
        uint64_t waitMs;
        // Whether the last message may carry the first one's id again.
        bool reused;
    } cases[] = {
        {"the same node", node(1, 5, 0), node(1, 5, 0), 0, false},
        {"a node after a broadcast, which every node remembers", broadcast(0), node(1, 5, 0), 0, false},
        {"a node after a group message", group(7, 3, 0), node(1, 5, 0), 0, false},
        {"a broadcast after a node message", node(1, 5, 0), broadcast(0), 0, false},
        {"another node: free to use", node(1, 5, 0), node(1, 6, 0), 0, true},
        {"the same node once the receive timer ran out", node(1, 5, 0), node(1, 5, 0), 768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case starts its id counter afresh and remembers no destination
        // from the case before.
        RecordingHost host;
        TransactionEngine engine(host);
        engine.enqueue(message(0x12, LT_UNACKD_RPT, c.first));
        const int firstId = host.tidOf(0);
        // The first message takes id 1 and these take 2 to 15, so the counter offers 1 again to
        // the message that follows.
        for (int n = 0; n < 14; ++n) engine.enqueue(message(0x12, LT_UNACKD_RPT, node(3, 1, 0)));
        _clock.clock().advance(c.waitMs);
        engine.enqueue(message(0x12, LT_UNACKD_RPT, c.then));
        // One first message, fourteen fillers and one last message, a single copy each, which puts
        // the last at index 15.
        ASSERT_EQ(host.sent.size(), 16u);
        EXPECT_EQ(host.tidOf(15) == firstId, c.reused) << "first " << firstId << ", then " << host.tidOf(15);
    }
}

TEST_F(TransactionEngineTest, idsRunFromOneToFifteenApartForEachPriorityAndLiveAsLongAsSet)
{
    std::vector<int> normal;
    for (int n = 0; n < 16; ++n) {
        _clock.clock().advance(1000); // nothing remembered: the counter alone decides
        normal.push_back(sendOnce(node(2, 1 + n, 0)));
    }
    // Sixteen messages give 1 to 15 and then 1 again: i = 14 gives 15, i = 15 gives 1.
    for (size_t i = 0; i < normal.size(); ++i) EXPECT_EQ(normal[i], static_cast<int>(i % 15) + 1) << "0 is never used";
    EXPECT_EQ(sendOnce(node(2, 1, 0), true), 1) << "priority ids are counted apart";

    // A lifetime set longer than the receive timer holds the id longer.
    _engine.setTidLifetimeMs(2000);
    // Lets everything remembered so far run out, so that only the messages below decide which ids
    // are held.
    _clock.clock().advance(5000);
    // The counter stood at 1 after the sixteen normal messages, so this one gets 2, and the
    // fourteen below take 3 to 15 and 1.
    const int first = sendOnce(node(1, 5, 0));
    for (int n = 0; n < 14; ++n) sendOnce(node(3, 1 + n, 0));
    _clock.clock().advance(1000);
    // The counter is back at the first id, but only 1000 of its 2000 ms have passed, so it must be
    // skipped for this node.
    EXPECT_NE(sendOnce(node(1, 5, 0)), first);
}

TEST_F(TransactionEngineTest, eachServiceCompletesAsItsAnswersAndRetriesSay)
{
    struct Case {
        const char* name;
        int service;
        LtOutgoingAddress address;
        std::vector<int> acks;      // nodes that acknowledge, -1 for the member 1 of a group
        std::vector<int> responses; // nodes that respond
        int expiries;               // timer expiries after the answers
        // All copies sent, the first included: 3 retries that go unanswered make 4 frames, and the
        // fourth expiry sends nothing more but ends the transaction.
        size_t frames;
        bool success;
        int timeouts;
    } cases[] = {
        {"acknowledged, acknowledged", LT_ACKD, node(2, 5, 3), {5}, {}, 0, 1, true, 0},
        {"acknowledged, unanswered: every retry, then false", LT_ACKD, node(2, 5, 3), {}, {}, 4, 4, false, 1},
        {"group of three: two members", LT_ACKD, group(4, 3), {5, 6}, {}, 0, 1, true, 0},
        {"group of three: one member twice is one", LT_ACKD, group(4, 3), {5, 5}, {}, 4, 4, false, 1},
        {"broadcast acknowledged: the first", LT_ACKD, broadcast(), {9}, {}, 0, 1, true, 0},
        {"repeated: retries + 1 copies, then true", LT_UNACKD_RPT, node(2, 5, 2), {}, {}, 2, 3, true, 0},
        {"unacknowledged: once, true", LT_UNACKD, node(2, 5, 3), {}, {}, 0, 1, true, 0},
        {"request: its response", LT_REQUEST, node(2, 5), {}, {5}, 0, 1, true, 0},
        {"request unanswered", LT_REQUEST, node(2, 5, 1), {}, {}, 2, 2, false, 1},
        {"broadcast request: true at the end with one response", LT_REQUEST, broadcast(1), {}, {5, 5}, 2, 2, true,
         0},
        {"broadcast request without any response", LT_REQUEST, broadcast(1), {}, {}, 2, 2, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        TransactionEngine engine(host);
        engine.enqueue(message(0x10, c.service, c.address));
        ASSERT_EQ(host.sent.size(), 1u);
        const LtFrame sent = host.frame(0);
        // For a group the same number serves as node and member, so {5, 6} are two members and {5,
        // 5} is one heard twice.
        for (int who : c.acks) engine.acknowledged(answerTo(sent, false, who, c.address.getAddressType() == LT_ADDRESS_GROUP ? who : -1));
        for (int who : c.responses) engine.responded(answerTo(sent, true, who));
        // Stops at the completion, so that no timer of a finished transaction is fired here.
        for (int i = 0; i < c.expiries && !host.timers.empty() && host.completions.empty(); ++i) {
            const RecordingHost::Timer t = host.timers.back();
            engine.expired(t.priority, t.serial);
        }
        EXPECT_EQ(host.sent.size(), c.frames);
        ASSERT_EQ(host.completions.size(), 1u);
        EXPECT_EQ(host.completions[0].success, c.success);
        EXPECT_EQ(host.timeouts, c.timeouts);
        EXPECT_EQ(host.responses.size(), c.responses.empty() ? 0u : 1u) << "each responder is heard once";
    }
}

TEST_F(TransactionEngineTest, oneTransactionAtATimePerPriorityTheOthersWaitInOrder)
{
    _engine.enqueue(message(0x21, LT_ACKD, node(2, 5)));
    _engine.enqueue(message(0x22, LT_ACKD, node(2, 6)));
    _engine.enqueue(message(0x23, LT_ACKD, node(2, 7), true));
    ASSERT_EQ(_host.sent.size(), 2u) << "the priority one does not wait behind the normal ones";
    EXPECT_TRUE(_host.frame(1).priority);
    // An acknowledgement with another id, or for the other priority, ends nothing.
    LtFrame stray = answerTo(_host.frame(0), false, 5);
    // Stays within 1 to 15 and always differs from the real id: 1 becomes 2, and 15 becomes 1.
    stray.tid = stray.tid % 15 + 1;
    _engine.acknowledged(stray);
    EXPECT_TRUE(_host.completions.empty());
    _engine.acknowledged(answerTo(_host.frame(0), false, 5));
    // Ending 0x21 starts the waiting 0x22 within the same call.
    ASSERT_EQ(_host.sent.size(), 3u);
    EXPECT_EQ(_host.frame(2).apdu[0], 0x22);
    ASSERT_EQ(_host.completions.size(), 1u);
    EXPECT_EQ(_host.completions[0].code, 0x21);
    EXPECT_EQ(_host.cancelled.size(), 1u) << "the timer of the finished one is stopped";

    // A timer of a finished transaction finds nothing to do.
    _engine.expired(0, _host.timers.front().serial);
    EXPECT_EQ(_host.sent.size(), 3u);
}

TEST_F(TransactionEngineTest, aFlushHoldsWhatIsSentAndAResetFailsEverythingOnce)
{
    _engine.setFlush(true);
    _engine.enqueue(message(0x21, LT_ACKD, node(2, 5)));
    EXPECT_TRUE(_host.sent.empty());
    // Lifting the flush sends the held message at once, without another enqueue.
    _engine.setFlush(false);
    EXPECT_EQ(_host.sent.size(), 1u);
    _engine.enqueue(message(0x22, LT_ACKD, node(2, 6)));
    _engine.enqueue(message(0x23, LT_REQUEST, node(2, 7), true));
    // At this point 0x21 and the priority 0x23 are under way and 0x22 still waits behind 0x21; all
    // three must fail.
    _engine.failAll();
    ASSERT_EQ(_host.completions.size(), 3u);
    for (const RecordingHost::Completion& c : _host.completions) EXPECT_FALSE(c.success) << c.code;
    EXPECT_EQ(_host.sent.size(), 2u) << "nothing waiting was started on the way";
    EXPECT_EQ(_engine.active(false), nullptr);
}

TEST_F(TransactionEngineTest, aMessageThatCannotGoCompletesFalseWithoutAFrame)
{
    LtOutgoingAddress unbound;
    struct Case {
        const char* name;
        int service;
        LtOutgoingAddress address;
        bool refuseDomain;
    } cases[] = {
        {"no address", LT_ACKD, unbound, false},
        {"no service", 9, node(2, 5), false},
        {"no domain to send in", LT_ACKD, node(2, 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.refuseDomain = c.refuseDomain;
        TransactionEngine engine(host);
        engine.enqueue(message(0x10, c.service, c.address));
        // With the domain refused this second message cannot go either, so no frame is expected;
        // otherwise it leaves unacknowledged and completes at once, which proves that the failed
        // one freed the slot.
        engine.enqueue(message(0x11, LT_UNACKD, c.refuseDomain ? unbound : node(2, 5)));
        ASSERT_EQ(host.completions.size(), 2u) << "the next one is not held up";
        EXPECT_FALSE(host.completions[0].success);
        EXPECT_EQ(host.sent.size(), c.refuseDomain ? 0u : 1u);
    }
}

TEST_F(TransactionEngineTest, theOutstandingBoundCountsSlotsOfEachPriority)
{
    // The first limit is for normal messages, the second for priority ones.
    _engine.setLimits(2, 0);
    EXPECT_TRUE(_engine.reserve(false));
    EXPECT_TRUE(_engine.reserve(false));
    EXPECT_FALSE(_engine.reserve(false));
    EXPECT_TRUE(_engine.reserve(true)) << "a limit below one is one";
    EXPECT_FALSE(_engine.reserve(true));
    // Takes the priority as a number, so 0 gives back one of the two normal slots.
    _engine.release(0);
    EXPECT_TRUE(_engine.reserve(false));
}

TEST_F(TransactionEngineTest, aStopDropsWhatIsUnderWayWithoutCompletions)
{
    _engine.enqueue(message(0x21, LT_ACKD, node(2, 5)));
    _engine.enqueue(message(0x22, LT_ACKD, node(2, 6)));
    _engine.drop();
    EXPECT_TRUE(_host.completions.empty());
    // Just one timer to stop, because 0x22 was still waiting and had none.
    ASSERT_EQ(_host.cancelled.size(), 1u);
    EXPECT_EQ(_host.cancelled[0], _host.timers[0].id);
    EXPECT_EQ(_engine.active(false), nullptr);
    // Plays an expiry that was already on its way when the engine stopped; it must not send 0x21
    // again.
    expire();
    EXPECT_EQ(_host.sent.size(), 1u);
}

} // namespace
} // namespace lonstack_test
