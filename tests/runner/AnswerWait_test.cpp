// When the MQTT loop waits awake for an answer: steps of hand-offs and answers on one clock.

#include "runner/AnswerWait.h"

#include <gtest/gtest.h>

#include <vector>

using kest::runner::AnswerWait;

namespace {

constexpr int64_t kWait = AnswerWait::waitNs;

// One request: handed on at `at`; `answerAfter` later its answer goes out (-1: never).
struct Request {
    int64_t at;
    int64_t answerAfter;
};

TEST(AnswerWait, WaitsWhileAnswersComeWithinTheWaitAndAgainOnceOneDoes)
{
    const int64_t ms = 1000 * 1000;
    const struct {
        const char* name;
        std::vector<Request> requests;
        std::vector<bool> waited;
    } cases[] = {
        {"answers in time", {{1 * ms, 50 * 1000}, {2 * ms, 60 * 1000}, {3 * ms, kWait}}, {true, true, true}},
        {"one late answer turns it off, an answer soon after the next turns it on",
         {{1 * ms, 2 * ms}, {10 * ms, 50 * 1000}, {11 * ms, 50 * 1000}},
         {true, false, true}},
        {"no answers: off, and it stays off",
         {{1 * ms, -1}, {2 * ms, -1}, {3 * ms, -1}, {4 * ms, -1}},
         {true, false, false, false}},
        {"answers later than the wait keep it off",
         {{1 * ms, -1}, {2 * ms, kWait + 1}, {3 * ms, kWait + 1}, {4 * ms, 10}, {5 * ms, 10}},
         {true, false, false, false, true}},
        {"an answer just within the wait of a request not waited for counts",
         {{1 * ms, -1}, {2 * ms, kWait}, {3 * ms, 10}},
         {true, false, true}},
        // A late answer to an older request, out before the one not waited for, says nothing.
        {"an older answer does not turn it on",
         {{1 * ms, 900 * 1000}, {2 * ms, -1}, {3 * ms, 10}},
         {true, false, false}},
    };
    for (const auto& c : cases) {
        AnswerWait policy;
        std::vector<int64_t> answers;
        std::vector<bool> waited;
        for (const Request& r : c.requests) {
            // The last answer out by the time this one is handed on.
            int64_t lastPublished = 0;
            for (int64_t t : answers)
                if (t <= r.at && t > lastPublished) lastPublished = t;
            const bool wait = policy.begin(r.at, lastPublished);
            waited.push_back(wait);
            const bool inTime = r.answerAfter >= 0 && r.answerAfter < kWait;
            if (wait && !inTime) policy.missed(r.at);
            if (r.answerAfter >= 0) answers.push_back(r.at + r.answerAfter);
        }
        EXPECT_EQ(waited, c.waited) << c.name;
    }
}

} // namespace
