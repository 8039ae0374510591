/*
 * Appends and checks the 16-byte digest that follows an IP-852 packet, keyed with the channel's
 * key. sign and check both take the variant from the compatible setting, so the two directions
 * agree.
 */
#include "platform/lonstack/channel/IpSigner.h"

#include "platform/lonstack/ip852/LtMD5.h"

#include <cstring>

namespace lonstack {

IpSigner::~IpSigner()
{
    volatile byte* key = _key;
    for (int i = 0; i < KEY_LENGTH; ++i) key[i] = 0;
}

void IpSigner::setKey(const byte* key) { std::memcpy(_key, key, KEY_LENGTH); }

void IpSigner::copyKey(byte* out) const { std::memcpy(out, _key, KEY_LENGTH); }

// The buffer needs 16 free bytes behind the packet: size 40 writes bytes 40 to 55 and returns 56.
int IpSigner::sign(byte* packet, int size) const
{
    if (!_authenticate) return size;
    LtMD5::digest(_key, KEY_LENGTH, packet, size, packet + size, variant());
    return size + DIGEST_LENGTH;
}

IpSigner::Check IpSigner::check(const byte* packet, int size, int available) const
{
    if (available < size + DIGEST_LENGTH) return WRONG;
    if (LtMD5::checkDigest(_key, KEY_LENGTH, packet, size, packet + size, variant())) return SIGNED;
    if (LtMD5::checkDigest(_key, KEY_LENGTH, packet, size, packet + size, 1 - variant())) return OTHER_VARIANT;
    return WRONG;
}

} // namespace lonstack
