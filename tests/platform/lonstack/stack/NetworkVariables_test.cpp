// Bound network variables between two stacks: propagation, polling,
// turnaround and the completion of each; and transactions to groups and
// broadcasts with response limits.
#include "platform/lonstack/stack/StackTestHost.h"

#include <set>

using namespace lonstack_test;

namespace {

// Runs small networks of nodes inside the test process, on logical channels and a manual clock,
// and checks what each node's application is told. NetworkVariablesTest gives stack A an output
// and stack B an input; a test ties them with bind, starts a propagation or a poll, then waits for
// the recorded "nv" and "nvDone" calls. The same pair serves to create, fetch and delete variables
// by index. GroupTest puts four nodes on one channel and counts acknowledgements and answers.
// Calls stay in the record, so a second completion is awaited as a count of 2.
class NetworkVariablesTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        for (const char* name : {"LON1", "LON2", "LON3"})
            _channels.emplace_back(new LtLtLogicalChannel(name, nullptr, nullptr, 1, false));
        // The channels LON1 and LON2 share s1; LON3 is on s2, alone.
        _a.reset(new TestApp("A", _channels[0].get()));
        _b.reset(new TestApp("B", _channels[1].get()));
        ASSERT_EQ(_a->start(1, "9000010203040506", 2, 15, 4, 0, 2), LT_NO_ERROR);
        ASSERT_EQ(_b->start(2, "9000010203040506", 2, 15, 4, 0, 2), LT_NO_ERROR);
        // A becomes node 1 and B node 2 of subnet 1. The tests rely on these numbers, both in the
        // node passed to bind and in the source node expected with an update.
        configure(*_a, 1, 1, false);
        configure(*_b, 1, 2, false);
        // Each variable is the first one registered on its stack and so gets index 0, the index
        // the tests pass to bind. The fixture keeps plain pointers and deletes neither.
        _output = new LtNetworkVariable(0, 2, 0, 0, true, 0, "nvoOut", nullptr, 0, 0);
        _input = new LtNetworkVariable(0, 2, 0, 0, false, 0, "nviIn", nullptr, 0, 0);
        ASSERT_EQ(_a->registerNetworkVariable(_output), LT_NO_ERROR);
        ASSERT_EQ(_b->registerNetworkVariable(_input), LT_NO_ERROR);
    }
    void TearDown() override
    {
        // The stacks were built on raw pointers to the channels, so they go first; clearing the
        // channels earlier would leave the stacks with dangling pointers.
        _a.reset();
        _b.reset();
        _channels.clear();
        StackFixture::TearDown();
    }

    // Binds a variable of a stack to selector through address entry 0,
    // subnet/node form towards node.
    static void bind(TestApp& stack, int nvIndex, int selector, int node, int service = LT_ACKD)
    {
        LtAddressConfiguration address(0);
        // The bytes supply a complete entry in form 1; node, timer and retry are then replaced by
        // the setters. The temporary from hex lives until the end of this statement, long enough
        // for the parse.
        ASSERT_TRUE(address.fromLonTalk(hex("01 00 43 04 01").data(), 5, 1));
        address.setNode(node);
        address.setTxTimer(64);
        address.setRetry(1);
        ASSERT_EQ(stack.updateAddressConfiguration(address), LT_NO_ERROR);
        LtNetworkVariableConfiguration config;
        // The current entry is read first, so that the update changes only selector, address index
        // and service and keeps the rest as registration left it.
        ASSERT_EQ(stack.getNetworkVariableConfiguration(nvIndex, config), LT_NO_ERROR);
        config.setSelector(selector);
        config.setAddressTableIndex(0);
        config.setServiceType(service);
        ASSERT_EQ(stack.updateNetworkVariableConfiguration(config), LT_NO_ERROR);
    }

    std::vector<std::unique_ptr<LtLtLogicalChannel>> _channels;
    std::unique_ptr<TestApp> _a;
    std::unique_ptr<TestApp> _b;
    LtNetworkVariable* _output = nullptr;
    LtNetworkVariable* _input = nullptr;
};

