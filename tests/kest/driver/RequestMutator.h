#pragma once

// The mutations of the seeded fuzz tests of the driver's REST requests: flipped bits,
// cut runs, inserted tokens, repeated runs and splices with other seeds, one to three
// of them per text. Deterministic for a given generator state.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace kest {
namespace testing {

template <size_t N>
std::string mutateRequest(std::mt19937& rng, std::string text, const std::vector<std::string>& seeds,
                          const char* const (&tokens)[N])
{
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < rounds; ++k) {
        const size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 5) {
        case 0:
            if (!text.empty()) text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8)));
            break;
        case 1: text.erase(at, rng() % 12); break;
        case 2: text.insert(at, tokens[rng() % N]); break;
        case 3: text.insert(at, text.substr(at, rng() % 24)); break;
        default: {
            const std::string& other = seeds[rng() % seeds.size()];
            text = text.substr(0, at) + other.substr(rng() % other.size());
            break;
        }
        }
    }
    return text;
}

} // namespace testing
} // namespace kest
