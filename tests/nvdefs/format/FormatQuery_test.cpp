/*
 * Checks the queries that look up paths in a format tree, and the text dump of its nodes. Query
 * cases run a format text through the real parser, so they see the tree shapes it makes; the dump
 * cases set up bare nodes by hand to reach null children and an operator outside the named ones. A
 * default-made format, which has no root, is tried along the way. The tests share no state beyond
 * one parsing helper.
 */
#include "nvdefs/format/FormatQuery.h"

#include "nvdefs/format/FormatParser.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::Format;
using kest::nvdefs::format::Condition;
using kest::nvdefs::format::Field;
using kest::nvdefs::format::FormatParser;
using kest::nvdefs::format::FormattedString;
using kest::testing::LogCapture;

namespace {

// The tree is moved out of the local parser, so the caller owns it and it outlives the parser. A
// failed parse is recorded with the parser's error but does not stop the test.
std::unique_ptr<Format> parsed(const std::string& text)
{
    kest::testing::QuietLog quiet;
    FormatParser parser;
    EXPECT_TRUE(parser.parse(text)) << parser._error;
    return std::move(parser._result);
}

TEST(FormatQueryTest, FindDiscriminator)
{
    struct Case {
        std::string format;
        std::string path;
        // Empty when no condition decides whether the path is printed.
        std::string discriminator;
    };
    // The extra pair of parentheses puts the condition inside a concatenation; a later case drops
    // the pair to make the condition the root.
    const std::string unionFormat = "text(((sel == 1) ? (\"%d\", u.a) : (\"%d\", u.b)))";
    // The nearest condition must win: a is printed under both tests and gives inner, while c hangs
    // on the outer one alone.
    const std::string nested =
        "text((outer == 1) ? ((inner == 2) ? (\"%d\", a) : (\"%d\", b)) : (\"%d\", c))";
    // A path also stands for its members: "u" is found through u.a and u.b, but u.c, which is not
    // printed, finds nothing.
    const std::vector<Case> cases = {
        {unionFormat, "u.a", "sel"},
        {unionFormat, "u.b", "sel"},
        {unionFormat, "u", "sel"},
        {unionFormat, "u.c", ""},
        {unionFormat, "x", ""},
        // a condition as the root
        {"text((sel == 1) ? (\"%d\", u.a) : (\"%d\", u.b))", "u", "sel"},
        // a formatted string as the root has no condition
        {"text(\"%d\", u.a)", "u.a", ""},
        // a condition nested in a branch, testing the path itself, gives the outer one
        {nested, "inner", "outer"},
        {nested, "a", "inner"},
        {nested, "c", "outer"},
        // members inside date or time have none
        {"text((\"%d\", x), date(u.y, u.m, u.d))", "u", ""},
        {"text(((sel == 1) ? (date(u.y, u.m, u.d)) : (\"%d\", x)))", "u", ""},
        // printed outside conditions only
        {"text((\"%d\", u.a), (\"%d\", u.b))", "u", ""},
    };
    for (const Case& c : cases) {
        // All cases share one assertion, so the trace tells which format and path failed.
        SCOPED_TRACE(c.format + " " + c.path);
        std::unique_ptr<Format> format = parsed(c.format);
        EXPECT_EQ(kest::nvdefs::format::findDiscriminator(*format, c.path), c.discriminator);
    }
    Format empty;
    EXPECT_EQ(kest::nvdefs::format::findDiscriminator(empty, "u"), "");
}

TEST(FormatQueryTest, UsesAsStringAndCharFormat)
{
    // a is printed as a number and its member a.b as a string, so asking for "a" shows that a
    // member's "%s" does not count for its parent.
    std::unique_ptr<Format> strings = parsed("text((\"%s\", a.b), ((k == 1) ? (\"%d\", a) : (\"%s\", c)))");
    EXPECT_TRUE(kest::nvdefs::format::usesAsString(strings.get(), "a.b"));
    EXPECT_TRUE(kest::nvdefs::format::usesAsString(strings.get(), "c"));
    EXPECT_FALSE(kest::nvdefs::format::usesAsString(strings.get(), "a"));
    EXPECT_FALSE(kest::nvdefs::format::usesAsString(strings.get(), ""));
    EXPECT_FALSE(kest::nvdefs::format::usesAsString(nullptr, "a"));

    // "%c" alone, without arguments, shows every member as a character
    std::unique_ptr<Format> bare = parsed("text(\"%c\")");
    EXPECT_TRUE(kest::nvdefs::format::isCharFormat(bare.get(), "anything"));
    // Specifiers and arguments pair by position: "%c" takes a, "%d" takes b.
    std::unique_ptr<Format> mixed = parsed("text(\"%c %d\", a, b)");
    EXPECT_TRUE(kest::nvdefs::format::isCharFormat(mixed.get(), "a"));
    EXPECT_FALSE(kest::nvdefs::format::isCharFormat(mixed.get(), "b"));
    // a concatenation is never asked inside
    std::unique_ptr<Format> concatenated = parsed("text((\"%c\", a))");
    EXPECT_FALSE(kest::nvdefs::format::isCharFormat(concatenated.get(), "a"));
    Format empty;
    EXPECT_FALSE(kest::nvdefs::format::isCharFormat(&empty, "a"));
}

TEST(FormatQueryTest, CollectFields)
{
    // Of the four arguments only a and a.b belong to "a": ab merely starts with the same letter,
    // and the indexed a[1] is not taken either.
    std::unique_ptr<Format> format = parsed("text(\"%d %d %d %d\", a, a.b, ab, a[1])");
    const auto* formatted = dynamic_cast<const FormattedString*>(format->_root.get());
    ASSERT_NE(formatted, nullptr);
    // Starts with a stale entry, so a size of two proves that the vector is cleared before it is
    // filled.
    std::vector<const Field*> fields = {nullptr};
    kest::nvdefs::format::collectFields(*formatted, "a", fields, false);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->_path, "a");
    EXPECT_EQ(fields[1]->_path, "a.b");
    // The last argument set to true narrows the match to the path itself, so a.b drops out.
    kest::nvdefs::format::collectFields(*formatted, "a", fields, true);
    ASSERT_EQ(fields.size(), 1u);
    // No match must still empty the vector, which holds one field from the call before.
    kest::nvdefs::format::collectFields(*formatted, "z", fields, false);
    EXPECT_TRUE(fields.empty());
}