TEST_F(NetworkVariablesTest, propagationReachesTheBoundInputAndCompletes)
{
    // A's address entry names node 2 and B's names node 1; the shared selector 0x0234 is what
    // makes the output and the input one connection.
    bind(*_a, 0, 0x0234, 2);
    bind(*_b, 0, 0x0234, 1);
    EXPECT_TRUE(_output->isBound(0, 3));
    const byte value[] = {0x12, 0x34};
    ASSERT_TRUE(_output->setNvData(value, 2));
    // The update waits on the segment until the clock moves, so the first
    // propagation is surely still under way when the second is asked for.
    auto segment = LtSegment::obtain("s1");
    segment->setLatency(10);
    ASSERT_EQ(_a->propagate(_output), LT_NO_ERROR);
    EXPECT_EQ(_a->propagate(_output), LT_NOT_READY) << "still under way";
    ASSERT_TRUE(settle({_a.get()})); // the update is on the segment, due in 10 ms
    // With the latency back at 0, the messages that follow need no more clock steps. The update
    // already queued still has its 10 ms to wait, which the advance supplies.
    segment->setLatency(0);
    _clock.clock().advance(10);
    ASSERT_TRUE(_b->waitForKind("nv"));
    EXPECT_EQ(_b->callsOf("nv")[0].data, (std::vector<byte>{0x12, 0x34}));
    EXPECT_EQ(_b->callsOf("nv")[0].sourceNode, 1);
    ASSERT_TRUE(_a->waitForKind("nvDone"));
    EXPECT_TRUE(_a->callsOf("nvDone")[0].success);
    EXPECT_EQ(_a->propagate(_output), LT_NO_ERROR) << "free again";
    ASSERT_TRUE(_a->waitForKind("nvDone", 2));
    // An input does not propagate; an output does not poll.
    EXPECT_EQ(_b->propagate(_input), LT_INVALID_PARAMETER);
    EXPECT_EQ(_a->poll(_output), LT_INVALID_PARAMETER);
}

TEST_F(NetworkVariablesTest, pollFetchesTheOutputValueAsAnUpdate)
{
    bind(*_a, 0, 0x0234, 2);
    bind(*_b, 0, 0x0234, 1);
    const byte value[] = {0x0A, 0x0B};
    ASSERT_TRUE(_output->setNvData(value, 2));
    ASSERT_EQ(_b->poll(_input), LT_NO_ERROR);
    ASSERT_TRUE(_b->waitForKind("nvDone"));
    // There is no separate wait for "nv": the test requires the polled value to be reported before
    // the completion it has just waited for.
    ASSERT_EQ(_b->callsOf("nv").size(), 1u);
    EXPECT_EQ(_b->callsOf("nv")[0].data, (std::vector<byte>{0x0A, 0x0B}));
    EXPECT_TRUE(_b->callsOf("nvDone")[0].success);
    byte stored[2] = {};
    // The polled value must also be stored in the input variable itself, not just handed to the
    // application; the return value is the number of bytes copied.
    EXPECT_EQ(_input->copyNvData(stored, 2), 2);
    EXPECT_EQ(stored[1], 0x0B);
}

TEST_F(NetworkVariablesTest, unboundOutputCompletesWithoutTrafficAndTurnaroundStaysInside)
{
    TrafficLog log;
    // Attached after SetUp, so the log counts only what this test makes A send. No bind has been
    // called, which leaves the output without a destination.
    log.attach(*_a);
    ASSERT_EQ(_a->propagate(_output), LT_NO_ERROR);
    ASSERT_TRUE(_a->waitForKind("nvDone"));
    EXPECT_TRUE(_a->callsOf("nvDone")[0].success);
    EXPECT_EQ(log.count(LtTrafficEvent::TRANSMITTED), 0);
    // A second variable of A, an input, bound to the same selector with
    // turnaround: the update reaches it without the network.
    auto* local = new LtNetworkVariable(0, 2, 0, 0, false, 0, "nviLocal", nullptr, 0, 0);
    ASSERT_EQ(_a->registerNetworkVariable(local), LT_NO_ERROR);
    // Index 0 is the output and index 1 the new input, in order of registration. Both entries need
    // the change, and no address entry is set for either.
    for (int index : {0, 1}) {
        LtNetworkVariableConfiguration config;
        ASSERT_EQ(_a->getNetworkVariableConfiguration(index, config), LT_NO_ERROR);
        config.setSelector(0x0300);
        config.setTurnaround(true);
        ASSERT_EQ(_a->updateNetworkVariableConfiguration(config), LT_NO_ERROR);
    }
    const byte value[] = {7, 7};
    ASSERT_TRUE(_output->setNvData(value, 2));
    ASSERT_EQ(_a->propagate(_output), LT_NO_ERROR);
    ASSERT_TRUE(_a->waitForKind("nv"));
    EXPECT_EQ(_a->callsOf("nv")[0].nvIndex, 1);
    EXPECT_EQ(_a->callsOf("nv")[0].data, (std::vector<byte>{7, 7}));
    EXPECT_EQ(log.count(LtTrafficEvent::TRANSMITTED), 0);
}

