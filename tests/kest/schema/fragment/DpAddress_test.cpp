/*
 * Checks that an address takes only an integer, an object or null, ignoring other kinds without
 * failing, and that equality and text come from the held value.
 */
#include "kest/schema/fragment/DpAddress.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

using namespace kest::testing;
using kest::json::Value;
using kest::schema::fragment::DpAddress;

namespace {

TEST(DpAddress, HoldsOnlyIntegersObjectsOrNull)
{
    struct Case {
        const char* json;
        const char* written; // after reading it into an address holding 12
    };
    const Case cases[] = {
        {"5", "5"},
        {R"({"sel":3})", R"({"sel":3})"},
        {"null", "null"},
        {R"("text")", "12"},
        {"true", "12"},
        {"1.5", "12"},
        {"[1]", "12"},
    };
    for (const Case& c : cases) {
        DpAddress a;
        // Starting from 12 separates ignored input, which leaves 12, from null, which replaces it.
        a = int64_t(12);
        ReadResult r = read(a, parse(c.json));
        EXPECT_TRUE(r.ok) << c.json;
        EXPECT_EQ(a.stringify(), c.written) << c.json;
    }

    DpAddress a;
    EXPECT_EQ(a.stringify(), "null");
    EXPECT_EQ(a.getInteger(), -1);
    a = int64_t(70000);
    a = Value("x");
    EXPECT_TRUE(a.isInteger());
    EXPECT_EQ(a.getInteger(), 70000);
    a = parse(R"({"s":1})");
    EXPECT_TRUE(a.isObject());
    // An object has no integer to give, so the result is -1, as for the null address above.
    EXPECT_EQ(a.getInteger(), -1);
}

TEST(DpAddress, EqualityIsTheValuesEquality)
{
    DpAddress a, b;
    a = parse(R"({"x":1,"y":2})");
    b = parse(R"({"y":2,"x":1})");
    EXPECT_TRUE(a.equals(b));
    b = int64_t(1);
    EXPECT_FALSE(a.equals(b));
    b = a;
    EXPECT_TRUE(b.equals(a));
    // The copy keeps the member order of a, x before y, which equals alone would not show.
    EXPECT_EQ(b.stringify(), R"({"x":1,"y":2})");
}

} // namespace
