// What a schema object owns is freed when an allocation fails half-way through
// a read or a copy: each allocation of the operation fails in turn, and the
// run must leave nothing allocated. A program of its own, as it replaces
// operator new.
#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/TcpIpSetup.h"

#include "kest/JsonTestText.h"
#include "kest/schema/FailingAllocation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::Device;
using kest::schema::fragment::DeviceDp;
using kest::schema::fragment::DeviceFb;
using kest::schema::fragment::TcpIpSetup;
using kest::testing::parse;

namespace {

// Texts longer than the short-string buffer, so that copying them allocates.
// JSON values are scalars or arrays: what a JSON object does with a failing
// allocation is the JSON value's own concern.
const std::string kCfg = R"({"type":"/~/type/dpCfg","label":"a label long enough to allocate",)"
                         R"("tag":{"hvac":true,"zone":{"north":true}},)"
                         R"("forward":{"/dat/value":{"/~/dev2/fb/f/dp/x":true,"/~/dev2/fb/f/dp/y":{"propagate":"false"}}},)"
                         R"("default":[1,"a default long enough to allocate"],"address":7})";
const std::string kCpCfg = R"({"type":"/~/type/cpCfg","relatesTo":"a relation long enough to allocate"})";
const std::string kDat = R"({"status":{"online":true},"lastUpdate":"2024-05-01T10:00:01.123Z","value":[1,2]})";

std::string dp(const std::string& cfg) { return R"({"dat":)" + kDat + R"(,"cfg":)" + cfg + "}"; }

const std::string kFb = R"({"meta":{"label":"a block label long enough to allocate","tag":{"t":true}},)"
                        R"("dp":{"p1":)" +
                        dp(kCfg) + R"(,"c1":)" + dp(kCpCfg) + R"(},"rest":{"r1":{"dat":)" + kDat + "}}}";

const std::string kDevice =
    R"({"meta":{"type":"/~/type/dev/lon","address":{"a":1,"b":"an address long enough to allocate"},"credentials":{"user":"a user long enough to allocate"},)"
    R"("tcpIp":{"address":[{"address":"an address long enough to allocate"},{"usage":"u"}]}},)"
    R"("extension":{"e":"an extension long enough to allocate"},"fb":{"f1":)" +
    kFb + R"(,"f2":)" + kFb + "}}";

template <class T> T read(const std::string& text)
{
    T object;
    JsonParsingStack s;
    EXPECT_TRUE(object.fromJson(parse(text), s)) << s.toString();
    return object;
}

TEST(Ownership, FailingAllocationLeavesNothingBehind)
{
    const Value dpJson = parse(dp(kCfg));
    const Value fbMapJson = parse(R"({"f1":)" + kFb + R"(,"f2":)" + kFb + "}");
    const Value deviceJson = parse(kDevice);
    const DeviceDp dataPoint = read<DeviceDp>(dp(kCfg));
    const DeviceDp property = read<DeviceDp>(dp(kCpCfg));
    const Device device = read<Device>(kDevice);
    kest::base::TJsonMap<DeviceFb> reordered;
    {
        JsonParsingStack s;
        ASSERT_TRUE(reordered.fromJson(parse(R"({"f2":)" + kFb + R"(,"f3":{},"f1":)" + kFb + "}"), s));
    }

    struct Case {
        const char* name;
        std::function<void()> op;
    } cases[] = {
        // The copy makes a cfg of the other's kind, then lets it assign.
        {"data point copy", [&] { DeviceDp copy(dataPoint); }},
        {"configuration property copy", [&] { DeviceDp copy(property); }},
        {"data point clone", [&] { std::unique_ptr<DeviceDp> copy(dataPoint.clone()); }},
        {"cfg of the other kind on assign",
         [&] {
             DeviceDp copy(true);
             copy.assign(dataPoint);
         }},
        {"data point read",
         [&] {
             DeviceDp p;
             JsonParsingStack s;
             p.fromJson(dpJson, s);
         }},
        {"function-block map read",
         [&] {
             kest::base::TJsonMap<DeviceFb> map;
             JsonParsingStack s;
             map.fromJson(fbMapJson, s);
         }},
        // Keys in another order: entries are moved, replaced and deleted.
        {"function-block map copied over another",
         [&] {
             kest::base::TJsonMap<DeviceFb> map(reordered);
             map.assign(device.getFb());
         }},
        {"device read",
         [&] {
             Device d;
             JsonParsingStack s;
             d.fromJson(deviceJson, s);
         }},
        {"device clone", [&] { std::unique_ptr<Device> copy(device.clone()); }},
        {"address list copy", [&] { TcpIpSetup copy(*device.getMeta()->getTcpIp()); }},
    };
    for (const Case& c : cases) {
        long failures = 0;
        kest_test::failEachAllocation(c.op, [&](long n, long left) {
            ++failures;
            EXPECT_EQ(0, left) << c.name << ": allocation " << n << " failed";
        });
        EXPECT_GT(failures, 3) << c.name << ": too few allocations to tell";
    }
}

} // namespace
