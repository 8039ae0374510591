/*
 * Checks the keyed hash against known SipHash results, then its use without an explicit key, and
 * finally a map with many keys.
 */
#include "kest/base/KeyedHash.h"
#include "kest/base/TOrderMap.h"

#include <gtest/gtest.h>

#include <string>

using kest::base::KeyedHash;

TEST(KeyedHash, MatchesTheSipHashReferenceVectors)
{
    // key 00 01 .. 0f, messages 00 01 .. (n-1)
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    // One buffer of bytes 0 to 14 serves two cases: its first byte alone and all 15 bytes.
    for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(KeyedHash::of(std::string_view(), k0, k1), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(KeyedHash::of(std::string_view(message.data(), 1), k0, k1), 0x74f839c593dc67fdULL);
    EXPECT_EQ(KeyedHash::of(message, k0, k1), 0xa129ca6149be45e5ULL);
}

TEST(KeyedHash, ProcessKeyIsStableAndNotTheZeroKey)
{
    EXPECT_EQ(KeyedHash::of("member"), KeyedHash::of("member"));
    EXPECT_NE(KeyedHash::of("member"), KeyedHash::of("member", 0, 0));
}

TEST(KeyedHash, LargeObjectsStillFindEveryKey)
{
    kest::base::TOrderMap<int> map;
    // Inserting all keys before the first lookup means each search runs against the full map of
    // 5000 entries.
    for (int i = 0; i < 5000; ++i) map[std::to_string(i)] = i;
    for (int i = 0; i < 5000; ++i) {
        auto it = map.find(std::to_string(i));
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second, i);
    }
}
