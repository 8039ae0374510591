/*
 * Checks the device address kinds: a single integer, a list of integers and a free JSON object.
 * Each is read through the shared DeviceAddress interface with readAddress(), which returns the
 * result and the fault text, and is then written back with stringify(). The kinds have their own
 * rules for null items, holes and member order, and neither compare equal to one another nor take
 * content from one another.
 */
#include "kest/schema/fragment/deviceaddress/Basic.h"
#include "kest/schema/fragment/deviceaddress/Extended.h"
#include "kest/schema/fragment/deviceaddress/Object.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kest::testing;
using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::fragment::DeviceAddress;
using kest::schema::fragment::deviceaddress::Basic;
using kest::schema::fragment::deviceaddress::Extended;
using kest::schema::fragment::deviceaddress::Object;

namespace {

// Reads as the device meta does: with "address" on the path.
ReadResult readAddress(DeviceAddress& address, const Value& v)
{
    JsonParsingStack s;
    // Stands in for the holder of the address, so that fault reports begin with "/address".
    s.push("address");
    const bool ok = address.fromJson(v, s);
    return {ok, s.toString()};
}

TEST(DeviceAddressKinds, NullIsAFaultForEveryKind)
{
    Basic basic;
    Extended extended;
    Object object;
    DeviceAddress* kinds[] = {&basic, &extended, &object};
    for (DeviceAddress* kind : kinds) {
        ReadResult r = readAddress(*kind, Value());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.report, "/address : must not be null");
    }
}

TEST(DeviceAddressKinds, BasicKeepsSixtyFourBitsButWritesThirtyTwo)
{
    Basic big;
    ASSERT_TRUE(readAddress(big, parse("4294967296")).ok);
    // 4294967296 is 2 to the power of 32, whose low 32 bits are all zero, so the getter and the
    // written text both give 0.
    EXPECT_EQ(big.getValue(), 0);
    EXPECT_EQ(big.stringify(), "0");
    // The comparison uses the full stored number, so this address differs from a default one
    // although both are written as "0".
    EXPECT_FALSE(big.equals(Basic()));

    Basic b;
    b.setValue(-2);
    EXPECT_EQ(b.stringify(), "-2");
    Basic copy(b);
    EXPECT_TRUE(copy.equals(b));
    ASSERT_TRUE(readAddress(b, parse("77")).ok);
    EXPECT_EQ(b.getValue(), 77);
    copy = b;
    EXPECT_EQ(copy.getValue(), 77);
}

TEST(DeviceAddressKinds, ExtendedReadsItsIntegers)
{
    Extended e;
    ASSERT_TRUE(readAddress(e, parse("[1,2,3]")).ok);
    EXPECT_EQ(e.stringify(), "[1,2,3]");
    ASSERT_TRUE(readAddress(e, parse("[1,null,3]")).ok); // a null item reads as 0
    EXPECT_EQ(e.stringify(), "[1,0,3]");

    Value holes;
    holes[2] = Value(5); // slots 0 and 1 stay empty
    // Indexing slot 2 made a list of three, and the read stops at the first hole, hence index 0 in
    // the report.
    ReadResult r = readAddress(e, holes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, "/address[0] : unexpected null-pointer in array of PODs");

    Extended a, b;
    ASSERT_TRUE(readAddress(a, parse("[1,2]")).ok);
    ASSERT_TRUE(readAddress(b, parse("[1]")).ok);
    EXPECT_FALSE(a.equals(b));
    b = a;
    EXPECT_TRUE(b.equals(a));
}

TEST(DeviceAddressKinds, ObjectKeepsOrderButComparesWithoutIt)
{
    Object ba, ab;
    ASSERT_TRUE(readAddress(ba, parse(R"({"b":1,"a":{"x":[true]}})")).ok);
    ASSERT_TRUE(readAddress(ab, parse(R"({"a":{"x":[true]},"b":1})")).ok);
    EXPECT_EQ(ba.stringify(), R"({"b":1,"a":{"x":[true]}})");
    // The written texts differ in member order, yet the objects are equal, so comparing texts is
    // no substitute for equals().
    EXPECT_TRUE(ba.equals(ab));
    EXPECT_EQ(Object().stringify(), "{}");

    // A null member fails without a fault text, as every plain map does.
    Object o;
    ReadResult r = readAddress(o, parse(R"({"a":null})"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, "/address : (no explicit fault message)"); // only the holder's key is left
}

TEST(DeviceAddressKinds, KindsNeverMix)
{
    Basic basic;
    Extended extended;
    Object object;
    EXPECT_FALSE(basic.equals(extended));
    EXPECT_FALSE(extended.equals(object));
    EXPECT_FALSE(object.equals(basic));
    EXPECT_TRUE(basic.equals(basic));
    std::unique_ptr<DeviceAddress> clone(object.clone());
    EXPECT_NE(dynamic_cast<Object*>(clone.get()), nullptr);
    basic.setValue(3);
    object.assign(basic);
    // Assigning the basic address with value 3 has no effect: the object is still empty and was
    // not given a number.
    EXPECT_EQ(object.stringify(), "{}");
}

} // namespace
