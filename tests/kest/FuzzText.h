#pragma once

// The seeded fuzz tests' source of inputs: random texts and mutations of seed texts, from a
// fixed seed so that every run sees the same inputs.

#include "fuzz/FuzzSeeds.h"
#include "kest/QuietLog.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace testing {

class TextMutator {
public:
    // `alphabet` and `tokens` are what insertions and random texts are made of.
    TextMutator(std::vector<std::string> seeds, std::vector<std::string> tokens, std::string alphabet,
                size_t maxSize = 8192)
        : _seeds(std::move(seeds)), _tokens(std::move(tokens)), _alphabet(std::move(alphabet)), _maxSize(maxSize)
    {
    }

    explicit TextMutator(const fuzz::FuzzInputs& inputs) : TextMutator(inputs.seeds, inputs.tokens, inputs.alphabet) {}

    const std::vector<std::string>& seeds() const { return _seeds; }

    // One random text in ten, else a mutated seed.
    std::string next(std::mt19937& rng, int round) const
    {
        if (_seeds.empty()) return random(rng);
        return round % 10 == 0 ? random(rng) : mutate(rng, _seeds[rng() % _seeds.size()]);
    }

    std::string mutate(std::mt19937& rng, std::string text) const
    {
        std::uniform_int_distribution<int> kind(0, 6);
        int rounds = (rng() % 4 == 0) ? 2 + static_cast<int>(rng() % 3) : 1;
        for (int k = 0; k < rounds; ++k) {
            size_t at = text.empty() ? 0 : rng() % text.size();
            switch (kind(rng)) {
            case 0: // flip a bit
                if (!text.empty()) text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8)));
                break;
            case 1: // insert a character of the alphabet
                if (!_alphabet.empty()) text.insert(at, 1, _alphabet[rng() % _alphabet.size()]);
                break;
            case 2: // delete a range
                text.erase(at, rng() % 16);
                break;
            case 3: // duplicate a range
                text.insert(at, text.substr(at, rng() % 32));
                break;
            case 4: // insert a token
                if (!_tokens.empty()) text.insert(at, _tokens[rng() % _tokens.size()]);
                break;
            case 5: // splice with another seed
            {
                if (_seeds.empty()) break;
                const std::string& other = _seeds[rng() % _seeds.size()];
                // An empty seed splices nothing on.
                text = text.substr(0, at) + (other.empty() ? std::string() : other.substr(rng() % other.size()));
                break;
            }
            default: // truncate
                text.resize(at);
                break;
            }
        }
        if (text.size() > _maxSize) text.resize(_maxSize);
        return text;
    }

    std::string random(std::mt19937& rng) const
    {
        std::string text;
        size_t n = rng() % 64;
        for (size_t i = 0; i < n; ++i) {
            const bool token = rng() % 2 != 0;
            if (token && !_tokens.empty())
                text += _tokens[rng() % _tokens.size()];
            else if (!_alphabet.empty())
                text += _alphabet[rng() % _alphabet.size()];
        }
        return text;
    }

private:
    std::vector<std::string> _seeds;
    std::vector<std::string> _tokens;
    std::string _alphabet;
    size_t _maxSize;
};

// The first of `rounds` inputs (from a fixed seed) for which `fault` reports something, with
// its report; two empty texts when there is none.
template <class Fault>
std::pair<std::string, std::string> firstFault(const TextMutator& mutator, uint32_t seed, int rounds, Fault fault)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < rounds; ++i) {
        std::string text = mutator.next(rng, i);
        std::string report = fault(text);
        if (!report.empty()) return {std::move(text), std::move(report)};
    }
    return {};
}

} // namespace testing
} // namespace kest
