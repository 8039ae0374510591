/*
 * Reads short JSON texts into an object with two texts and a number, and compares what it writes
 * back. It then checks that a read into a filled object keeps the texts, and that copies compare
 * equal until a member changes.
 */
#include "kest/schema/About.h"

#include "kest/json/Value.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::About;
using namespace kest::testing;

TEST(AboutTest, ReadsAndWritesAllThreeMembers)
{
    // A null `written` means the input comes back unchanged. Output order is fixed whatever the
    // input order. A missing or null number gives -1, true gives 1, and a number in place of a
    // text is ignored.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {R"({"version":"0.3-000","oxaVersion":0,"productName":"Engine"})", nullptr},
        {R"({"productName":"P","oxaVersion":7,"version":"1"})", R"({"version":"1","oxaVersion":7,"productName":"P"})"},
        {R"({})", R"({"version":"","oxaVersion":-1,"productName":""})"},
        {R"({"oxaVersion":null})", R"({"version":"","oxaVersion":-1,"productName":""})"},
        {R"({"oxaVersion":true})", R"({"version":"","oxaVersion":1,"productName":""})"},
        {R"({"version":5})", R"({"version":"","oxaVersion":-1,"productName":""})"},
    };
    for (const Case& c : cases) {
        About about;
        EXPECT_TRUE(read(about, c.text).ok) << c.text;
        EXPECT_EQ(about.stringify(), c.written ? c.written : c.text);
    }
    // An object that was never read has 0 here, not the -1 that reading "{}" leaves.
    EXPECT_EQ(About().stringify(), R"({"version":"","oxaVersion":0,"productName":""})");
}

TEST(AboutTest, EmptyObjectKeepsTextsAndSetsVersionMinusOne)
{
    About about;
    about.setVersion("0.3-000");
    about.setOxaVersion(2);
    about.setProductName("Engine");
    ASSERT_TRUE(read(about, "{}").ok);
    EXPECT_EQ(about.stringify(), R"({"version":"0.3-000","oxaVersion":-1,"productName":"Engine"})");
}

TEST(AboutTest, CopyAssignAndEquality)
{
    About a;
    a.setVersion("v");
    a.setOxaVersion(3);
    a.setProductName("p");

    std::unique_ptr<About> clone(a.clone());
    EXPECT_TRUE(clone->equals(a));
    About b;
    EXPECT_FALSE(b.equals(a));
    b.assign(a);
    EXPECT_TRUE(b.equals(a));
    b.setOxaVersion(4);
    EXPECT_FALSE(b.equals(a));
    // Restored first, so that only the product name differs in the last check.
    b.setOxaVersion(3);
    b.setProductName("q");
    EXPECT_FALSE(b.equals(a));
}
