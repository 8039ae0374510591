// A member's request transaction on the stack's manual clock: its resend schedule, the endless
// notification, what answers it; and the burst counter of failures.

#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/FailHandler.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Transactions : public ::testing::Test {
protected:
    Transactions() : member(&channel), trans(&member)
    {
        member.m_u32IpAddress = 0x7F000002;
        member.m_u16Port = 1628;
    }
    uint32_t now() { return static_cast<uint32_t>(clock.clock().monotonicMs()); }
    bool start(int expected = 246, int requestId = 7)
    {
        sockaddr_in to{};
        // The destination stays all zero because these tests only ask the schedule what is due and
        // send nothing themselves.
        return trans.XStart(packet, sizeof packet, to, expected, requestId);
    }
    // The offsets from the start at which the schedule resends, looked at every millisecond up
    // to the end, and where it gave up (0: it did not).
    std::vector<uint32_t> resends(uint32_t until, uint32_t* exhaustedAt = nullptr)
    {
        const uint32_t start = now();
        std::vector<uint32_t> at;
        for (uint32_t t = 1; t <= until; ++t) {
            // The time is passed in, so the manual clock itself stands still during the loop. The
            // start read above must equal the time at which the request began, so call this right
            // after starting it.
            const CDevTrans::Check c = trans.CheckSchedule(start + t);
            if (c == CDevTrans::eResend) at.push_back(t);
            if (c == CDevTrans::eExhausted && exhaustedAt != nullptr) *exhaustedAt = t;
        }
        return at;
    }

    // The order of these members matters: the channel is passed to the member and the member to
    // the transaction, so each must exist before the next, and destruction runs the other way
    // round.
    lonstack_test::ManualClockScope clock;
    CLtipChannel channel;
    CLtipDev member;
    CDevTrans trans;
    const uint8_t packet[24] = {0, 24, 1, 247};
};

TEST_F(Transactions, ARequestIsResentAfterTwoThreeFourAndFiveSecondsThenGivenUp)
{
    EXPECT_EQ(CDevTrans::AUTH_NEVER, trans.m_nAuthMode);
    ASSERT_TRUE(start());
    EXPECT_EQ(CDevTrans::AUTH_AS_CHANNEL, trans.m_nAuthMode);
    uint32_t exhausted = 0;
    // A wait is over only when it has been exceeded, which adds 1 ms each time: 2001, then 3001
    // more is 5002, 4001 more is 9003 and 5001 more is 14004. The final wait of 6001 ends at 20005
    // with giving up.
    EXPECT_EQ((std::vector<uint32_t>{2001, 5002, 9003, 14004}), resends(40000, &exhausted));
    EXPECT_EQ(20005u, exhausted);
    EXPECT_FALSE(trans.IsOpen());
    EXPECT_EQ(1u, trans.m_bFailed);
    EXPECT_FALSE(trans.HasRequest());
    EXPECT_EQ(-1, trans.m_nRequestId);
}

TEST_F(Transactions, ANotificationGoesOnEveryThirtySecondsAndCountsAsFailed)
{
    ASSERT_TRUE(start());
    trans.MakeEndless();
    const std::vector<uint32_t> at = resends(100000);
    std::vector<uint32_t> expected;
    uint32_t t = 0;
    // Seven waits of 6001 lead to 42007, the four growing ones to 44008, 47009, 51010 and 56011.
    // After that a resend follows every 30001, so 86012 is the last one before 100000.
    for (int i = 0; i < 7; ++i) expected.push_back(t += 6001);
    for (uint32_t wait : {2001u, 3001u, 4001u, 5001u}) expected.push_back(t += wait);
    while (t + 30001 <= 100000) expected.push_back(t += 30001);
    EXPECT_EQ(expected, at);
    // Unlike an ordinary request, an endless one stays open after it has been marked as failed.
    EXPECT_TRUE(trans.IsOpen());
    EXPECT_EQ(1u, trans.m_bFailed);
    EXPECT_EQ(CDevTrans::eEndless, trans.m_nEndless);
}