TEST(FormatQueryTest, DumpOfBareNodes)
{
    // The branches are left unset, so the dump has to print them as null.
    Condition condition;
    condition._fieldSpec = "sel";
    condition._operator = Condition::OP_NotEqual;
    condition._value = 3;
    std::string out;
    condition.dump(out, 0);
    EXPECT_EQ(out, "[FT_Condition]\n"
                   "   if:\n"
                   "      sel!= 3\n"
                   "   then: (null)\n"
                   "   else: (null)\n");
    // 7 has no operator text. Depth 1 also moves each line three spaces right, so the test line
    // has nine instead of six.
    condition._operator = 7;
    out.clear();
    condition.dump(out, 1);
    EXPECT_NE(out.find("         sel(unknown) 3\n"), std::string::npos);

    Format format;
    out.clear();
    format.dump(out, 0);
    EXPECT_EQ(out, "[FT_Format]\n   (null)\n");

    kest::nvdefs::format::Concatenation concatenation;
    // Adds a null part, which must keep its index in the dump.
    concatenation._parts.emplace_back();
    out.clear();
    concatenation.dump(out, 0);
    EXPECT_EQ(out, "[FT_Concatenation]\n   [0] (null)\n");

    kest::nvdefs::format::Date date;
    out.clear();
    date.dump(out, 0);
    EXPECT_EQ(out, "[FT_Date]\n   expressions:(empty)\n");

    // Indexed by type number: 0 to 7 are the known types, and 8, one past them, falls to the
    // unknown text.
    const char* names[] = {"FT_Base", "FT_Format", "FT_Concatenation", "FT_FormattedString",
                           "FT_Condition", "FT_Date", "FT_Time", "FT_Field", "(unknown)"};
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(kest::nvdefs::format::formatTypeName(i), names[i]);
}

} // namespace
