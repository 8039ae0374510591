// Framing of the socket stream: which bytes make up each message, however the stream
// is cut into receives.

#include "kest/connector/MessageFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using kest::connector::MessageFramer;

namespace {

using namespace std::string_literals;

// What one run of the framer gave: results and messages run in parallel, one entry for each
// message, and More is left out.
struct Framed {
    std::vector<std::string> messages; // complete and cut ones, in order
    std::vector<MessageFramer::Result> results;
    // Bytes skipped outside messages, not counting separators.
    size_t garbage = 0;
};

// Feeds the stream in pieces of `chunk` bytes, as receives would deliver it.
Framed frame(const std::string& stream, size_t chunk)
{
    Framed out;
    // Kept across all pieces, so that nesting depth, string state and collected text carry over
    // from one receive to the next.
    MessageFramer framer;
    for (size_t start = 0; start < stream.size(); start += chunk) {
        const std::string piece = stream.substr(start, chunk);
        size_t pos = 0;
        while (pos < piece.size()) {
            const MessageFramer::Result result = framer.take(piece.data(), piece.size(), pos);
            // Nothing finished yet; the loop condition decides whether bytes are left in this
            // piece.
            if (result == MessageFramer::More) continue;
            out.results.push_back(result);
            // Takes the text out, so the next message starts from an empty one.
            out.messages.push_back(framer.takeMessage());
        }
    }
    out.garbage = framer.getGarbageCount();
    return out;
}

struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> messages;
    size_t garbage;
};

// The s suffix keeps the NULs inside the streams, where a plain C string would end at the first.
// Whitespace and NUL between messages are not garbage: in TextBeforeMessageSkipped only "x" and
// "y" count, giving 2. Braces count only outside strings, and brackets do not count at all, so
// {"a":[} is complete at its brace. A NUL ends an unfinished message even within a string, and
// what was collected so far is still handed out.
const std::vector<Case> cases = {
    {"TwoMessagesOneReceive", "\n{\"a\":{\"b\":{}}}\0\0{\"c\":[1,{\"d\":2}]}\0"s,
     {R"({"a":{"b":{}}})", R"({"c":[1,{"d":2}]})"}, 0},
    {"ClosingBraceInString", "{\"a\":\"}\"}\0{\"b\":1}\0"s, {R"({"a":"}"})", R"({"b":1})"}, 0},
    {"OpeningBracesInString", "{\"a\":\"{{\"}\0{\"b\":1}\0"s, {R"({"a":"{{"})", R"({"b":1})"}, 0},
    {"EscapedQuoteInString", "{\"a\":\"\\\"}\"}\0"s, {R"({"a":"\"}"})"}, 0},
    {"EscapedBackslashEndsString", "{\"a\":\"\\\\\"}\0{\"b\":\"}\"}\0"s, {R"({"a":"\\"})", R"({"b":"}"})"}, 0},
    {"KeyWithBraces", "{\"{\":{\"}\":1}}\0"s, {R"({"{":{"}":1}})"}, 0},
    {"StrayClosingBraceIgnored", "}}{\"a\":1}\0"s, {R"({"a":1})"}, 2},
    {"TextBeforeMessageSkipped", " \r\n\t\0xy{\"a\":1}\0"s, {R"({"a":1})"}, 2},
    {"MessagesWithoutSeparator", "{}{\"a\":[]}"s, {"{}", R"({"a":[]})"}, 0},
    {"NulCutsUnfinishedMessage", "{\"a\":\0{\"b\":1}\0"s, {R"({"a":)", R"({"b":1})"}, 0},
    {"NulInsideStringCuts", "{\"a\":\"x\0{\"b\":1}\0"s, {R"({"a":"x)", R"({"b":1})"}, 0},
    {"ArraysAreNotCounted", "{\"a\":[}\0"s, {R"({"a":[})"}, 0},
    {"NothingButSeparators", "\0\0\n \0"s, {}, 0},
};

TEST(MessageFramer, FramesEveryCaseInAnyCutOfTheStream)
{
    for (const Case& c : cases) {
        // Pieces of one byte split every escape pair and every message; 1024 is longer than any of
        // the streams, so each arrives whole.
        for (size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(1024)}) {
            const Framed framed = frame(c.stream, chunk);
            EXPECT_EQ(framed.messages, c.messages) << c.name << " in pieces of " << chunk;
            EXPECT_EQ(framed.garbage, c.garbage) << c.name << " in pieces of " << chunk;
        }
    }
}

