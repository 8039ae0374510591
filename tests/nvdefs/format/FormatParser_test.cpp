/*
 * Pins down the parser from both sides: valid texts are compared through a dump of their tree,
 * invalid ones through the exact error text. Further tests cover the nesting limit, the reuse of
 * one parser for several texts, the matching of conversion letters to arguments, and handing the
 * result over to the caller. The parser keeps its outcome in _result and _error, which each call
 * of parse sets anew.
 */
#include "nvdefs/format/FormatParser.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::format::FormatParser;
using kest::testing::LogCapture;

namespace {

// The checks in here must be EXPECT, as ASSERT cannot be used in a function that returns a value.
// After a failed parse the result without a root is still dumped, so the caller's comparison fails
// as well.
std::string dumpOf(const std::string& text)
{
    FormatParser parser;
    EXPECT_TRUE(parser.parse(text)) << parser._error;
    std::string out;
    if (parser._result) parser._result->dump(out, 0);
    return out;
}

TEST(FormatParserTest, TreesAndTheirDump)
{
    struct Case {
        std::string text;
        std::string dump;
    };
    // Shared by two cases, to show that white space between tokens and text after the end leave no
    // trace in the tree.
    const std::string oneField = "[FT_Format]\n"
                                 "   [FT_FormattedString]\n"
                                 "      \"%d\"\n"
                                 "      [0]\n"
                                 "         [FT_Field]\n"
                                 "            field spec: x '%d'\n";
    // A field line shows the path, the conversion letter and the scaling. For "x*0.5+10(2:3)" that
    // is x, '%f', factor 0.5, offset 10.0, mode 2 and index 3. "*-1.5e1" has no path and gives
    // factor -15.0 with offset 0.0; without a pair in parentheses mode and index are -1. The third
    // argument, y, has no letter, because the string holds only two conversions.
    const std::vector<Case> cases = {
        {"text(\"%d\", x)", oneField},
        // white space between all tokens, trailing text ignored
        {" text ( \"%d\" , x ) trailing", oneField},
        {"text((\"%s\", a), date(y, m, d))",
         "[FT_Format]\n"
         "   [FT_Concatenation]\n"
         "      [0]\n"
         "         [FT_FormattedString]\n"
         "            \"%s\"\n"
         "            [0]\n"
         "               [FT_Field]\n"
         "                  field spec: a '%s'\n"
         "      [1]\n"
         "         [FT_Date]\n"
         "            expressions:\n"
         "               [0] year = y\n"
         "               [1] month = m\n"
         "               [2] day = d\n"},
        {"text(((sel == 1) ? (\"%d\", a) : (\"%d\", b)))",
         "[FT_Format]\n"
         "   [FT_Concatenation]\n"
         "      [0]\n"
         "         [FT_Condition]\n"
         "            if:\n"
         "               sel== 1\n"
         "            then:\n"
         "               [FT_FormattedString]\n"
         "                  \"%d\"\n"
         "                  [0]\n"
         "                     [FT_Field]\n"
         "                        field spec: a '%d'\n"
         "            else:\n"
         "               [FT_FormattedString]\n"
         "                  \"%d\"\n"
         "                  [0]\n"
         "                     [FT_Field]\n"
         "                        field spec: b '%d'\n"},
        // a condition as the root; parts of a concatenation need no comma
        {"text((s.k != 3) ? ((\"x\") time(h, m)) : (\"\"))",
         "[FT_Format]\n"
         "   [FT_Condition]\n"
         "      if:\n"
         "         s.k!= 3\n"
         "      then:\n"
         "         [FT_Concatenation]\n"
         "            [0]\n"
         "               [FT_FormattedString]\n"
         "                  \"x\"\n"
         "                  (empty)\n"
         "            [1]\n"
         "               [FT_Time]\n"
         "                  expressions:\n"
         "                     [0] hour = h\n"
         "                     [1] minute = m\n"
         "      else:\n"
         "         [FT_FormattedString]\n"
         "            \"\"\n"
         "            (empty)\n"},
        {"text(\"%f %s\", x*0.5+10(2:3), *-1.5e1, y * 2)",
         "[FT_Format]\n"
         "   [FT_FormattedString]\n"
         "      \"%f %s\"\n"
         "      [0]\n"
         "         [FT_Field]\n"
         "            field spec: x '%f' * 0.5 + 10.0   mode=2 index=3\n"
         "      [1]\n"
         "         [FT_Field]\n"
         "            field spec:  '%s' * -15.0 + 0.0   mode=-1 index=-1\n"
         "      [2]\n"
         "         [FT_Field]\n"
         "            field spec: y * 2.0 + 0.0   mode=-1 index=-1\n"},
        // backslashes stay as written; an escaped quote does not end the string
        {"text(\"a\\\"b\\\\\", v[2].w)",
         "[FT_Format]\n"
         "   [FT_FormattedString]\n"
         "      \"a\\\"b\\\\\"\n"
         "      [0]\n"
         "         [FT_Field]\n"
         "            field spec: v[2].w\n"},
    };
    kest::testing::QuietLog quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compared as a whole, so indentation and line ends of the dump count too.
        EXPECT_EQ(dumpOf(c.text), c.dump);
    }
}

