/*
 * Checks the MD5 code against known digests, against itself when the data arrives in pieces, and
 * in the two keyed variants used for packets. Variant 0 hashes the key followed by the packet;
 * variant 1 hashes the packet with its secure flag set, followed by the key. The keyed tests share
 * a 16-byte key and a packet whose secure flag is clear, which makes the flag handling of variant
 * 1 visible. A digest made with one variant must not pass the check of the other.
 */
#include "platform/lonstack/ip852/LtMD5.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using lonstack::LtMD5;
using lonstack_test::hex;
using lonstack_test::toHex;

namespace {

// Turns the spaced upper-case output of toHex() into the compact lower-case form in which the
// expected digests are written.
std::string md5Hex(const std::string& text)
{
    lonstack::byte digest[16];
    LtMD5::md5(reinterpret_cast<const lonstack::byte*>(text.data()), static_cast<int>(text.size()), digest);
    std::string out = toHex(digest, 16);
    std::string compact;
    for (char c : out)
        if (c != ' ') compact += static_cast<char>(std::tolower(c));
    return compact;
}

// The test suite of RFC 1321.
TEST(LtMD5Test, rfcTestStrings)
{
    // MD5 works on 64-byte blocks and appends at least 9 bytes. The 62-character text fits one
    // block, but its padding needs a second; the 80-character text fills one block and runs into
    // the next.
    const struct {
        std::string text;
        std::string digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(LtMD5Test, piecewiseUpdatesGiveTheSameDigest)
{
    std::vector<lonstack::byte> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<lonstack::byte>(i * 7);
    lonstack::byte whole[16], parts[16];
    LtMD5::md5(data.data(), static_cast<int>(data.size()), whole);
    // The steps lie around the 64-byte block: 64 gives 15 full blocks and a last piece of 40
    // bytes, while 63 and 65 leave a remainder that has to be carried from call to call.
    for (int step : {1, 3, 63, 64, 65, 200}) {
        LtMD5 hash;
        for (size_t at = 0; at < data.size(); at += static_cast<size_t>(step))
            hash.update(data.data() + at, static_cast<int>(std::min(data.size() - at, static_cast<size_t>(step))));
        hash.final(parts);
        EXPECT_EQ(toHex(parts, 16), toHex(whole, 16)) << step;
    }
}

class LtMD5DigestTest : public ::testing::Test {
protected:
    std::vector<lonstack::byte> key = hex("00112233445566778899AABBCCDDEEFF");
    // An IP-852 header and a little body.
    std::vector<lonstack::byte> packet = hex("0018 01 07 00 00 0000 00000001 00000002 00000003 DEADBEEF");
};

TEST_F(LtMD5DigestTest, checkPassesForItsOwnDigestInBothVariants)
{
    for (int variant : {0, 1}) {
        lonstack::byte digest[16];
        LtMD5::digest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), digest, variant);
        EXPECT_TRUE(LtMD5::checkDigest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), digest, variant));
        EXPECT_FALSE(LtMD5::checkDigest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), digest, 1 - variant));
    }
}

TEST_F(LtMD5DigestTest, anyFlippedBitOfDataKeyOrDigestFails)
{
    for (int variant : {0, 1}) {
        lonstack::byte digest[16];
        LtMD5::digest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), digest, variant);
        // Bits are counted from the top of each byte, so bit % 8 == 2 is mask 0x20, the secure
        // flag. The packet has 24 * 8 = 192 bits; variant 0 tries all of them and variant 1 leaves
        // out one.
        for (size_t bit = 0; bit < packet.size() * 8; ++bit) {
            // Variant 1 sets the secure flag itself, so that bit does not count.
            if (variant == 1 && bit == LtMD5::SECURE_FLAG_OFFSET * 8 + 2) continue;
            std::vector<lonstack::byte> changed = packet;
            changed[bit / 8] = static_cast<lonstack::byte>(changed[bit / 8] ^ (0x80 >> (bit % 8)));
            EXPECT_FALSE(LtMD5::checkDigest(key.data(), 16, changed.data(), static_cast<int>(changed.size()), digest, variant))
                << "data bit " << bit;
        }
        // The key and the digest have 16 bytes, or 128 bits, each, so one loop serves both.
        for (size_t bit = 0; bit < 128; ++bit) {
            std::vector<lonstack::byte> otherKey = key;
            otherKey[bit / 8] = static_cast<lonstack::byte>(otherKey[bit / 8] ^ (1 << (bit % 8)));
            EXPECT_FALSE(LtMD5::checkDigest(otherKey.data(), 16, packet.data(), static_cast<int>(packet.size()), digest, variant))
                << "key bit " << bit;
            lonstack::byte otherDigest[16];
            std::memcpy(otherDigest, digest, 16);
            otherDigest[bit / 8] = static_cast<lonstack::byte>(otherDigest[bit / 8] ^ (1 << (bit % 8)));
            EXPECT_FALSE(LtMD5::checkDigest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), otherDigest, variant))
                << "digest bit " << bit;
        }
    }
}

TEST_F(LtMD5DigestTest, variantsDifferAndFollowTheirConstruction)
{
    lonstack::byte v0[16], v1[16], expected[16];
    LtMD5::digest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), v0, 0);
    LtMD5::digest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), v1, 1);
    EXPECT_NE(toHex(v0, 16), toHex(v1, 16));

    std::vector<lonstack::byte> keyThenPacket = key;
    keyThenPacket.insert(keyThenPacket.end(), packet.begin(), packet.end());
    LtMD5::md5(keyThenPacket.data(), static_cast<int>(keyThenPacket.size()), expected);
    EXPECT_EQ(toHex(v0, 16), toHex(expected, 16));

    std::vector<lonstack::byte> securePacketThenKey = packet;
    // Sets the flag in the copy only. The packet passed to digest() has it clear, so equal results
    // show that variant 1 sets the bit for the hash by itself.
    securePacketThenKey[5] = static_cast<lonstack::byte>(securePacketThenKey[5] | 0x20);
    securePacketThenKey.insert(securePacketThenKey.end(), key.begin(), key.end());
    LtMD5::md5(securePacketThenKey.data(), static_cast<int>(securePacketThenKey.size()), expected);
    EXPECT_EQ(toHex(v1, 16), toHex(expected, 16));
    // A sender that left the secure flag clear still verifies with variant 1.
    EXPECT_TRUE(LtMD5::checkDigest(key.data(), 16, packet.data(), static_cast<int>(packet.size()), v1, 1));
}

} // namespace
