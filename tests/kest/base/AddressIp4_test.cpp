/*
 * Checks how IPv4 addresses are parsed, printed, compared and logged. Tables drive the parsing and
 * ordering tests, and each row builds its own objects, so no row depends on the one before. The
 * logging test wraps refused parses in a LogCapture, first at INFO and then at DEBUG, and reads
 * back what was captured.
 */
#include "kest/base/AddressIp4.h"

#include "kest/base/Logger.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>

using kest::base::AddressIp4;
using kest::base::Logger;
using kest::testing::LogCapture;

namespace {

TEST(AddressIp4, FromString)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address; // after fromString on 10.0.0.1
    } cases[] = {
        {"192.168.1.10", true, "192.168.1.10"},
        {"10.0.0.1:8080", true, "10.0.0.1"},
        {"1.2.3.1234", true, "1.2.3.123"}, // a part stops after three digits
        {"1.2.3.4567", false, "10.0.0.1"}, // ... and 456 is no byte
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"256.1.1.1", false, "10.0.0.1"},
        {"1.2.3", false, "10.0.0.1"},
        {"1.2.3.256", false, "10.0.0.1"},
        {"1..2.3", false, "10.0.0.1"},
        {"", false, "10.0.0.1"},
        {"host.example", false, "10.0.0.1"},
    };
    for (const auto& c : cases) {
        // A refused text must leave the old address in place: "1.2.3" gives false and the object
        // still prints 10.0.0.1.
        AddressIp4 a("10.0.0.1");
        EXPECT_EQ(a.fromString(c.text), c.ok) << c.text;
        EXPECT_EQ(a.toString(), c.address) << c.text;
    }
    EXPECT_EQ(AddressIp4("no address").toString(), "0.0.0.0");
    const uint8_t bytes[] = {127, 0, 0, 1};
    EXPECT_EQ(AddressIp4(bytes).toString(), "127.0.0.1");
}

TEST(AddressIp4, RefusalIsLoggedAtDebug)
{
    AddressIp4 a;
    {
        LogCapture quiet(Logger::INFO);
        a.fromString("bad");
        EXPECT_EQ(quiet.text(), "");
    }

    LogCapture log(Logger::DEBUG);
    // The %s has to come out as written, which fails if the refused text is ever used as a format
    // string.
    a.fromString("bad %s");
    std::string out = log.text();
    EXPECT_NE(out.find("[AddressIp4::fromString] could not parse ipv4: 'bad %s'\n"), std::string::npos) << out;
}

TEST(AddressIp4, Order)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"0.0.0.1", "0.0.1.0", true},
        {"0.255.255.255", "1.0.0.0", true},
        {"1.0.0.0", "0.255.255.255", false},
        {"10.0.0.1", "10.0.0.1", false},
        {"128.0.0.0", "127.255.255.255", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressIp4(c.a) < AddressIp4(c.b), c.less) << c.a << " < " << c.b;

    AddressIp4 x("10.0.0.1"), y("10.0.0.2");
    EXPECT_TRUE(x != y);
    y = x;
    EXPECT_TRUE(x == y);
    y.clear();
    EXPECT_EQ(y, AddressIp4());
}

} // namespace
