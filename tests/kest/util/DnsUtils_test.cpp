/*
 * Checks that DnsResolver turns numeric IPv4 text into a sockaddr_in and refuses host names. The
 * table cases hand resolve a fresh Target filled with 0xAB, so the bytes afterwards tell two kinds
 * of refusal apart. A short size or an empty text stops the call before it writes, whereas a text
 * that is no usable address leaves the family at 0.
 */
#include "kest/util/DnsUtils.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

using kest::util::DnsUtils;

namespace {

// A target pre-filled with a marker, so that untouched bytes show.
struct Target {
    Target() { std::memset(&storage, 0xAB, sizeof storage); }
    sockaddr* addr() { return reinterpret_cast<sockaddr*>(&storage); }
    const sockaddr_in& in() const { return *reinterpret_cast<const sockaddr_in*>(&storage); }
    // Covers the whole sockaddr_storage, so a write past sockaddr_in shows as well.
    bool untouched() const
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&storage);
        for (size_t i = 0; i < sizeof storage; ++i)
            if (p[i] != 0xAB) return false;
        return true;
    }
    sockaddr_storage storage;
};

const int32_t inSize = static_cast<int32_t>(sizeof(sockaddr_in));

// The resolver is a base class; drivers inherit resolve.
class Derived : public DnsUtils::DnsResolver {};

} // namespace

TEST(DnsResolver, ResolvesNumericIpv4Texts)
{
    struct Case { const char* text; unsigned char bytes[4]; } cases[] = {
        {"192.168.0.1", {192, 168, 0, 1}},
        {"127.0.0.1", {127, 0, 0, 1}},
        {"10.1", {10, 0, 0, 1}},           // fewer parts fill the last one
        {"0x7f.0.0.01", {127, 0, 0, 1}},   // hexadecimal and octal parts
        {"010.0.0.1", {8, 0, 0, 1}},
        {"255.255.255.254", {255, 255, 255, 254}},
    };
    Derived resolver;
    for (const auto& c : cases) {
        Target t;
        ASSERT_TRUE(resolver.resolve(c.text, t.addr(), inSize)) << c.text;
        EXPECT_EQ(t.in().sin_family, AF_INET) << c.text;
        EXPECT_EQ(t.in().sin_port, 0) << c.text;
        EXPECT_EQ(std::memcmp(&t.in().sin_addr, c.bytes, 4), 0) << c.text;
    }
}

TEST(DnsResolver, RefusesNamesAndReservedValues)
{
    DnsUtils::DnsResolver resolver;
    for (const char* text : {"localhost", "example.org", "0.0.0.0", "255.255.255.255", "1.2.3.4.5", "256.1.1.1",
                             "1.2.3.x"}) {
        Target t;
        EXPECT_FALSE(resolver.resolve(text, t.addr(), inSize)) << text;
        // The marker is not 0, so this proves that resolve wrote to the target before refusing.
        EXPECT_EQ(t.addr()->sa_family, 0) << text;
    }
}

TEST(DnsResolver, LeavesBadTargetsUntouched)
{
    DnsUtils::DnsResolver resolver;
    EXPECT_FALSE(resolver.resolve("192.168.0.1", nullptr, inSize));
    // The size must hold a full sockaddr_in: one byte less is refused, and -1 must not pass as a
    // huge unsigned size.
    struct Case { const char* text; int32_t size; } cases[] = {
        {"", inSize},
        {"192.168.0.1", inSize - 1},
        {"192.168.0.1", static_cast<int32_t>(sizeof(sa_family_t))},
        {"192.168.0.1", 0},
        {"192.168.0.1", -1},
    };
    for (const auto& c : cases) {
        Target t;
        EXPECT_FALSE(resolver.resolve(c.text, t.addr(), c.size)) << c.text << " " << c.size;
        EXPECT_TRUE(t.untouched()) << c.text << " " << c.size;
    }
    Target big;
    EXPECT_TRUE(resolver.resolve("192.168.0.1", big.addr(), static_cast<int32_t>(sizeof big.storage)));
}
