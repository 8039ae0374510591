// The receive records on their own: what is a repeat, how long a record
// lasts, which transaction a cached answer belongs to, and the bound.
#include "platform/lonstack/engine/ReceiveRecords.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lonstack_test {
namespace {

using namespace lonstack;

// Follows a sender's record from open() through repeats, cached replies and challenges until it
// runs out or is forgotten. Records are found by the sender's key, and the transaction id is then
// compared, so a sender's next transaction takes over the same record under a new record id. Times
// are passed in as plain milliseconds, so no clock is needed.
RxContext from(int subnet, int node, int tid, bool priority = false, int receiveTimerMs = 768)
{
    RxContext ctx;
    ctx.domain[0] = 0x11;
    ctx.domainLength = 1;
    ctx.sourceSubnet = subnet;
    ctx.sourceNode = node;
    ctx.priority = priority;
    ctx.tid = tid;
    ctx.receiveTimerMs = receiveTimerMs;
    // Worked out last, since it is derived from the fields above. A test that changes one of them
    // afterwards has to call senderKey() again.
    ctx.key = ctx.senderKey();
    return ctx;
}

LtPacket packetOf(byte b)
{
    LtPacket p;
    p.set(&b, 1);
    return p;
}

TEST(ReceiveRecords, aRepeatIsTheSameIdFromTheSameSenderWhileItsRecordLasts)
{
    struct Case {
        const char* name;
        RxContext again;
        uint64_t atMs;
        bool repeat;
    } cases[] = {
        {"the same id at once", from(1, 5, 3), 10, true},
        {"the same id just before the receive timer runs out", from(1, 5, 3), 767, true},
        {"the same id once it ran out", from(1, 5, 3), 768, false},
        {"another id", from(1, 5, 4), 10, false},
        {"the same id from another node", from(1, 6, 3), 10, false},
        {"the same id at the other priority", from(1, 5, 3, true), 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, because a repeat that is found renews its record.
        ReceiveRecords records;
        ASSERT_NE(records.open(from(1, 5, 3), 0), nullptr);
        EXPECT_EQ(records.repeatOf(c.again.key, c.again.tid, c.atMs) != nullptr, c.repeat);
    }
    // A domain of another length is another sender, even with the same bytes.
    ReceiveRecords records;
    records.open(from(1, 5, 3), 0);
    RxContext longer = from(1, 5, 3);
    longer.domainLength = 3;
    EXPECT_EQ(records.repeatOf(longer.senderKey(), 3, 10), nullptr);
}

TEST(ReceiveRecords, eachRepeatRenewsTheRecordAndAGroupTimerHoldsItsOwnTime)
{
    ReceiveRecords records;
    records.open(from(1, 5, 3), 0);
    // Repeats 700 ms apart keep it alive well past one receive timer.
    for (uint64_t t = 700; t <= 2800; t += 700) EXPECT_NE(records.repeatOf(from(1, 5, 3).key, 3, t), nullptr) << t;
    // The last renewal, at 2800, moved the end to 3568, and at that very millisecond the record is
    // already over.
    EXPECT_EQ(records.repeatOf(from(1, 5, 3).key, 3, 2800 + 768), nullptr);

    ReceiveRecords group;
    group.open(from(1, 5, 3, false, 2048), 0);
    // The key comes from a context with the default 768 ms, yet it finds the record at 2000: the
    // timer is the record's own and no part of the key.
    EXPECT_NE(group.repeatOf(from(1, 5, 3).key, 3, 2000), nullptr);
}

TEST(ReceiveRecords, aCachedAnswerStaysWithTheTransactionItWasMadeFor)
{
    ReceiveRecords records;
    const RxContext first = from(1, 5, 3);
    // The id is copied out because the record itself is reused by the second open() below.
    const uint64_t firstId = records.open(first, 0)->id;
    records.cacheReply(first.key, firstId, packetOf(0xA1));
    const LtPacket* reply = records.cachedReply(first.key, 3, 10);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->data[0], 0xA1);
    EXPECT_EQ(records.cachedReply(first.key, 4, 10), nullptr) << "a reminder of another id";
    // The lookup at 10 did not renew the record, or it would have lasted until 778.
    EXPECT_EQ(records.cachedReply(first.key, 3, 768), nullptr) << "a reminder after the record ran out";

    // The sender's next transaction takes the record: the answer of the
    // first, made late (a delay fault), is not kept for it.
    const RxContext second = from(1, 5, 4);
    ReceiveRecords::Record* next = records.open(second, 20);
    EXPECT_NE(next->id, firstId);
    records.cacheReply(first.key, firstId, packetOf(0xA1));
    EXPECT_FALSE(next->hasReply);
    EXPECT_EQ(records.faultOf(first.key, firstId, LtFault{LtFault::DELAY, 5}).kind, LtFault::DELAY)
        << "a record gone to another transaction gives the fallback";
}

TEST(ReceiveRecords, theNodeKeepsABoundedNumberAndSweepsThoseThatRanOut)
{
    ReceiveRecords records;
    // Each i gives another subnet and node, so each open needs a record of its own: 250 becomes
    // subnet 3, node 51.
    for (int i = 0; i < static_cast<int>(ReceiveRecords::MAX_RECORDS); ++i)
        ASSERT_NE(records.open(from(1 + i / 100, 1 + i % 100, 1), 0), nullptr) << i;
    EXPECT_EQ(records.open(from(99, 1, 1), 10), nullptr) << "full while every record lasts";
    EXPECT_NE(records.open(from(1, 1, 2), 10), nullptr) << "a known sender reuses its record";
    EXPECT_NE(records.open(from(99, 1, 1), 768), nullptr) << "those that ran out are swept for a new sender";
    // The known sender's record was reopened at 10 and lasts until 778, so it survives the sweep
    // at 768 and is joined by the new sender's.
    EXPECT_EQ(records.size(), 2u);
}

TEST(ReceiveRecords, aChallengeIsPendingUntilProvenAndDiffersEachTime)
{
    ReceiveRecords records;
    const RxContext ctx = from(1, 5, 3);
    ReceiveRecords::Record* record = records.open(ctx, 0);
    records.challenge(*record, packetOf(0x42));
    byte first[ReceiveRecords::CHALLENGE_LENGTH];
    // Copied so that it can be compared with the challenge of another sender further down.
    std::memcpy(first, record->challenge, sizeof(first));
    EXPECT_EQ(records.challenged(ctx.key, 4), nullptr) << "a reply with another id";
    ASSERT_EQ(records.challenged(ctx.key, 3), record);
    EXPECT_EQ(record->original.data[0], 0x42);
    ReceiveRecords::proven(*record, 500);
    EXPECT_EQ(records.challenged(ctx.key, 3), nullptr) << "taken once";
    // Proven at 500, the record lasts until 1268, so 1267 is the last millisecond that still
    // counts as a repeat.
    EXPECT_NE(records.repeatOf(ctx.key, 3, 500 + 767), nullptr) << "renewed when proven";

    // The packet is the same as before, so the difference in the challenge cannot come from its
    // content.
    records.challenge(*records.open(from(1, 6, 3), 0), packetOf(0x42));
    EXPECT_NE(std::memcmp(first, records.find(from(1, 6, 3).key)->challenge, sizeof(first)), 0);
    records.forget(ctx.key);
    EXPECT_EQ(records.find(ctx.key), nullptr);
}

} // namespace
} // namespace lonstack_test
