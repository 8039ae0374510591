/*
 * Checks how a Uri turns text into a list of segments plus an absolute flag, and back into text.
 * Tables of cases drive parsing, escaping, comparison and the test for negative documents.
 * Escaping ties them together: a "/" or "%" inside a segment is written as %2F or %25, so that
 * rendered text splits into the same segments again.
 */
#include "kest/base/Uri.h"

#include <gtest/gtest.h>

using kest::base::Uri;
using Parts = Uri::Parts;

TEST(Uri, ParsesAndRendersBack)
{
    struct Case {
        const char* text;
        bool ok;
        bool absolute;
        Parts parts;
        const char* rendered;
    } cases[] = {
        {"", false, true, {}, ""},
        {"/", true, true, {""}, "/"},
        {"/~", true, true, {"~"}, "/~"},
        {"/~/dev1", true, true, {"~", "dev1"}, "/~/dev1"},
        {"~/a", true, false, {"~", "a"}, "~/a"},
        {"//a", true, true, {"", "a"}, "//a"},
        {"a//b", true, false, {"a", "", "b"}, "a//b"},
        {"/~/dev1/", true, true, {"~", "dev1", ""}, "/~/dev1/"},
        {"meta/status", true, false, {"meta", "status"}, "meta/status"},
        {"/~/50%25%2Fx", true, true, {"~", "50%/x"}, "/~/50%25%2Fx"},
        // only the upper-case escape is one; malformed escapes stay literal
        {"/a%2fb", true, true, {"a%2fb"}, "/a%252fb"},
        {"/a%zz%", true, true, {"a%zz%"}, "/a%25zz%25"},
        // "%252F" is an escaped "%" followed by "2F", not a slash
        {"/a%252Fb", true, true, {"a%2Fb"}, "/a%252Fb"},
    };
    for (const auto& c : cases) {
        Uri uri;
        // Old state that parse() has to replace. Even the empty text, for which parse() returns
        // false, must leave no segments and the absolute flag set.
        uri.getParts().push_back("stale");
        uri.setAbsolute(false);
        EXPECT_EQ(uri.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(uri.isAbsolute(), c.absolute) << c.text;
        EXPECT_EQ(uri.getParts(), c.parts) << c.text;
        EXPECT_EQ(uri.toString(), c.rendered) << c.text;
        EXPECT_EQ(Uri(c.text), uri) << c.text;
    }

    // the text may be one of the URI's own segments
    Uri own;
    // One segment that itself contains slashes, set directly without parsing. It is too long for
    // std::string's inline buffer, so its characters live on the heap and parse() must not lose
    // them while it replaces the segments.
    own.getParts() = {"/~/a-segment-too-long-for-sso/x"};
    EXPECT_TRUE(own.parse(own.getFirst()));
    EXPECT_EQ(own.getParts(), (Parts{"~", "a-segment-too-long-for-sso", "x"}));
}

TEST(Uri, EscapesSegmentsAndWholeUris)
{
    // The percent sign is escaped as well, which keeps the two directions exact: the raw text
    // "a%2Fb" becomes "a%252Fb" and comes back as "a%2Fb", not as "a/b".
    struct Case { const char* raw; const char* escaped; } parts[] = {
        {"plain", "plain"},
        {"a/b", "a%2Fb"},
        {"50%", "50%25"},
        {"a%2Fb", "a%252Fb"},
        {"%/%", "%25%2F%25"},
        {"", ""},
    };
    for (const auto& c : parts) {
        EXPECT_EQ(Uri::escapePart(c.raw), c.escaped) << c.raw;
        EXPECT_EQ(Uri::unescapePart(c.escaped), c.raw) << c.raw;
        std::string inPlace = c.raw;
        // The in-place form returns a reference to its argument, so the addresses must match.
        EXPECT_EQ(&Uri::escapePart_inplace(inPlace), &inPlace);
        EXPECT_EQ(inPlace, c.escaped);
        EXPECT_EQ(Uri::unescapePart_inplace(inPlace), c.raw);
    }
    EXPECT_EQ(Uri::unescapePart("a%2fb"), "a%2fb");

    EXPECT_EQ(Uri("/~/a%25b").escape(), "%2F~%2Fa%2525b");
    Uri withSlash;
    withSlash.getParts() = {"~", "a/b"};
    // The slash inside the segment is escaped twice: rendering gives "/~/a%2Fb", then escaping the
    // whole text turns that "%" into "%25".
    EXPECT_EQ(withSlash.escape(), "%2F~%2Fa%252Fb");
    EXPECT_EQ(Uri("rel/x").escape(), "rel%2Fx");

    EXPECT_EQ(Uri::toString({"~", "dev1", "a/b"}, true), "/~/dev1/a%2Fb");
    EXPECT_EQ(Uri::toString({"meta", "status"}, false), "meta/status");
    // Without segments the absolute flag adds no slash; "/" stands for one empty segment.
    EXPECT_EQ(Uri::toString({}, true), "");
}

TEST(Uri, AccessorsOnEmptyAndFilledUris)
{
    Uri empty;
    EXPECT_TRUE(empty.isAbsolute());
    EXPECT_TRUE(empty.getAbsolute());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getFirst(), "");
    EXPECT_EQ(empty.getLast(), "");
    // Removing from an empty URI must do nothing.
    empty.removeLast();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty, Uri(""));

    Uri uri("x/y/z");
    EXPECT_FALSE(uri.isEmpty());
    EXPECT_EQ(uri.getFirst(), "x");
    EXPECT_EQ(uri.getLast(), "z");
    uri.removeLast();
    EXPECT_EQ(uri.toString(), "x/y");
    Uri copy(uri);
    uri.clear();
    // The URI was relative before, so clear() resets the flag as well as the segments.
    EXPECT_TRUE(uri.isAbsolute());
    EXPECT_TRUE(uri.isEmpty());
    EXPECT_EQ(copy.toString(), "x/y");
    uri = copy;
    EXPECT_EQ(uri, copy);

    // a relative URI with no segments still differs from an absolute one
    Uri relative;
    relative.setAbsolute(false);
    EXPECT_NE(relative, Uri());
    EXPECT_EQ(relative.toString(), "");
}

