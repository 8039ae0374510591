// Two stacks on one segment, driven by the request bytes of the driver's
// host node: transactions, retries, duplicates, message limits.
#include "platform/lonstack/stack/StackTestHost.h"

using namespace lonstack_test;

namespace {

// Sends messages from node A at 1/126 to node B at 1/5 over segment s1 and checks what both
// applications are told against what went over the wire. Where timers matter, a test first waits
// in real time for a logged event and then moves the manual clock, so a retry happens at a known
// point. Losses come from taking the segment down or from a drop filter that decodes the frames.
// The call logs of the two nodes show responses, completions and deliveries, while their traffic
// logs tell transmissions, first receptions and duplicates apart.
class TransactionsTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        _channelA.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        _channelB.reset(new LtLtLogicalChannel("LON2", nullptr, nullptr, 1, false));
        _a.reset(new TestApp("A", _channelA.get()));
        _b.reset(new TestApp("B", _channelB.get()));
        ASSERT_EQ(_a->start(1), LT_NO_ERROR);
        ASSERT_EQ(_b->start(2), LT_NO_ERROR);
        configure(*_a, 1, 126);
        configure(*_b, 1, 5);
        // The allocation test relies on this limit: 100 messages can be had and the next attempt
        // gives null.
        _a->setMessageOutMaximum(100, 100);
        // Attached after start and configuration, so the counts hold nothing from before this
        // point.
        _trafficA.attach(*_a);
        _trafficB.attach(*_b);
    }
    void TearDown() override
    {
        // The nodes go before the channels, whose raw pointers they were given; the base class
        // comes last because it removes the persistence folder and the Neuron IDs.
        _a.reset();
        _b.reset();
        _channelA.reset();
        _channelB.reset();
        StackFixture::TearDown();
    }

    // The fixture gives index n the Neuron ID 0x0100000000 + n, and B was started with index 2.
    LtUniqueId idOfB() { return neuronId(0x0100000002ull); }

    std::unique_ptr<LtLtLogicalChannel> _channelA;
    std::unique_ptr<LtLtLogicalChannel> _channelB;
    std::unique_ptr<TestApp> _a;
    std::unique_ptr<TestApp> _b;
    TrafficLog _trafficA;
    TrafficLog _trafficB;
};

TEST_F(TransactionsTest, requestToNeuronIdDeliversResponseThenCompletionOnTheApplicationThread)
{
    // B has no automatic response set, so the answer comes from its stack and not from the test
    // application.
    ASSERT_TRUE(_a->sendTo(-11, LT_REQUEST, 0x51, {}, toNeuronId(idOfB())));
    ASSERT_TRUE(_a->waitForKind("done"));
    std::vector<Call> calls;
    // The log keeps the order of the callbacks, so after other kinds are filtered out, position 0
    // against position 1 proves that the response came before the completion.
    for (const Call& c : _a->calls())
        if (c.kind == "resp" || c.kind == "done") calls.push_back(c);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "resp");
    EXPECT_EQ(calls[0].tag, -11);
    EXPECT_EQ(calls[0].code, 0x31);
    EXPECT_EQ(calls[0].data.size(), 15u);
    EXPECT_EQ(calls[0].data[11], LtStatus::STATE_CONFIGURED); // node state of B
    EXPECT_EQ(calls[1].kind, "done");
    EXPECT_EQ(calls[1].tag, -11);
    EXPECT_TRUE(calls[1].success);
    // Neither came on the thread that sent; both on A's one application thread.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].thread, calls[1].thread);
}

