/*
 * Computes MD5 over data that arrives in pieces, and builds and checks keyed digests on top of it.
 * update() gathers bytes into 64-byte blocks and passes full ones to transform(), which mixes them
 * into the four state words. final() pads the message, adds its length and writes out the state.
 * It does not reset the object, so one object serves one message; the static functions create a
 * fresh one for each digest.
 */
#include "platform/lonstack/ip852/LtMD5.h"

#include <cstring>

namespace lonstack {

namespace {

// Sines and shifts of RFC 1321, round by round.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One row for each round of 16 steps.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, as a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

LtMD5::LtMD5() : _state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, _bits(0), _buffer{}, _used(0) {}

void LtMD5::transform(const byte* block)
{
    uint32_t m[16];
    // Bytes are joined low byte first by hand, so the result does not depend on the host's byte
    // order or on alignment: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Steps 16, 17 and 18 take words 1, 6 and 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // f already holds the mix of the old b, c and d, so these can move on; a is replaced last
        // because the new b still needs it.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

void LtMD5::update(const byte* data, int length)
{
    // final() relies on this when no fill is needed and it passes length 0.
    if (data == nullptr || length <= 0) return;
    _bits += static_cast<uint64_t>(length) * 8;
    while (length > 0) {
        // Blocks are hashed straight from the input only while nothing is buffered; otherwise the
        // bytes would go in out of order.
        if (_used == 0 && length >= 64) {
            transform(data);
            data += 64;
            length -= 64;
            continue;
        }
        // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 start the
        // next one.
        const int take = length < 64 - _used ? length : 64 - _used;
        std::memcpy(_buffer + _used, data, static_cast<size_t>(take));
        _used += take;
        data += take;
        length -= take;
        if (_used == 64) {
            transform(_buffer);
            _used = 0;
        }
    }
}

void LtMD5::final(byte* digest)
{
    // Saved first, because the padding below goes through update() and would be counted as well.
    const uint64_t bits = _bits;
    const byte pad = 0x80;
    const byte zero[64] = {};
    update(&pad, 1);
    // Leaves 8 bytes of a block for the length. After 3 message bytes _used is 4 and fill is 52;
    // after 56 it is 57, and fill is 63, reaching into a second block.
    const int fill = _used <= 56 ? 56 - _used : 120 - _used;
    update(zero, fill);
    byte length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<byte>(bits >> (8 * i));
    update(length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<byte>(_state[i] >> (8 * j));
}

void LtMD5::md5(const byte* data, int length, byte* digest)
{
    LtMD5 hash;
    hash.update(data, length);
    hash.final(digest);
}

void LtMD5::digest(const byte* key, int keyLength, const byte* data, int length, byte* out, int variant)
{
    LtMD5 hash;
    if (variant == 1) {
        // Shorter data has no flags byte and is hashed as it is.
        if (length > SECURE_FLAG_OFFSET) {
            hash.update(data, SECURE_FLAG_OFFSET);
            // The flag is set in a copy, so the caller's packet stays unchanged and the digest is
            // the same whether or not the flag was already set.
            const byte flags = static_cast<byte>(data[SECURE_FLAG_OFFSET] | SECURE_FLAG);
            hash.update(&flags, 1);
            hash.update(data + SECURE_FLAG_OFFSET + 1, length - SECURE_FLAG_OFFSET - 1);
        } else {
            hash.update(data, length);
        }
        hash.update(key, keyLength);
    } else {
        // Any variant other than 1 comes here.
        hash.update(key, keyLength);
        hash.update(data, length);
    }
    hash.final(out);
}

bool LtMD5::checkDigest(const byte* key, int keyLength, const byte* data, int length, const byte* digest_,
                        int variant)
{
    if (digest_ == nullptr) return false;
    byte expected[DIGEST_LENGTH];
    digest(key, keyLength, data, length, expected, variant);
    byte difference = 0;
    // Gathers the differences of all 16 bytes instead of stopping at the first, so the time does
    // not show where they differ.
    for (int i = 0; i < DIGEST_LENGTH; ++i) difference = static_cast<byte>(difference | (expected[i] ^ digest_[i]));
    std::memset(expected, 0, sizeof(expected));
    return difference == 0;
}

} // namespace lonstack