TEST(FormatParserTest, ErrorTexts)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // Positions count from 0, and the character found there follows in quotes unless the input has
    // ended: "text x" fails at 5 with 'x', "text" at 4 with none. An unclosed string is reported
    // at its opening quote instead. When an outer step fails because of an inner one, its message
    // is added behind a semicolon, so the innermost cause comes first. A number is judged after
    // its digits are read: "01" fails at 15, behind it, while "-1" fails at 13, on the sign.
    const std::vector<Case> cases = {
        {"", "empty (pos:0)"},
        {"   ", "does not start with 'text' (pos:3)"},
        {"txt(", "does not start with 'text' (pos:0 't')"},
        {"text", "missing opening parenthesis '(' after 'text' (pos:4)"},
        {"text x", "missing opening parenthesis '(' after 'text' (pos:5 'x')"},
        {"text(", "could not parse concatenation part (pos:5)"},
        {"text()", "could not parse concatenation part (pos:5 ')')"},
        {"text(\"abc", "string not closed (pos:5 '\"')"},
        {"text(\"ab\\\"", "missing '\"' (pos:5 '\"')"},
        {"text(\"%d\",", "EOS in string format arguments (pos:10)"},
        {"text(\"%d\", )", "empty field spec (pos:11 ')')"},
        {"text(\"%d\", x", "unexpected EOS while parsing field spec (pos:12); could not parse field spec"},
        {"text(\"%d\", x;)", "missing ')' at end of parseStringFormat (pos:12 ';')"},
        {"text(\"%d\", x*1.2.3)", "unexpected '.' (pos:16 '.'); failed to parse floating point number"},
        {"text(\"%d\", x*2(a:1))",
         "failed to parse int value (overflow?) (pos:15 'a'); could not parse mode"},
        {"text(\"%d\", x*2(1;1))", "expected ':' after mode (pos:16 ';')"},
        {"text(\"%d\", x*2(1:))", "failed to parse int value (overflow?) (pos:17 ')'); could not parse index"},
        {"text(\"%d\", x*2(1:1", "unexpected EOS while parsing numeric value (pos:18); could not parse index"},
        {"text(\"%d\", x*2(1:1;", "expected closing parenthesis (pos:18 ';')"},
        {"text((\"%d\", a)", "EOS while parsing concatenation (pos:14)"},
        {"text(date(y, m))", "too few arguments for function call (pos:15 ')')"},
        {"text(date(a, b, c, d))", "faild to add function arg #3 (pos:20 ')')"},
        {"text(time(h, ;))", "faild to parse function arg #1 (pos:13 ';')"},
        {"text(dat(x))", "could not parse concatenation part (pos:5 'd')"},
        {"text(((\"%d\", a)))",
         "could not parse field spec of condition (pos:7 '\"'); could not parse condition for concatenation"},
        {"text((sel == 01) ? (\"%d\", a) : (\"%d\", b))",
         "failed to parse int value (overflow?) (pos:15 ')'); failed to parse int value"},
        {"text((sel == -1) ? (\"%d\", a) : (\"%d\", b))",
         "failed to parse int value (overflow?) (pos:13 '-'); failed to parse int value"},
        {"text((sel == 2147483648) ? (\"%d\", a) : (\"%d\", b))",
         "failed to parse int value (overflow?) (pos:23 ')'); failed to parse int value"},
        {"text((sel = = 1) ? (\"%d\", a) : (\"%d\", b))", "expected '=' in condition (pos:11 ' ')"},
        {"text((sel < 1) ? (\"%d\", a) : (\"%d\", b))", "expected '=' or '!' in condition (pos:10 '<')"},
        {"text((== 1) ? (\"%d\", a) : (\"%d\", b))", "could not parse field spec of condition (pos:6 '=')"},
        {"text((sel == 1 ? (\"%d\", a) : (\"%d\", b))", "uexpected char after condition (pos:15 '?')"},
        {"text((sel == 1) (\"%d\", a) : (\"%d\", b))", "expected '?' after ')' (pos:16 '(')"},
        {"text((sel == 1) ? (\"%d\", a) (\"%d\", b))", "expected ':' after ')' (pos:28 '(')"},
        {"text((sel == 1) ? x : (\"%d\", b))",
         "not a concat format (pos:18 'x'); failed to parse then-branch of condition"},
        {"text((sel == 1) ? (\"%d\", a) : )",
         "not a concat format (pos:30 ')'); failed to parse else-branch of condition"},
        {"text((sel == 1) ? (\"%d\", a) : (\"%d\", b)",
         "missing closing parenthesis of condition (pos:39)"},
        {"text(((sel == 1) ? (\"%d\", a) : (\"%d\", b) x)",
         "missing closing parenthesis of condition (pos:41 'x'); could not parse condition for concatenation"},
    };
    kest::testing::QuietLog quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FormatParser parser;
        EXPECT_FALSE(parser.parse(c.text));
        // Wording, spelling and position are all compared, so a changed message in the parser has
        // to be changed in the table too.
        EXPECT_EQ(parser._error, c.error);
        // the incomplete result is kept, without a root
        ASSERT_NE(parser._result, nullptr);
        EXPECT_EQ(parser._result->_root, nullptr);
    }
}