TEST_F(TransactionsTest, downSegmentCompletesFalseAtFourTimesTheTransmitTimer)
{
    LtSegment::obtain("s1")->setDown(true);
    // The clock is manual, so this is also the time of the first transmission.
    const uint64_t start = now();
    ASSERT_TRUE(_a->sendTo(7, LT_REQUEST, 0x51, {}, toNeuronId(idOfB())));
    // The first transmission, then one retry per 512 ms.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // The clock moves on only after the attempt is logged; an earlier step could pass before
        // the retry timer was set and shift the final time. The fourth attempt gets no step here,
        // since its timer is examined below.
        ASSERT_TRUE(_trafficA.waitCount(LtTrafficEvent::TRANSMITTED, 0x51, attempt)) << attempt;
        if (attempt < 4) _clock.clock().advance(512);
    }
    EXPECT_EQ(_a->callsOf("done").size(), 0u);
    // Just before the last timer nothing completes; a probe timer at that
    // time proves the timer thread got there.
    _clock.clock().advance(511);
    std::atomic<bool> probed{false};
    TimerService::instance().schedule(now(), [&] { probed = true; });
    ASSERT_TRUE(eventually([&] { return probed.load(); }));
    EXPECT_EQ(_a->callsOf("done").size(), 0u);
    _clock.clock().advance(1);
    ASSERT_TRUE(_a->waitForKind("done"));
    const Call done = _a->callsOf("done")[0];
    EXPECT_FALSE(done.success);
    // Three steps of 512, then 511 and 1, make 2048 ms, which is 4 * 512: the last attempt also
    // waits out its full timer before the transaction fails.
    EXPECT_EQ(done.clockMs, start + 4 * 512);
    EXPECT_EQ(_trafficA.count(LtTrafficEvent::TRANSMITTED, 0x51), 4);
    LtStatus status;
    _a->retrieveStatus(status);
    // Four unanswered transmissions belong to one transaction and count as one timeout.
    EXPECT_EQ(status.getTransmitTimeouts(), 1);
}

TEST_F(TransactionsTest, lostResponseIsResentFromTheCacheAndTheHandlerRunsOnce)
{
    std::atomic<int> dropped{0};
    LtSegment::obtain("s1")->setDropFilter([&](const LtPacket& p) {
        LtFrame f;
        const bool response = LtFrameCodec::decode(p.data, p.length, f) && f.pduFormat == LT_PDU_SPDU &&
                              f.pduType == LT_SPDU_RESPONSE;
        // The counter moves for responses alone, because the test before it cuts the expression
        // short. It yields 0 for the first response, which is dropped, and 1 for the second, which
        // passes.
        return response && dropped.fetch_add(1) == 0;
    });
    ASSERT_TRUE(_a->sendTo(3, LT_REQUEST, 0x51, {}, toNeuronId(idOfB())));
    ASSERT_TRUE(eventually([&] { return dropped.load() == 1; }));
    // One step of the address's default 512 ms timer brings the first retry. The wait above makes
    // sure that the response was lost before that.
    _clock.clock().advance(512);
    ASSERT_TRUE(_a->waitForKind("done"));
    EXPECT_TRUE(_a->callsOf("done")[0].success);
    EXPECT_EQ(_a->callsOf("resp").size(), 1u);
    // The retry is logged as a duplicate and not as a second reception, although it was answered
    // again.
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::RECEIVED, 0x51), 1);
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::DUPLICATE, 0x51), 1);
}

TEST_F(TransactionsTest, repeatedAcknowledgedMessageIsAcknowledgedAgainButDeliveredOnce)
{
    std::atomic<int> acks{0};
    LtSegment::obtain("s1")->setDropFilter([&](const LtPacket& p) {
        LtFrame f;
        // The old counter values 0 and 1 drop the first two acknowledgements; the third reads 2
        // and passes, so the message needs its original frame and two retries.
        return LtFrameCodec::decode(p.data, p.length, f) && f.pduFormat == LT_PDU_TPDU && f.pduType == LT_TPDU_ACK &&
               acks.fetch_add(1) < 2;
    });
    ASSERT_TRUE(_a->sendTo(4, LT_ACKD, 0x10, {1, 2, 3}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_b->waitForKind("msg"));
    for (int retry = 1; retry <= 2; ++retry) {
        // Code -1 matches the acknowledgements B sends, which carry no message code; it is not the
        // wildcard, which is -2. Waiting for the acknowledgement keeps the clock from running
        // ahead of B.
        ASSERT_TRUE(_trafficB.waitCount(LtTrafficEvent::TRANSMITTED, -1, retry));
        _clock.clock().advance(512);
    }
    ASSERT_TRUE(_a->waitForKind("done"));
    EXPECT_TRUE(_a->callsOf("done")[0].success);
    ASSERT_EQ(_b->callsOf("msg").size(), 1u);
    EXPECT_EQ(_b->callsOf("msg")[0].data, (std::vector<byte>{1, 2, 3}));
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::DUPLICATE, 0x10), 2);
}

