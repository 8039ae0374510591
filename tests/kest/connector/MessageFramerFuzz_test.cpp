// Seeded random streams through the framer: generated messages come back exactly,
// however the stream is cut; mutated streams frame the same in any cut and never
// give a message that does not start at a '{'.

#include "kest/connector/MessageFramer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using kest::connector::MessageFramer;

namespace {

// A JSON string body with the characters that trouble a brace counter.
std::string randomString(std::mt19937& rng)
{
    // Quotes and backslashes occur only as whole escape pairs, so no mix of pieces can end the
    // string early. The last piece is one character of two bytes, which a cut may split.
    static const char* const pieces[] = {"{", "}", "\\\"", "\\\\", "a", " ", "\\n", "}}", "{\\\"", "\xc3\xa9"};
    std::string text = "\"";
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return text + "\"";
}

// Declared ahead because objects and values generate each other.
std::string randomValue(std::mt19937& rng, int depth);

std::string randomObject(std::mt19937& rng, int depth)
{
    std::string text = "{";
    // Below depth 3 each object is empty, which ends the recursion.
    const int n = depth > 3 ? 0 : static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        text += randomString(rng) + ":" + randomValue(rng, depth + 1);
    }
    return text + "}";
}

std::string randomValue(std::mt19937& rng, int depth)
{
    switch (rng() % 5) {
    case 0: return randomObject(rng, depth);
    case 1: return "[" + randomString(rng) + "," + randomObject(rng, depth + 1) + "]";
    case 2: return std::to_string(rng() % 1000);
    case 3: return "null";
    default: return randomString(rng);
    }
}

// Feeds the stream through one framer in random pieces of 1 to maxPiece bytes and returns the
// complete and the cut messages in order. The framer outlives the pieces, so a message may span
// several of them.
std::vector<std::string> frameInPieces(const std::string& stream, std::mt19937& rng, size_t maxPiece)
{
    std::vector<std::string> out;
    MessageFramer framer;
    size_t start = 0;
    while (start < stream.size()) {
        const size_t length = 1 + rng() % maxPiece;
        const std::string piece = stream.substr(start, length);
        // Advances by the real size, as substr() shortens the last piece.
        start += piece.size();
        size_t pos = 0;
        // One piece may hold several messages; take() moves pos on, and the loop calls it again
        // until the piece is used up.
        while (pos < piece.size()) {
            const MessageFramer::Result result = framer.take(piece.data(), piece.size(), pos);
            if (result == MessageFramer::Complete || result == MessageFramer::Cut) out.push_back(framer.takeMessage());
            EXPECT_NE(result, MessageFramer::TooLong);
        }
    }
    return out;
}

TEST(MessageFramerFuzz, GeneratedMessagesComeBackExactlyInAnyCut)
{
    // A fixed seed repeats the same rounds, so the round number in a failure is enough to find it
    // again.
    std::mt19937 rng(19);
    static const char* const separators[] = {"", "\n", " ", "\r\n", ""};
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> messages;
        std::string stream;
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
            messages.push_back(randomObject(rng, 0));
            stream += separators[rng() % 5];
            stream += messages.back();
            stream.push_back('\0');
        }
        ASSERT_EQ(frameInPieces(stream, rng, 1 + rng() % 64), messages) << "round " << round;
    }
}

TEST(MessageFramerFuzz, MutatedStreamsFrameTheSameInEveryCut)
{
    std::mt19937 rng(1919);
    for (int round = 0; round < 3000; ++round) {
        std::string stream;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
            stream += randomObject(rng, 0);
            stream.push_back('\0');
        }
        // Erasing can empty the stream, and the check then prevents a modulo by zero when the next
        // position is drawn.
        for (int k = 0, edits = 1 + static_cast<int>(rng() % 4); k < edits && !stream.empty(); ++k) {
            const size_t at = rng() % stream.size();
            switch (rng() % 3) {
            case 0: stream[at] = static_cast<char>(rng() % 256); break;
            case 1: stream.erase(at, 1 + rng() % 3); break;
            // Picks one of six characters that matter to framing or are plain filler; the fifth is
            // a NUL, which can cut a message.
            default: stream.insert(at, 1, "{}\"\\\0x"[rng() % 6]); break;
            }
        }
        // Pieces may be as long as the stream, so this reference run has few cuts; the next one
        // has a cut at least every 7 bytes.
        const std::vector<std::string> whole = frameInPieces(stream, rng, stream.size() + 1);
        ASSERT_EQ(frameInPieces(stream, rng, 7), whole) << "round " << round;
        for (const std::string& message : whole) {
            // Stops the test here, because front() on an empty string is undefined.
            ASSERT_FALSE(message.empty());
            EXPECT_EQ(message.front(), '{');
            EXPECT_EQ(message.find('\0'), std::string::npos);
        }
    }
}

} // namespace
