/*
 * Computes SipHash-2-4 of a text: two rounds for each 8-byte word, then four to finish. The
 * one-argument form uses a random key drawn once per process, so its results differ between runs
 * and must not be stored; the three-argument form depends on its arguments alone.
 */
#include "kest/base/KeyedHash.h"

#include <cstring>
#include <random>

namespace kest {
namespace base {

namespace {

struct Key {
    uint64_t k0, k1;
};

const Key& processKey()
{
    // Made on first use, so a map built during static initialisation never sees it change.
    static const Key key = [] {
        std::random_device device;
        // Two draws fill one 64-bit half of the key.
        auto draw = [&device] { return (uint64_t(device()) << 32) ^ uint64_t(device()); };
        return Key{draw(), draw()};
    }();
    return key;
}

// Needs b from 1 to 63, as a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

} // namespace

uint64_t KeyedHash::of(std::string_view text)
{
    const Key& key = processKey();
    return of(text, key.k0, key.k1);
}

uint64_t KeyedHash::of(std::string_view text, uint64_t k0, uint64_t k1)
{
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = k1 ^ 0x7465646279746573ULL;

    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Rounds down to a multiple of 8: 13 bytes give one word and leave 5.
    const size_t whole = n & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);  // little-endian host
        v3 ^= m;
        round(v0, v1, v2, v3);
        round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The length's low byte takes the top byte and at most 7 leftover bytes fit below it. This
    // word is mixed in even for an empty text.
    uint64_t last = uint64_t(n & 0xff) << 56;
    for (size_t i = whole; i < n; ++i) last |= uint64_t(p[i]) << (8 * (i - whole));
    v3 ^= last;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    v0 ^= last;

    v2 ^= 0xff;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace base
} // namespace kest