TEST(MessageFramer, NulBeforeTheEndIsReportedAsCut)
{
    const Framed framed = frame("{\"a\":\0{}\0"s, 1024);
    // The final NUL follows a complete message, so it is a mere separator and adds no third
    // result.
    ASSERT_EQ(framed.results.size(), 2u);
    EXPECT_EQ(framed.results[0], MessageFramer::Cut);
    EXPECT_EQ(framed.results[1], MessageFramer::Complete);
}

TEST(MessageFramer, TakesNothingAfterTheFirstCompleteMessage)
{
    const std::string stream = "{\"a\":1}\0{\"b\":2}\0"s;
    MessageFramer framer;
    size_t pos = 0;
    ASSERT_EQ(framer.take(stream.data(), stream.size(), pos), MessageFramer::Complete);
    // The first message is 7 bytes long, so pos stops right behind its brace, on the NUL that the
    // next call skips.
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(framer.takeMessage(), R"({"a":1})");
    ASSERT_EQ(framer.take(stream.data(), stream.size(), pos), MessageFramer::Complete);
    EXPECT_EQ(framer.takeMessage(), R"({"b":2})");
    EXPECT_EQ(framer.take(stream.data(), stream.size(), pos), MessageFramer::More);
    EXPECT_EQ(pos, stream.size());
    // Only a NUL was left, which starts no message.
    EXPECT_FALSE(framer.isCollecting());
}

TEST(MessageFramer, MessagesUpToTheLimitPassAndLongerOnesAreRefused)
{
    // {"a":"xxx..."} of exactly the limit, then one byte more.
    const size_t limit = MessageFramer::maxMessageSize;
    const std::string head = "{\"a\":\"";
    const std::string tail = "\"}";
    // The head has 6 bytes and the tail 2, so limit - 8 filler bytes make the text exactly as long
    // as the limit.
    const std::string fits = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(fits.size(), limit);

    MessageFramer framer;
    size_t pos = 0;
    EXPECT_EQ(framer.take(fits.data(), fits.size(), pos), MessageFramer::Complete);
    EXPECT_EQ(framer.takeMessage().size(), limit);

    // One more filler byte makes limit + 1.
    const std::string tooLong = head + "x" + fits.substr(head.size());
    pos = 0;
    // Fed in pieces, as from the socket: refused once the limit is passed, before the end.
    MessageFramer::Result result = MessageFramer::More;
    // Stops at the first result other than More. One call per piece is enough, since no message
    // ends before the last bytes.
    for (size_t start = 0; start < tooLong.size() && result == MessageFramer::More; start += 1024) {
        const size_t end = std::min(tooLong.size(), start + 1024);
        size_t at = 0;
        result = framer.take(tooLong.data() + start, end - start, at);
    }
    EXPECT_EQ(result, MessageFramer::TooLong);
    // The refused message must not have grown past the limit in memory either.
    EXPECT_LE(framer.message().size(), limit);
}

TEST(MessageFramer, GarbageSampleIsBoundedAndCleared)
{
    MessageFramer framer;
    const std::string noise(1000, 'z');
    size_t pos = 0;
    // Without a "{" no message starts, so all 1000 bytes are counted while the sample keeps at
    // most 64 of them.
    EXPECT_EQ(framer.take(noise.data(), noise.size(), pos), MessageFramer::More);
    EXPECT_EQ(framer.getGarbageCount(), 1000u);
    EXPECT_LE(framer.getGarbageSample().size(), 64u);
    framer.clearGarbage();
    EXPECT_EQ(framer.getGarbageCount(), 0u);
    EXPECT_TRUE(framer.getGarbageSample().empty());
}

} // namespace
