/*
 * Checks that GenericJson carries any JSON value through reading, writing, cloning, assigning and
 * comparing without altering it. Contents are compared as compact text, so a changed member order
 * or number form would show as well.
 */
#include "kest/json/GenericJson.h"

#include "kest/json/Value.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::GenericJson;
using kest::json::Value;
using namespace kest::testing;

TEST(GenericJson, HoldsAnyJsonUnchanged)
{
    const char* texts[] = {R"({"meta":{"type":"/~/type/app/x"},"b":[1,null,"x"],"a":{}})", "[1,2]", "\"s\"", "null",
                           "3.5"};
    for (const char* text : texts) {
        GenericJson g;
        kest::base::JsonParsingStack stack;
        EXPECT_TRUE(g.fromJson(parse(text), stack)) << text;
        // The target starts as a string, so toJson must replace the type as well as the content.
        // In the first text "b" stands before "a", which fails if members get sorted.
        Value out(kest::json::JT_String);
        g.toJson(out);
        EXPECT_EQ(text, out.stringify(0)) << text;
        EXPECT_EQ(text, g.stringify(0)) << text;
    }
}

TEST(GenericJson, CopyAssignEquals)
{
    GenericJson a(parse(R"({"x":1})"));
    std::unique_ptr<kest::base::JsonSchema> c(a.clone());
    // clone() returns the base type; the cast proves that the copy kept its class.
    ASSERT_NE(nullptr, dynamic_cast<GenericJson*>(c.get()));
    EXPECT_TRUE(c->equals(a));
    EXPECT_TRUE(a.equals(*c));

    GenericJson b(parse(R"({"x":2})"));
    EXPECT_FALSE(a.equals(b));
    b.assign(a);
    EXPECT_TRUE(a.equals(b));
    b = b; // self-assignment keeps the value
    EXPECT_EQ(R"({"x":1})", b.getValue().stringify(0));

    // Another class neither assigns nor compares equal.
    kest::schema::fragment::tagContent::True other;
    b.assign(other);
    EXPECT_EQ(R"({"x":1})", b.getValue().stringify(0));
    EXPECT_FALSE(b.equals(other));

    // The copy is deep.
    static_cast<GenericJson*>(c.get())->getValue()["x"] = 5;
    EXPECT_EQ(R"({"x":1})", a.getValue().stringify(0));
}
