/*
 * Produces damaged variants of given texts for fuzz tests. Each call of next() copies a seed text,
 * changes it in one or more rounds and cuts it to the size limit. Everything is drawn from one
 * generator, so the same seed and the same order of calls, random() included, repeat the same
 * texts.
 */
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// Seeded mutations of texts for the fuzz tests of the parsers: bit flips, inserted
// characters and tokens, deleted, duplicated and spliced ranges, truncation.
class TextMutator {
public:
    // Neither list may be empty, because the picks take a remainder by its size.
    TextMutator(uint32_t seed, std::vector<std::string> seeds, std::vector<std::string> tokens, size_t maxSize)
        : _rng(seed), _seeds(std::move(seeds)), _tokens(std::move(tokens)), _maxSize(maxSize)
    {
    }

    std::string next()
    {
        std::string text = _seeds[_rng() % _seeds.size()];
        // About one text in four gets two to four rounds, the others one.
        const int rounds = (_rng() % 4 == 0) ? 2 + static_cast<int>(_rng() % 3) : 1;
        for (int k = 0; k < rounds; ++k) mutate(text);
        if (text.size() > _maxSize) text.resize(_maxSize);
        return text;
    }

    uint32_t random(uint32_t bound) { return bound ? static_cast<uint32_t>(_rng() % bound) : 0; }

private:
    void mutate(std::string& text)
    {
        // Stays below the size, or 0 for an empty text, so insert, erase and substr accept it;
        // counts reaching past the end are clamped.
        const size_t at = text.empty() ? 0 : _rng() % text.size();
        switch (_rng() % 7) {
        case 0:
            if (!text.empty()) text[at] = static_cast<char>(text[at] ^ (1 << (_rng() % 8)));
            break;
        case 1: text.insert(at, 1, static_cast<char>(_rng() % 256)); break;
        case 2: text.erase(at, _rng() % 16); break;
        case 3: text.insert(at, text.substr(at, _rng() % 48)); break;
        case 4: text.insert(at, _tokens[_rng() % _tokens.size()]); break;
        case 5: {
            const std::string& other = _seeds[_rng() % _seeds.size()];
            text = text.substr(0, at) + other.substr(other.empty() ? 0 : _rng() % other.size());
            break;
        }
        default: text.resize(at); break;
        }
    }

    std::mt19937 _rng;
    std::vector<std::string> _seeds;
    std::vector<std::string> _tokens;
    size_t _maxSize;
};

} // namespace testing
} // namespace kest
