#include "fileimport/CFileImporter.h"

#include "fileimport/XifTestSupport.h"
#include "kest/LogCapture.h"
#include "kest/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kest::base::Buffer;
using kest::base::Logger;
using kest::fileimport::CFileImporter;
using kest::fileimport::XIF_DATA_MODE;
using kest::fileimport::XIF_TEXT_MODE;
using kest::fileimport::text_rec;
using kest::fileimport::xif_cntrl_struct;
using kest::fileimport::xif_string_mode;
using kest::testing::LogCapture;
using kest::testing::TestImporter;

namespace {

std::string decode(const std::string& line, xif_string_mode mode)
{
    std::vector<uint8_t> out(line.size() + 1, 0xEE);
    const int32_t n = TestImporter::text_to_binary(line.c_str(), out.data(), mode);
    EXPECT_LE(static_cast<size_t>(n), line.size()) << line;
    // Nothing is written past the decoded bytes.
    for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(0xEE, out[i]) << line;
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::vector<text_rec> chunks(const std::vector<std::string>& parts)
{
    std::vector<text_rec> out;
    for (const auto& p : parts) out.push_back(kest::testing::textRec(p));
    return out;
}

// Every line that the mode picks from the text, in order.
std::vector<std::string> linesOf(const std::string& text, kest::fileimport::xif_scan_mode mode,
                                 uint32_t* lineNo = nullptr)
{
    std::vector<std::string> lines;
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(nullptr, file);
    if (!file) return lines;
    xif_cntrl_struct control;
    control.file = file;
    while (TestImporter::get_xif_line(control, mode) == 0) lines.push_back(control.line);
    std::fclose(file);
    if (lineNo) *lineNo = control.line_no;
    return lines;
}

} // namespace

TEST(CFileImporterText, DecodesLines)
{
    struct Case {
        const char* line;
        xif_string_mode mode;
        std::string expected;
    } cases[] = {
        // Bare lines: digit pairs, lone digits, "0x" before a pair; everything else separates.
        {"41 42", XIF_DATA_MODE, "\x41\x42"},
        {"414", XIF_DATA_MODE, std::string("\x41\x04", 2)},
        {"0x41", XIF_DATA_MODE, "\x41"},
        {"0x4", XIF_DATA_MODE, std::string("\x00\x04", 2)},
        {"aB,Cd;  fF\n", XIF_DATA_MODE, "\xAB\xCD\xFF"},
        {"zz gg", XIF_DATA_MODE, ""},
        {"  \t41\r42", XIF_DATA_MODE, "\x41"},
        // Escapes in both forms.
        {"\\x41", XIF_DATA_MODE, "A"},
        {"\\x4g 42", XIF_DATA_MODE, "\x42"},
        {"\\xg42", XIF_DATA_MODE, "\x42"},
        {"\\n4", XIF_DATA_MODE, "\\n\x04"},
        {"\"\\x41\\x6a", XIF_TEXT_MODE, "Aj"},
        {"\"a\\nb", XIF_TEXT_MODE, "a\\nb"},
        {"\"a\\x4", XIF_TEXT_MODE, "a"},
        {"\"a\\x", XIF_TEXT_MODE, "a"},
        {"\"a\\", XIF_TEXT_MODE, "a\\"},
        {"\"a\\x4zb", XIF_TEXT_MODE, "ab"},
        // Quoted text keeps every quote; quoted data stops at the closing one.
        {"\"say \"hi\"\n", XIF_TEXT_MODE, "say \"hi\""},
        {"\"say \"hi\"\n", XIF_DATA_MODE, "say "},
        {"\"a\\\"b\"c", XIF_DATA_MODE, "a\\\"b"},
        {"   \"x\ty\r\n", XIF_TEXT_MODE, "x\ty"},
        {"\"", XIF_TEXT_MODE, ""},
        {"", XIF_TEXT_MODE, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, decode(c.line, c.mode)) << "line: " << c.line;
}

TEST(CFileImporterText, HexDigitsAndBlanks)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(values[i], TestImporter::toint(digits[i]));
    for (char c : std::string("gGxX -\"\\")) EXPECT_EQ(0, TestImporter::toint(c));

    EXPECT_EQ('#', TestImporter::first_non_blank_char(" \t# x"));
    EXPECT_EQ(' ', TestImporter::first_non_blank_char(" \t\r\n"));
    EXPECT_EQ(' ', TestImporter::first_non_blank_char(""));
}

TEST(CFileImporterText, LineSelectionModes)
{
    const std::string text = "# c1\n\nA\n  # c2\n \t\nB\nC\n\n";
    struct Case {
        kest::fileimport::xif_scan_mode mode;
        std::vector<std::string> lines;
    } cases[] = {
        {kest::fileimport::XIF_ANY_LINE, {"# c1\n", "\n", "A\n", "  # c2\n", " \t\n", "B\n", "C\n", "\n"}},
        {kest::fileimport::XIF_SKIP_COMMENTS, {"\n", "A\n", " \t\n", "B\n", "C\n", "\n"}},
        {kest::fileimport::XIF_SKIP_COMMENTS_AND_BLANKS, {"A\n", "B\n", "C\n"}},
        {kest::fileimport::XIF_NEXT_BLANK, {"\n", " \t\n", "\n"}},
    };
    for (const Case& c : cases) {
        uint32_t lineNo = 0;
        EXPECT_EQ(c.lines, linesOf(text, c.mode, &lineNo)) << "mode " << c.mode;
        EXPECT_EQ(8u, lineNo);
    }
}

TEST(CFileImporterText, LineEndsAndLengths)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        bool truncated;
    } cases[] = {
        // CR LF reads as LF; a lone CR stays; the last line may lack its end.
        {"a\r\nb\rc\nd", {"a\n", "b\rc\n", "d"}, false},
        {std::string(1024, 'x') + "\nnext\n", {std::string(1024, 'x') + "\n", "next\n"}, false},
        {std::string(1024, 'x') + "\r\nnext\n", {std::string(1024, 'x') + "\n", "next\n"}, false},
        // 1025 characters and no line end at the end of the file fit.
        {std::string(1025, 'x'), {std::string(1025, 'x')}, false},
        // With its line end it does not fit: the line end is dropped.
        {std::string(1025, 'x') + "\nnext\n", {std::string(1025, 'x'), "next\n"}, true},
        {std::string(1500, 'x') + "\nnext\n", {std::string(1025, 'x'), "next\n"}, true},
    };
    for (const Case& c : cases) {
        LogCapture log(Logger::INFO);
        EXPECT_EQ(c.lines, linesOf(c.text, kest::fileimport::XIF_ANY_LINE));
        EXPECT_EQ(c.truncated, log.text().find("Line 1:  Line too long - truncated.\n") != std::string::npos);
    }
}