TEST_F(Transactions, TheAnswerIsItsTypeOrAResponseWithItsRequestId)
{
    ASSERT_TRUE(start(113, 42));
    struct Case {
        int type;
        int requestId;
        bool answers;
    } cases[] = {{113, -1, true}, {7, 42, true}, {7, 43, false}, {4, -1, false}, {7, -1, false}};
    for (const Case& c : cases) EXPECT_EQ(c.answers, trans.IsAnsweredBy(c.type, c.requestId)) << c.type << "/" << c.requestId;
    ASSERT_TRUE(start(113, -1));
    EXPECT_FALSE(trans.IsAnsweredBy(7, -1)) << "no id, no match by id";
    trans.End();
    EXPECT_FALSE(trans.IsAnsweredBy(113));
}

TEST_F(Transactions, TheModelsOperationsActOnlyOnAHeldRequest)
{
    // Start and Restart work on the packet kept from an earlier request. A new transaction holds
    // none, so both refuse.
    EXPECT_FALSE(trans.Start(113, 1));
    EXPECT_FALSE(trans.Restart(113));
    sockaddr_in to{};
    EXPECT_FALSE(trans.XStart(packet, 0, to, 113, 1)) << "nothing to send";
    EXPECT_FALSE(trans.IsOpen());
    // Through the member: to its port at its address.
    ASSERT_TRUE(trans.StartRequest(packet, sizeof packet, 0, 4, 9));
    EXPECT_EQ(htonl(0x7F000002), trans.m_destination.sin_addr.s_addr);
    EXPECT_EQ(htons(1628), trans.m_destination.sin_port);
    // One resend is used up here, so that the full number of retries after Restart proves the
    // schedule was reset.
    clock.clock().advance(2001);
    EXPECT_EQ(CDevTrans::eResend, trans.CheckSchedule(now()));
    // A restart begins the schedule again.
    EXPECT_TRUE(trans.Restart(8));
    EXPECT_EQ(8, trans.m_u8ExpectedType);
    EXPECT_EQ(9, trans.m_nRequestId);
    EXPECT_EQ(CDevTrans::RETRIES, trans.m_nRetriesLeft);
    EXPECT_TRUE(trans.Start(100, 11));
    EXPECT_EQ(11, trans.m_nRequestId);
    trans.SetAuthenticationMode(CDevTrans::AUTH_ALWAYS);
    // Stop discards the held packet and also takes the authentication mode back from AUTH_ALWAYS
    // to the channel's.
    trans.Stop();
    EXPECT_FALSE(trans.HasRequest());
    EXPECT_EQ(CDevTrans::AUTH_AS_CHANNEL, trans.m_nAuthMode);
    EXPECT_EQ(0u, trans.m_bFailed) << "stopped, not failed";
}

// Ten failures within a second make a burst, told at the first failure after that second.
TEST(FailHandlerTest, ABurstIsToldOnlyAtTheFirstFailureAfterAFullWindow)
{
    lonstack_test::ManualClockScope clock;
    struct Step {
        uint64_t at; // ms after the first failure
        bool burst;
    };
    // Ten failures up to 999 make the one at 1000 tell, while nine leave the one at 1500 silent.
    // In the last case the telling failure at 1000 is not counted in the new window: 1001 to 1009
    // are nine, so 2000 stays silent.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"ten in the window",
         {{0, false}, {100, false}, {200, false}, {300, false}, {400, false}, {500, false}, {600, false},
          {700, false}, {800, false}, {999, false}, {1000, true}, {1001, false}}},
        {"nine in the window", {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false},
                                {7, false}, {8, false}, {1500, false}}},
        {"the failure that tells opens an empty window",
         {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}, {8, false},
          {9, false}, {1000, true}, {1001, false}, {1002, false}, {1003, false}, {1004, false}, {1005, false},
          {1006, false}, {1007, false}, {1008, false}, {1009, false}, {2000, false}, {2001, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailHandler handler;
        const uint64_t start = clock.clock().monotonicMs();
        for (const Step& s : c.steps) {
            // The steps are offsets from the start of the case, but the clock moves by
            // differences. Going from 100 to 200 therefore advances it by 100.
            clock.clock().advance(start + s.at - clock.clock().monotonicMs());
            EXPECT_EQ(s.burst, handler.fail()) << "at " << s.at;
        }
        clock.clock().advance(10000);
    }
}

} // namespace