// A condition nested levels deep, around one string format.
std::string nested(int levels)
{
    // The conditions nest in the then-branch: each level opens two parentheses in front and adds
    // an else-branch behind. nested(1) gives text((s == 1) ? ("%d", a) : ("%d", b)), and nested(0)
    // just the string format.
    std::string text = "text";
    for (int i = 0; i < levels; ++i) text += "((s == 1) ? ";
    text += "(\"%d\", a)";
    for (int i = 0; i < levels; ++i) text += " : (\"%d\", b))";
    return text;
}

TEST(FormatParserTest, NestingIsBoundedWithAnErrorOfItsOwn)
{
    kest::testing::QuietLog quiet;
    // One parser serves all the calls below, so a depth count left over from a refused text would
    // make the last one fail.
    FormatParser parser;
    // The string format inside is one level more than the conditions.
    EXPECT_TRUE(parser.parse(nested(FormatParser::MAX_DEPTH - 1))) << parser._error;
    // With MAX_DEPTH conditions the string format inside is the one level too many, so this and
    // the line above enclose the limit exactly.
    EXPECT_FALSE(parser.parse(nested(FormatParser::MAX_DEPTH)));
    // Searching backwards from position 0 tests whether the text begins with the message. The
    // position number after it depends on the limit and is left open.
    EXPECT_EQ(parser._error.rfind("format nested too deeply (pos:", 0), 0u) << parser._error;
    // Far deeper, as a hostile file might have it: refused, the stack intact.
    EXPECT_FALSE(parser.parse(nested(100000)));
    // Parsing this without a limit would take stack for each of the 100000 levels.
    EXPECT_EQ(parser._error.rfind("format nested too deeply", 0), 0u);
    // The limit is per parse.
    EXPECT_TRUE(parser.parse(nested(3)));
}