TEST_F(NetworkVariablesTest, definitionVariablesAreTheOnesTheNodeServes)
{
    // Index 2 of B's four: changeable length, an output, created through the definition.
    ASSERT_EQ(_b->createNvs(2, 8, 2, 0x80200000u, "nvoDyn", 65535, 65535), LT_NO_ERROR);
    struct Refusal {
        int index;
        int length;
        const char* name;
        LtErrorType result;
    };
    // The rows run against a B with index 0 registered and index 2 just created. Index 3 is free
    // and within capacity, so the third row is refused for its length of 229 alone.
    const Refusal refusals[] = {
        {2, 2, "other", LT_IN_USE},        // another variable at a taken index
        {0, 2, "nviIn", LT_IN_USE},        // a registered one is there
        {3, 229, "big", LT_INVALID_PARAMETER},
        {-1, 2, "negative", LT_INVALID_PARAMETER},
        {9, 2, "beyond", LT_NO_RESOURCES}, // capacity 4
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(_b->createNvs(r.index, 8, r.length, 0x80000000u, r.name, 65535, 65535), r.result) << r.name;
    EXPECT_EQ(_b->createNvs(2, 8, 2, 0x80200000u, "nvoDyn", 65535, 65535), LT_NO_ERROR) << "the same again";
    // Two creations of the same variable succeeded, yet just one "nvAdded" may be recorded:
    // repeating an identical definition adds nothing.
    ASSERT_TRUE(_b->waitForKind("nvAdded"));
    EXPECT_EQ(_b->callsOf("nvAdded").size(), 1u);
    EXPECT_EQ(_b->getNv(0), _input) << "a registered variable is found by its index too";

    // This pointer belongs to the stack and is not used again once index 2 is deleted below.
    NdNetworkVariable* nv = _b->getNv(2);
    ASSERT_NE(nv, nullptr);
    ASSERT_TRUE(nv->getFlags() & NdNetworkVariable::CHANGEABLE_LENGTH);
    nv->setStandardTypeIndex(105);
    // The second lookup shows that getNv hands out the served variable and not a copy, since the
    // change made through the first pointer is seen.
    EXPECT_EQ(_b->getNv(2)->getStandardTypeIndex(), 105);
    const byte value[] = {1, 2, 3, 4};
    // Four bytes are accepted although the length is 2. The fetch then serves 1, 2, and after
    // setLength(4) it serves 1, 2, 3, 4 without the value being set again.
    ASSERT_TRUE(nv->setNvData(value, 4));
    // A fetch by index answers with the index and the value at the served length.
    auto fetch = [&](int tag, bool* success) {
        // Asks B for index 2. Each call needs a tag of its own, because completion and answers are
        // looked up by tag. The checks are EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(_a->sendTo(tag, LT_REQUEST, 0x73, {0x02}, toSubnetNode(1, 2)));
        EXPECT_TRUE(_a->waitForDone(tag));
        const std::vector<Call> answers = _a->responsesOf(tag);
        *success = !answers.empty() && answers[0].code == 0x33;
        return answers.empty() ? std::vector<byte>() : answers[0].data;
    };
    bool success = false;
    EXPECT_EQ(fetch(1, &success), (std::vector<byte>{0x02, 1, 2})) << "defined length 2";
    EXPECT_TRUE(success);
    ASSERT_TRUE(nv->setLength(4));
    EXPECT_EQ(fetch(2, &success), (std::vector<byte>{0x02, 1, 2, 3, 4})) << "the new length is served";

    // Three outcomes are kept apart: index 0 holds a registered variable and may not be deleted,
    // index 3 holds nothing, and index 2 can be deleted once.
    EXPECT_EQ(_b->deleteNvs(0), LT_INVALID_PARAMETER) << "a static variable stays";
    EXPECT_EQ(_b->deleteNvs(3), LT_NOT_FOUND);
    ASSERT_EQ(_b->deleteNvs(2), LT_NO_ERROR);
    EXPECT_EQ(_b->getNv(2), nullptr);
    EXPECT_EQ(_b->deleteNvs(2), LT_NOT_FOUND);
    ASSERT_TRUE(_b->waitForKind("nvDeleted"));
    fetch(3, &success);
    EXPECT_FALSE(success) << "nothing is served at the index any more";
    // Lets outstanding calls reach the application before counting, so that a surplus "nvDeleted"
    // would show up.
    ASSERT_TRUE(delivered(*_b));
    ASSERT_EQ(_b->callsOf("nvDeleted").size(), 1u);
    EXPECT_EQ(_b->callsOf("nvDeleted")[0].nvIndex, 2);
    // The index is free for a new variable.
    EXPECT_EQ(_b->createNvs(2, 8, 3, 0x80000000u, "nvoNew", 65535, 65535), LT_NO_ERROR);
    ASSERT_NE(_b->getNv(2), nullptr);
    EXPECT_EQ(_b->getNv(2)->getLength(), 3);
}

// Four nodes on one channel, where position i in _nodes has node address 1 + i. The first three
// also have member number i in the group, and node 3 is the outsider that must stay silent.
class GroupTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        _channel.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        for (int i = 0; i < 4; ++i) {
            _nodes.emplace_back(new TestApp("member", _channel.get()));
            ASSERT_EQ(_nodes.back()->start(1 + i), LT_NO_ERROR);
            configure(*_nodes.back(), 1, 1 + i, false);
            // Each node answers with its own position as data, so a test can tell from the bytes
            // who responded.
            _nodes.back()->setAutoResponse(0x01, {static_cast<byte>(i)});
        }
        // Nodes 0, 1 and 2 are members 0, 1, 2 of group 9 (size 3); node 3 is not.
        for (int i = 0; i < 3; ++i) {
            LtAddressConfiguration group(1);
            ASSERT_TRUE(group.fromLonTalk(hex("83 00 43 54 09").data(), 5, 1));
            // The three entries are parsed from the same bytes and differ only in the member
            // number set here.
            group.setMember(i);
            ASSERT_EQ(_nodes[static_cast<size_t>(i)]->updateAddressConfiguration(group), LT_NO_ERROR);
        }
    }
    void TearDown() override
    {
        // The nodes hold a raw pointer to the channel and must be gone before it.
        _nodes.clear();
        _channel.reset();
        StackFixture::TearDown();
    }

    std::unique_ptr<LtLtLogicalChannel> _channel;
    std::vector<std::unique_ptr<TestApp>> _nodes;
};