TEST_F(TransactionsTest, servicesCompleteAsTheirKindRequires)
{
    // Unacknowledged: one frame, done at once. Repeated: retries + 1 frames,
    // one per timer, then done; the receiver takes it once.
    ASSERT_TRUE(_a->sendTo(1, LT_UNACKD, 0x11, {9}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_a->waitForKind("done"));
    ASSERT_TRUE(_b->waitForKind("msg"));
    ASSERT_TRUE(_a->sendTo(2, LT_UNACKD_RPT, 0x12, {8}, toSubnetNode(1, 5, 64, 2)));
    // Two retries make three frames, and the clock moves only between them. The completion after
    // the third needs no further step.
    for (int copy = 1; copy <= 3; ++copy) {
        ASSERT_TRUE(_trafficA.waitCount(LtTrafficEvent::TRANSMITTED, 0x12, copy));
        if (copy < 3) _clock.clock().advance(64);
    }
    ASSERT_TRUE(_a->waitForKind("done", 2));
    for (const Call& c : _a->callsOf("done")) EXPECT_TRUE(c.success);
    // Copies two and three are the duplicates; the first is the single reception checked below.
    ASSERT_TRUE(_trafficB.waitCount(LtTrafficEvent::DUPLICATE, 0x12, 2));
    ASSERT_TRUE(_b->waitForKind("msg", 2));
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::RECEIVED, 0x12), 1);
}

TEST_F(TransactionsTest, applicationAnswersARequestThroughRespAlloc)
{
    // A code of 0 or more makes B's msgArrives answer requests with these bytes.
    _b->setAutoResponse(0x05, {0xAA, 0xBB});
    ASSERT_TRUE(_a->sendTo(9, LT_REQUEST, 0x15, {1}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_a->waitForKind("done"));
    const auto responses = _a->callsOf("resp");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 0x05);
    EXPECT_EQ(responses[0].data, (std::vector<byte>{0xAA, 0xBB}));
    EXPECT_EQ(responses[0].sourceSubnet, 1);
    EXPECT_EQ(responses[0].sourceNode, 5);
    EXPECT_TRUE(_a->callsOf("done")[0].success);
    const auto messages = _b->callsOf("msg");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].service, LT_REQUEST);
    EXPECT_EQ(messages[0].sourceSubnet, 1);
    EXPECT_EQ(messages[0].sourceNode, 126);
    // B releases the request just after its answer left.
    EXPECT_TRUE(eventually([&] { return _b->getUnreleasedCount() == 0; }));
    // No waiting is needed on this side: respArrives releases the response before logging it, and
    // the completion has already been seen.
    EXPECT_EQ(_a->getUnreleasedCount(), 0);
}

TEST_F(TransactionsTest, hundredOutstandingMessagesExhaustAllocationTillACompletion)
{
    std::vector<LtMsgOut*> messages;
    for (int i = 0; i < 100; ++i) {
        LtMsgOut* m = _a->msgAlloc();
        ASSERT_NE(m, nullptr) << i;
        messages.push_back(m);
    }
    // The messages have merely been allocated, not sent, yet they fill the limit of 100.
    EXPECT_EQ(_a->msgAlloc(), nullptr);
    LtMsgOut* priority = _a->msgAllocPriority();
    EXPECT_NE(priority, nullptr) << "the priority pool counts apart";
    _a->msgFree(priority);
    // The first acknowledgement is lost, so that the message stays outstanding.
    std::atomic<bool> holdAcks{true};
    LtSegment::obtain("s1")->setDropFilter([&](const LtPacket& p) {
        LtFrame f;
        return holdAcks.load() && LtFrameCodec::decode(p.data, p.length, f) && f.pduFormat == LT_PDU_TPDU &&
               f.pduType == LT_TPDU_ACK;
    });
    // One message is sent; the other 99 just keep their slots occupied until the end.
    LtMsgOut* first = messages[0];
    first->setTag(new LtMsgTag(1));
    first->setServiceType(LT_ACKD);
    first->setCode(0x10);
    first->getAddress() = toSubnetNode(1, 5);
    _a->send(first);
    ASSERT_TRUE(_trafficB.waitCount(LtTrafficEvent::TRANSMITTED, -1, 1));
    EXPECT_EQ(_a->msgAlloc(), nullptr) << "sent, not yet completed";
    // The filter stays installed but now lets acknowledgements through, so the retry after 512 ms
    // is acknowledged and its completion frees one slot.
    holdAcks = false;
    _clock.clock().advance(512);
    ASSERT_TRUE(_a->waitForKind("done"));
    LtMsgOut* again = _a->msgAlloc();
    EXPECT_NE(again, nullptr);
    _a->msgFree(again);
    // Starts at 1 because message 0 was handed over with send, while the others still belong to
    // the test.
    for (size_t i = 1; i < messages.size(); ++i) _a->msgFree(messages[i]);
}