TEST(FormatParserTest, ErrorTextWithRestOfInput)
{
    FormatParser parser;
    // The option belongs to the parser and stays on for the calls that follow.
    parser._showRest = true;
    EXPECT_FALSE(parser.parse("text xy"));
    // The rest begins at the reported position, so it repeats the offending character: "xy" from
    // position 5.
    EXPECT_EQ(parser._error, "missing opening parenthesis '(' after 'text' (pos:5 'x') : xy");
    // a new parse starts afresh
    EXPECT_TRUE(parser.parse("text(\"%d\", a)"));
    EXPECT_EQ(parser._error, "");
    EXPECT_FALSE(parser.parse("text"));
    // The option is still on, but at position 4 the input has ended, so nothing is appended. The
    // text also shows no remains of the first error.
    EXPECT_EQ(parser._error, "missing opening parenthesis '(' after 'text' (pos:4)");
}

TEST(FormatParserTest, ConversionLetters)
{
    struct Case {
        std::string text;
        std::string letters; // per argument, '-' for none
        std::string warning; // empty: none
    };
    // Letters go to the arguments in the order in which the conversions are found. "%5.1f" does
    // not count as one, so in "%5.1f %s" the s goes to a, and b is left without. "%%d" and a
    // percent sign behind a backslash yield no letter either. A wrong count causes a warning and
    // not a parse error. A string with no arguments at all causes no warning, even if it holds
    // "%d".
    const std::vector<Case> cases = {
        {"text(\"%d\")", "", ""},
        {"text(\"%d %s\", a, b)", "ds", ""},
        {"text(\"%5.1f %s\", a, b)", "s-",
         "[FormattedString::analyzeFormatSpecs] unmatched fmt spec size 1: 2 args provided - fmtSpec: '%5.1f %s' - "
         "input: text(\"%5.1f %s\", a, b)"},
        {"text(\"%%d\", a)", "-", "unmatched fmt spec size 0: 1 args provided"},
        {"text(\"\\%d\", a)", "-", "unmatched fmt spec size 0: 1 args provided"},
        {"text(\"%c%c\", a)", "c", "unmatched fmt spec size 2: 1 args provided"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Made anew for each case and before the parse, so the text it holds comes from this case
        // alone.
        LogCapture log(Logger::WARN);
        FormatParser parser;
        ASSERT_TRUE(parser.parse(c.text)) << parser._error;
        const std::string text = log.text();
        // The cast holds because each case is a single string format; a concatenation or a
        // condition would have another class as its root and give null.
        const auto* formatted =
            dynamic_cast<const kest::nvdefs::format::FormattedString*>(parser._result->_root.get());
        ASSERT_NE(formatted, nullptr);
        std::string letters;
        // A conversion of 0 means the argument got no letter; it is shown as '-' so that the
        // string keeps one character per argument.
        for (const auto& field : formatted->_args) letters += field->_conversion ? field->_conversion : '-';
        EXPECT_EQ(letters, c.letters);
        // Without an expected warning the log must be empty. Otherwise a part of the message is
        // enough, so most cases leave out the prefix and the input text.
        if (c.warning.empty()) EXPECT_EQ(text, "");
        else EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    }
}

TEST(FormatParserTest, ResultCanBeTakenOver)
{
    FormatParser parser;
    ASSERT_TRUE(parser.parse("text(\"%d\", a)"));
    // Moving out of the unique_ptr leaves the parser's _result null and makes the caller the owner
    // of the whole tree.
    std::unique_ptr<kest::nvdefs::Format> taken = std::move(parser._result);
    EXPECT_NE(taken->_root, nullptr);
    EXPECT_EQ(taken->_key, "");
    // a later parse makes a new result
    EXPECT_TRUE(parser.parse("text(\"%s\", b)"));
    // The parser is still usable after its result was taken: this call has to fill _result again
    // rather than write into the tree given away.
    EXPECT_NE(parser._result, nullptr);
}

} // namespace