TEST(Uri, ComparesFlagAndEverySegment)
{
    // A trailing slash counts as one more, empty segment, so "/~/a" and "/~/a/" differ.
    struct Case { const char* a; const char* b; bool equal; } cases[] = {
        {"/~/a", "/~/a", true},
        {"/~/a", "~/a", false},
        {"/~/a", "/~/a/", false},
        {"/~/a", "/~/b", false},
        {"/~/a/b", "/~/a", false},
        {"/~/a%2Fb", "/~/a%2Fb", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uri(c.a) == Uri(c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(Uri(c.a) != Uri(c.b), !c.equal) << c.a << " vs " << c.b;
    }
}

TEST(Uri, IdUrisAndNegativeDocuments)
{
    EXPECT_EQ(Uri::getIdUri(42).toString(), "/~/42");
    EXPECT_EQ(Uri::getIdUri(0).toString(), "/~/0");
    Uri negative = Uri::getIdUri(-3);
    EXPECT_EQ(negative.toString(), "/~/-3");
    EXPECT_TRUE(negative.isAbsolute());
    EXPECT_TRUE(negative.isNeg());
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the lowest value
    // has no direct literal.
    EXPECT_EQ(Uri::getIdUri(-2147483647 - 1).toString(), "/~/-2147483648");

    EXPECT_EQ(Uri("rel/x").getNormalUri(), Uri("/~"));

    // Only a minus at the start of the segment after "~" counts: "-3" does, "x-1" does not, and a
    // missing or empty segment gives false.
    struct Case { const char* text; bool neg; } cases[] = {
        {"/~/-3/meta", true}, {"/~/3", false}, {"/~", false}, {"/~//x", false}, {"", false}, {"/~/x-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Uri(c.text).isNeg(), c.neg) << c.text;
}
