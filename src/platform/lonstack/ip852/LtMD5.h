#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// MD5 (RFC 1321) and the keyed digests of IP-852 packet authentication.
// Keys are never logged, dumped or reported.
class LtMD5 {
public:
    static constexpr int DIGEST_LENGTH = 16;
    // Offset and bit of the secure flag in an IP-852 header.
    static constexpr int SECURE_FLAG_OFFSET = 5;
    static constexpr byte SECURE_FLAG = 0x20;

    LtMD5();
    void update(const byte* data, int length);
    void final(byte* digest);

    static void md5(const byte* data, int length, byte* digest);

    // variant 1: MD5 of the packet with its secure flag set, then the key.
    // variant 0: MD5 of the key, then the packet as it is.
    static void digest(const byte* key, int keyLength, const byte* data, int length, byte* out, int variant);
    // Compares in constant time.
    static bool checkDigest(const byte* key, int keyLength, const byte* data, int length, const byte* digest,
                            int variant);

private:
    void transform(const byte* block);

    uint32_t _state[4];
    uint64_t _bits;
    byte _buffer[64];
    int _used;
};

} // namespace lonstack