TEST(CFileImporterText, JoinsIntoABuffer)
{
    Buffer buffer(reinterpret_cast<const uint8_t*>("old"), 3);
    CFileImporter::process_data(chunks({"", ""}), buffer);
    EXPECT_EQ(3u, buffer.getSize()); // no byte at all: left alone

    CFileImporter::process_data(chunks({"ab", "", "cde"}), buffer);
    EXPECT_EQ("abcde", std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize()));
}

TEST(CFileImporterText, JoinsIntoCharacters)
{
    unsigned length = 99;
    CFileImporter::process_data(chunks({}), &length, nullptr, 0);
    EXPECT_EQ(0u, length);

    const auto parts = chunks({"abc", "defg"});
    CFileImporter::process_data(parts, &length, nullptr, 0);
    EXPECT_EQ(8u, length);
    std::vector<char> text(length, 'X');
    CFileImporter::process_data(parts, nullptr, text.data(), length);
    EXPECT_EQ(std::string("abcdefg\0", 8), std::string(text.data(), text.size()));

    // A chunk that does not fit leaves a NUL at its place; nothing is written at or
    // beyond the size.
    std::vector<char> small(6, 'X');
    CFileImporter::process_data(parts, nullptr, small.data(), 5);
    EXPECT_EQ(std::string("abc\0XX", 6), std::string(small.data(), small.size()));
    std::vector<char> exact(7, 'X');
    CFileImporter::process_data(parts, nullptr, exact.data(), 7);
    EXPECT_EQ(std::string("abc\0XXX", 7), std::string(exact.data(), exact.size()));
}

TEST(CFileImporterText, LongTextIsCutAtTheSameChunk)
{
    // Chunks of 1000 bytes: the twelfth brings the position to 12000 > 11174 and is the
    // last one taken; the text is then not terminated and its plain length is given.
    std::vector<std::string> parts(20, std::string(1000, 'y'));
    parts[11] = std::string(1000, 'z');
    const auto list = chunks(parts);
    unsigned length = 0;
    CFileImporter::process_data(list, &length, nullptr, 0);
    EXPECT_EQ(12000u, length);
    std::vector<char> text(length + 1, 'X');
    CFileImporter::process_data(list, nullptr, text.data(), length + 1);
    EXPECT_EQ('z', text[11999]);
    EXPECT_EQ('X', text[12000]);

    // Exactly at the limit nothing is cut yet; one byte further the next chunk is
    // not taken, and the measuring and the copying call agree.
    const auto atLimit = chunks({std::string(11174, 'a'), "b"});
    CFileImporter::process_data(atLimit, &length, nullptr, 0);
    EXPECT_EQ(11176u, length);
    const auto pastLimit = chunks({std::string(11175, 'a'), "b"});
    CFileImporter::process_data(pastLimit, &length, nullptr, 0);
    EXPECT_EQ(11175u, length);
    std::vector<char> cut(11177, 'X');
    CFileImporter::process_data(pastLimit, nullptr, cut.data(), 11177);
    EXPECT_EQ('a', cut[11174]);
    EXPECT_EQ('X', cut[11175]) << "the chunk past the limit is not copied";
}