TEST_F(GroupTest, groupTransactionsCompleteWithTheOtherMembersAnswers)
{
    TestApp& sender = *_nodes[0];
    LtOutgoingAddress group;
    // The sender is itself a member, so a group of size 3 leaves two answers to wait for, those of
    // members 1 and 2.
    group.setGroup(0, 9, 3, 512, 3);
    ASSERT_TRUE(sender.sendTo(1, LT_ACKD, 0x10, {}, group));
    ASSERT_TRUE(sender.waitForKind("done"));
    EXPECT_TRUE(sender.callsOf("done")[0].success) << "both other members acknowledged";
    ASSERT_TRUE(_nodes[1]->waitForKind("msg"));
    ASSERT_TRUE(_nodes[2]->waitForKind("msg"));
    EXPECT_EQ(_nodes[3]->callsOf("msg").size(), 0u);

    ASSERT_TRUE(sender.sendTo(2, LT_REQUEST, 0x15, {}, group));
    ASSERT_TRUE(sender.waitForKind("done", 2));
    // A set, because the answers may come in either order. Member 0 is the sender and must not be
    // among them.
    std::set<int> responders;
    for (const Call& c : sender.callsOf("resp")) responders.insert(c.data.at(0));
    EXPECT_EQ(responders, (std::set<int>{1, 2}));
}

TEST_F(GroupTest, broadcastRequestEndsAtItsResponseLimit)
{
    TestApp& sender = *_nodes[0];
    LtOutgoingAddress limited;
    limited.setBroadcast(0, 0, 2, 512, 3);
    // Three other nodes could answer this broadcast; the limit completes the transaction
    // successfully at the second answer.
    limited.setResponseLimit(2);
    ASSERT_TRUE(sender.sendTo(3, LT_REQUEST, 0x15, {}, limited));
    ASSERT_TRUE(sender.waitForKind("done"));
    EXPECT_TRUE(sender.callsOf("done")[0].success);
    EXPECT_EQ(sender.callsOf("resp").size(), 2u) << "no later answer after the completion";
    // An acknowledged broadcast ends with the first acknowledgement.
    ASSERT_TRUE(sender.sendTo(4, LT_ACKD, 0x10, {}, toBroadcast(0)));
    ASSERT_TRUE(sender.waitForKind("done", 2));
    EXPECT_TRUE(sender.callsOf("done")[1].success);
}

} // namespace
