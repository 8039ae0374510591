/*
 * Parses mutated format texts and checks that the parser ends in one of two states: a tree with a
 * root, or an error text and no root. Each tree is dumped and queried, and its text is parsed once
 * more by a new parser with extra text behind it.
 */
#include "nvdefs/format/FormatParser.h"
#include "nvdefs/format/FormatQuery.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/TextMutator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::format::FormatParser;
using kest::testing::LogCapture;
using kest::testing::TextMutator;

namespace {

const std::vector<std::string> seeds = {
    "text(\"%d\", x)",
    "text((\"%s\", a), date(y, m, d))",
    "text(((sel == 1) ? (\"%d\", u.a) : (\"%d\", u.b)))",
    "text((s.k != 3) ? ((\"x\") time(h, m, s, ms)) : (\"\"))",
    "text(\"%f %s\", x*0.5+10(2:3), *-1.5e1, y * 2)",
    "text(\"a\\\"b\\\\\", v[2].w)",
    "text((outer == 1) ? ((inner == 2) ? (\"%d\", a) : (\"%d\", b)) : (\"%d\", c))",
};
// Among the fragments are numbers at the edge of what is accepted: 2147483648 is one more than a
// 32-bit int holds, and 007 has leading zeros.
const std::vector<std::string> tokens = {"(", ")", "((", "\"", "\\", ",", "?", ":", "==", "!=", "*", "+", "-",
                                         ".", "e", "%d", "%s", "%c", "date(", "time(", "text(", "2147483648",
                                         "007", " ", "a.b[1]"};

// Every query on a tree must end, whatever the tree.
void askEverything(const kest::nvdefs::Format& format)
{
    std::string dump;
    format.dump(dump, 0);
    // Some paths occur in the seeds and others match little or nothing, so the queries run both to
    // a hit and through the whole tree.
    for (const char* path : {"x", "u", "u.a", "a", "s.k", ""}) {
        kest::nvdefs::format::findDiscriminator(format, path);
        kest::nvdefs::format::usesAsString(&format, path);
        kest::nvdefs::format::isCharFormat(&format, path);
    }
}

} // namespace

// Random and mutated format texts never crash or loop; a text that parses still parses
// with trailing text, and a failure always says why.
TEST(FormatParserFuzz, MutatedFormatTexts)
{
    kest::testing::QuietLog quiet;
    TextMutator mutator(20260101u, seeds, tokens, 512);
    size_t parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = mutator.next();
        FormatParser parser;
        // Every fifth round also takes the path that appends the rest of the input to an error.
        parser._showRest = (i % 5) == 0;
        const bool ok = parser.parse(text);
        ASSERT_NE(parser._result, nullptr);
        if (!ok) {
            ASSERT_FALSE(parser._error.empty()) << text;
            ASSERT_EQ(parser._result->_root, nullptr) << text;
            continue;
        }
        ++parsed;
        ASSERT_NE(parser._result->_root, nullptr) << text;
        askEverything(*parser._result);
        FormatParser again;
        // Parsing stops at the parenthesis that closes "text(", so even an unmatched one behind it
        // does no harm.
        ASSERT_TRUE(again.parse(text + " ) trailing")) << text;
    }
    // One text in ten has to parse; with fewer, the queries above would hardly be exercised.
    EXPECT_GT(parsed, 2000u);
}
