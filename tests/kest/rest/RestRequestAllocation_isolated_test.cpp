// A program of its own: it replaces the global operator new to make allocations fail.
#include "kest/base/AllocationCount.h"

#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"

using kest::json::Value;
using kest::rest::RestRequest;

namespace {

// Runs `step` with the 1st, 2nd, ... allocation failing until it gets through without a
// failure; a failed step must leave nothing behind (the leak checker of the sanitizer build
// reports what it would leak).
template <class Step>
int failEachAllocationOnce(Step step)
{
    for (long allowed = 0; allowed < 10000; ++allowed) {
        bool failed = false;
        {
            kest_test::FailingAllocation failing(allowed);
            try {
                step();
            } catch (const std::bad_alloc&) {
            }
            failed = failing.failed();
        }
        if (!failed) return static_cast<int>(allowed);
    }
    return -1;
}

const std::string kRequest =
    R"({"method":"PUT","url":"/~/dev1","msgID":5,"reqID":2,"Status":{"a":1},"query":{"q":1},)"
    R"("headers":{"X-discriminator":"standard"},"body":{"meta":{"type":"/~/type/dev/x"}}})";

} // namespace

TEST(RestRequestAllocation, AFailedAllocationLeavesNothingOwnedBehind)
{
    RestRequest request;
    ASSERT_TRUE(request.parse(kRequest));
    const Value status(std::string("s"));
    EXPECT_GT(failEachAllocationOnce([&] { std::unique_ptr<RestRequest> answer(request.createResponse()); }), 0);
    EXPECT_GT(failEachAllocationOnce([&] {
        RestRequest r;
        r.parse(kRequest);
        r.setStatus(status);
        r.setQuery(status);
        r.setJsonRequest(new Value(status));
    }), 0);
}