TEST_F(TransactionsTest, consecutiveTransactionsUseFreshTransactionIds)
{
    std::vector<int> tids;
    std::mutex mutex;
    // Used as a tap: it notes the transaction id of the requests and returns false, so nothing is
    // dropped.
    LtSegment::obtain("s1")->setDropFilter([&](const LtPacket& p) {
        LtFrame f;
        if (LtFrameCodec::decode(p.data, p.length, f) && f.pduFormat == LT_PDU_SPDU && f.pduType == LT_SPDU_REQUEST) {
            std::lock_guard<std::mutex> lock(mutex);
            tids.push_back(f.tid);
        }
        return false;
    });
    // Twenty requests cannot have distinct ids in the range 1 to 15, so some ids must come round
    // again during the run.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(_a->sendTo(i, LT_REQUEST, 0x51, {}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_a->waitForKind("done", 20));
    for (const Call& c : _a->callsOf("done")) EXPECT_TRUE(c.success);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(tids.size(), 20u);
    for (size_t i = 0; i < tids.size(); ++i) {
        EXPECT_GE(tids[i], 1);
        EXPECT_LE(tids[i], 15);
        if (i > 0) {
            EXPECT_NE(tids[i], tids[i - 1]);
        }
    }
    // Reused ids must still count as new requests at B, even though the clock has not moved.
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::RECEIVED, 0x51), 20) << "none taken for a duplicate";
}

TEST_F(TransactionsTest, anIdStillRememberedByItsDestinationIsNotUsedAgain)
{
    // A request to B, then one message to each of fourteen other nodes: the
    // id counter comes round to the id B keeps a record of, well within its
    // receive timer (the clock stands still).
    ASSERT_TRUE(_a->sendTo(1, LT_REQUEST, 0x51, {}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_a->waitForDone(1));
    // With 0 retries a repeated message is a single frame that completes without a clock step, yet
    // it takes a transaction id. One request and fourteen of these use up the 15 ids, so plain
    // counting would give the next request the first one's id.
    for (int n = 0; n < 14; ++n)
        ASSERT_TRUE(_a->sendTo(100 + n, LT_UNACKD_RPT, 0x12, {}, toSubnetNode(2, 1 + n, 16, 0)));
    ASSERT_TRUE(_a->waitForKind("done", 15));
    // The code differs from the first request so that the answers can be told apart: 0x53 gives
    // 0x33, whereas a replay of the remembered answer would give 0x31.
    ASSERT_TRUE(_a->sendTo(2, LT_REQUEST, 0x53, {}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_a->waitForDone(2));
    bool success = false;
    const std::vector<Call> responses = _a->responsesOf(2, &success);
    EXPECT_TRUE(success);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].code, 0x33) << "B took it for a repeat of the first request";
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::RECEIVED, 0x53), 1);
    // Without a code the count covers duplicates of whatever kind.
    EXPECT_EQ(_trafficB.count(LtTrafficEvent::DUPLICATE), 0);
}

TEST_F(TransactionsTest, messageThatCannotBeBuiltCompletesFalse)
{
    // Left as constructed, with no destination set.
    LtOutgoingAddress unbound;
    ASSERT_TRUE(_a->sendTo(5, LT_ACKD, 0x10, {}, unbound));
    LtOutgoingAddress noDomain;
    noDomain.setSubnetNode(5, 1, 5, 512, 3); // no such domain entry
    ASSERT_TRUE(_a->sendTo(6, LT_ACKD, 0x10, {}, noDomain));
    ASSERT_TRUE(_a->waitForKind("done", 2));
    for (const Call& c : _a->callsOf("done")) EXPECT_FALSE(c.success) << c.tag;
    // Both messages fail before a frame is made, so the count over all codes stays at zero.
    EXPECT_EQ(_trafficA.count(LtTrafficEvent::TRANSMITTED), 0);
}

