/*
 * Feeds damaged and random XIF text to the importer and checks what must hold whether the read
 * succeeds or fails. One Mutator with a fixed seed drives all rounds: nine in ten damage a
 * fixture, the tenth makes text from nothing. Each text goes to a new TestImporter, then to
 * checkInvariants. All choices come from one random sequence, so a draw added or removed anywhere
 * changes the texts of the rounds after it.
 */
#include "fileimport/CFileImporter.h"

#include "fileimport/XifTestSupport.h"
#include "kest/base/Logger.h"
#include "kest/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using kest::base::Buffer;
using kest::base::Logger;
using kest::fileimport::CFileImporter;
using kest::fileimport::text_rec;
using kest::testing::TestImporter;

namespace {

// Characters that steer the reader: digits, separators, quotes, escapes, line ends.
const std::string steering = "0123456789 \t\n\r\"\\x*#:,;.&@~?|-AaFfZz\x80";

class Mutator {
public:
    explicit Mutator(uint32_t seed) : _random(seed) {}

    // Gives 0 to n - 1. For n of 0 the upper bound n - 1 would wrap to the largest size_t, so 0 is
    // returned without a draw.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(_random); }

    char steeringChar() { return steering[below(steering.size())]; }

    std::string randomText(size_t maxLength)
    {
        std::string text(below(maxLength + 1), ' ');
        // One character in four is an arbitrary byte, NUL included; the others come from the
        // steering set.
        for (char& c : text) c = below(4) == 0 ? static_cast<char>(below(256)) : steeringChar();
        return text;
    }

    // Takes the text by value, so the fixture in the seed list stays intact. Each of the one to
    // three steps works on the result of the step before.
    std::string mutate(std::string text, const std::string& other)
    {
        const size_t steps = 1 + below(3);
        for (size_t s = 0; s < steps; ++s) {
            // The end position itself is allowed, so insert, erase and substr accept it even when
            // an earlier step left the text empty.
            const size_t at = below(text.size() + 1);
            switch (below(8)) {
            case 0: // change one byte
                if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
                break;
            case 1: // insert steering characters
                text.insert(at, std::string(1 + below(4), steeringChar()));
                break;
            case 2: // delete a run
                text.erase(at, below(40));
                break;
            case 3: { // duplicate a run, often whole lines
                const std::string run = text.substr(at, below(200));
                text.insert(below(text.size() + 1), run);
                break;
            }
            case 4: // cut the end
                text.resize(at);
                break;
            case 5: // splice in part of another fixture
                text.insert(at, other.substr(below(other.size() + 1), below(300)));
                break;
            case 6: // a very long line
                // 1000 to 2199 characters fall on both sides of the 1025 that a line can keep.
                text.insert(at, std::string(1000 + below(1200), steeringChar()));
                break;
            default: // a number that no field can hold
                text.insert(at, below(2) ? "4294967296" : "-1");
                break;
            }
        }
        return text;
    }

private:
    std::mt19937 _random;
};

// What must hold whatever the input.
void checkInvariants(const TestImporter& importer, int result)
{
    EXPECT_TRUE(result == 0 || result == -1);
    const auto& g = importer.global_info;
    EXPECT_EQ(g.tag_count, importer.tag_list.size());
    uint32_t elements = 0;
    for (const auto& nv : importer.nv_list) {
        ASSERT_NE(nullptr, nv);
        // A length below the array size proves that the name has its terminating NUL.
        EXPECT_LT(strnlen(nv->header.name, sizeof nv->header.name), sizeof nv->header.name);
        EXPECT_EQ(1u, nv->header.is_var);
        // An array_size of 0 marks a plain variable, which still counts as one element.
        elements += nv->header.array_size != 0 ? nv->header.array_size : 1;
        for (const text_rec& t : nv->self_doc) EXPECT_LE(t.length, t.capacity);
    }
    EXPECT_EQ(elements, g.nv_element_count);
    for (size_t i = 1; i < importer.file_list.size(); ++i) {
        const auto& a = importer.file_list[i - 1];
        const auto& b = importer.file_list[i];
        // Equal pairs are allowed because a refused duplicate stays in the list.
        EXPECT_TRUE(a.type < b.type || (a.type == b.type && a.index <= b.index));
    }
    for (const auto& file : importer.file_list) {
        EXPECT_LT(strnlen(file.name, sizeof file.name), 17u);
        Buffer buffer;
        CFileImporter::process_data(file.data, buffer);
        uint64_t total = 0;
        for (const text_rec& t : file.data) {
            EXPECT_LE(t.length, t.capacity);
            total += static_cast<uint64_t>(t.length);
        }
        // A record may declare a size and have no data, so the sizes are compared only when there
        // are bytes.
        if (total != 0) {
            EXPECT_EQ(total, file.size);
        }
    }
    // The first call measures and the second copies. The extra element keeps the vector from being
    // empty when the length is 0.
    unsigned length = 0;
    CFileImporter::process_data(g.self_doc, &length, nullptr, 0);
    std::vector<char> text(length + 1);
    CFileImporter::process_data(g.self_doc, nullptr, text.data(), length);
}

} // namespace

TEST(CFileImporterFuzz, MutatedAndRandomTextsReadSafely)
{
    std::vector<std::string> seeds;
    for (const std::string& name : kest::testing::allXifFixtures())
        seeds.push_back(kest::testing::fileText(kest::testing::xifFixture(name)));
    // The loop below divides by the number of seeds.
    ASSERT_FALSE(seeds.empty());

    // Quiet, but not captured: a failure's own text goes to the same output.
    const Logger::Level saved = Logger::_logLevel;
    // The level is shared by all tests in the process, so the loop leaves by break and not by
    // return, to reach the line that restores it.
    Logger::_logLevel = Logger::ERROR;
    Mutator mutator(20240115);
    const int rounds = 5000;
    int reachedRecords = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string text;
        if (round % 10 == 9) {
            text = mutator.randomText(600);
        } else {
            const std::string& seed = seeds[static_cast<size_t>(round) % seeds.size()];
            text = mutator.mutate(seed, seeds[mutator.below(seeds.size())]);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        TestImporter importer;
        const int result = importer.readText(text);
        // Counts failed reads too, since records read before a fault stay. More than 5000 / 20 =
        // 250 rounds must get this far, or the mutations mostly test the header.
        if (!importer.nv_list.empty() || !importer.tag_list.empty() || !importer.file_list.empty()) ++reachedRecords;
        checkInvariants(importer, result);
        if (round % 25 == 0) {
            // The same text always reads the same.
            TestImporter again;
            EXPECT_EQ(result, again.readText(text));
            EXPECT_EQ(kest::testing::describe(importer), kest::testing::describe(again));
        }
        if (::testing::Test::HasFailure()) break;
    }
    Logger::_logLevel = saved;
    // Enough of the mutated files stay readable up to the records.
    EXPECT_GT(reachedRecords, rounds / 20) << reachedRecords;
}