// A sender that asks for no completion: its unacknowledged messages still go
// out and arrive, end without msgCompletes and give their slot back; a failed
// one is counted instead. Acknowledged messages and requests complete as ever.
TEST_F(TransactionsTest, unacknowledgedMessagesWithoutACompletionEndSilently)
{
    struct Case {
        const char* name;
        int service;
        LtOutgoingAddress address;
        bool arrives;
        bool completes;
        int transmitErrors;
    };
    LtOutgoingAddress noDomain;
    noDomain.setSubnetNode(5, 1, 5, 512, 3);
    const Case cases[] = {
        {"unacknowledged", LT_UNACKD, toSubnetNode(1, 5), true, false, 0},
        {"repeated", LT_UNACKD_RPT, toSubnetNode(1, 5, 64, 2), true, false, 0},
        {"unacknowledged, no domain entry", LT_UNACKD, noDomain, false, false, 1},
        {"acknowledged", LT_ACKD, toSubnetNode(1, 5), true, true, 0},
        {"request", LT_REQUEST, toSubnetNode(1, 5), true, true, 0},
    };
    // This serves the request case; msgArrives answers no other service, so the remaining cases
    // are unaffected.
    _b->setAutoResponse(0x01, {});
    // Raised before use, so the cases send 0x21 to 0x25. The traffic logs are not cleared between
    // cases, and a code of its own keeps a case from counting earlier frames.
    int code = 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share tag 7 and read the first completion in the log, so calls and status
        // counters left from the previous case would spoil the checks.
        _a->clearCalls();
        _b->clearCalls();
        _a->clearStatus();
        // One slot: the next message can only be had once this one gave it back.
        _a->setMessageOutMaximum(1, 1);
        LtMsgOut* message = _a->msgAlloc();
        ASSERT_NE(message, nullptr);
        // Kept in a local because its owner depends on the case: msgCompletes deletes the tag when
        // a completion comes, otherwise the test has to.
        auto* tag = new LtMsgTag(7);
        message->setTag(tag);
        message->setCompletionWanted(false);
        message->setServiceType(c.service);
        message->setCode(++code);
        message->getAddress() = c.address;
        _a->send(message);
        if (c.arrives) {
            ASSERT_TRUE(_b->waitForKind("msg"));
        }
        if (c.service == LT_UNACKD_RPT) {
            // The first frame goes out without a timer; two steps of 64 ms then bring copies two
            // and three.
            ASSERT_TRUE(_trafficA.waitCount(LtTrafficEvent::TRANSMITTED, code, 1));
            for (int copy = 2; copy <= 3; ++copy) {
                _clock.clock().advance(64);
                ASSERT_TRUE(_trafficA.waitCount(LtTrafficEvent::TRANSMITTED, code, copy));
            }
        }
        LtMsgOut* next = nullptr;
        // Polling ends at the first success, so exactly one message is held in next and freed
        // afterwards.
        ASSERT_TRUE(eventually([&] { return (next = _a->msgAlloc()) != nullptr; }));
        _a->msgFree(next);
        if (c.completes) {
            ASSERT_TRUE(_a->waitForDone(7));
            EXPECT_TRUE(_a->callsOf("done")[0].success);
        } else {
            // The tag stayed ours; an acknowledged message after it completes
            // first, so none is on its way.
            delete tag;
            _a->setMessageOutMaximum(100, 100);
            ASSERT_TRUE(_a->sendTo(8, LT_ACKD, 0x10, {}, toSubnetNode(1, 5)));
            ASSERT_TRUE(_a->waitForDone(8));
            // The one completion is that of tag 8, the message sent just above.
            EXPECT_EQ(_a->callsOf("done").size(), 1u);
        }
        LtStatus status;
        ASSERT_EQ(_a->retrieveStatus(status), LT_NO_ERROR);
        // For the message without a domain entry this counter is the sign of failure, since no
        // completion reports it.
        EXPECT_EQ(status.getTransmitErrors(), c.transmitErrors);
    }
}

} // namespace
