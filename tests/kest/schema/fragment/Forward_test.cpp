/*
 * Checks the map from target path to forwarding rule and the two kinds of rule it creates while
 * reading: a Simple for true and a Complex for an object. A Complex carries a propagate choice and
 * an optional Connection, a JSON object with typed access to its type and error. The tests follow
 * that nesting downwards, then turn to equality, where order and kind matter, and to assignment,
 * which treats existing keys differently from new ones.
 */
#include "kest/schema/fragment/Forward.h"

#include "kest/schema/fragment/Connection.h"
#include "kest/schema/fragment/forward/Target.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kest::testing;
using kest::schema::fragment::Connection;
using kest::schema::fragment::Forward;
using kest::schema::fragment::forward::Target;
using kest::schema::fragment::forward::target::Complex;
using kest::schema::fragment::forward::target::Simple;

namespace {

TEST(Forward, TrueGivesSimpleObjectGivesComplexOthersAreSkipped)
{
    Forward f;
    ASSERT_TRUE(read(f, R"({"/~/a":true,"/~/b":false,"/~/c":3,"/~/d":{},"/~/e":"x"})").ok);
    // Five entries go in and two come out: false, 3 and the string are dropped without failing the
    // read.
    ASSERT_EQ(f().size(), 2u);
    const auto a = f().find("/~/a");
    const auto dEntry = f().find("/~/d");
    ASSERT_TRUE(a != f().end() && dEntry != f().end());
    EXPECT_NE(dynamic_cast<Simple*>(a->second), nullptr);
    const Complex* d = dynamic_cast<Complex*>(dEntry->second);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getPropagate(), Complex::P_TRUE);
    EXPECT_FALSE(d->hasConnection());
    EXPECT_EQ(f.stringify(), R"({"/~/a":true,"/~/d":{"propagate":"true"}})");

    // A new read starts from an empty map.
    ASSERT_TRUE(read(f, "[1]").ok);
    EXPECT_EQ(f.stringify(), "{}");
}

TEST(Forward, PropagateTexts)
{
    struct Case {
        const char* json;
        Complex::E_Propagate value;
        const char* written;
    };
    const Case cases[] = {
        {R"({"propagate":"true"})", Complex::P_TRUE, "true"},
        {R"({"propagate":"false"})", Complex::P_FALSE, "false"},
        {R"({"propagate":"driver"})", Complex::P_DRIVER, "driver"},
        {R"({"propagate":""})", Complex::P_TRUE, "true"},
        {R"({"propagate":"Driver"})", Complex::P_TRUE, "true"},
        {R"({"propagate":2})", Complex::P_TRUE, "true"},
        {"{}", Complex::P_TRUE, "true"},
    };
    for (const Case& c : cases) {
        Complex t;
        // Begins at P_FALSE so that a missing, empty or unknown propagate visibly resets to
        // P_TRUE. Matching is case sensitive: "Driver" gives P_TRUE, "driver" gives P_DRIVER.
        t.setPropagate(Complex::P_FALSE);
        ASSERT_TRUE(read(t, c.json).ok) << c.json;
        EXPECT_EQ(t.getPropagate(), c.value) << c.json;
        EXPECT_EQ(writtenMember(t, Complex::sPropagate), std::string("\"") + c.written + "\"") << c.json;
    }
    EXPECT_EQ(Complex::toString(static_cast<Complex::E_Propagate>(9)), "true");
}

TEST(Forward, ConnectionWritesTypeThenErrorThenTheRest)
{
    struct Case {
        const char* connection;
        const char* written;
    };
    // The written text puts type first, even when the input lacked it, then error if it was there,
    // then the other members. The number 5 as error becomes an empty text, and so does 7 as type.
    const Case cases[] = {
        {R"({"error":5,"x":1,"type":"/~/type/connection"})", R"({"type":"/~/type/connection","error":"","x":1})"},
        {R"({"x":[1],"error":"lost"})", R"({"type":"","error":"lost","x":[1]})"},
        {R"({"type":7})", R"({"type":""})"},
    };
    for (const Case& c : cases) {
        Complex t;
        ASSERT_TRUE(read(t, std::string(R"({"propagate":"driver","connection":)") + c.connection + "}").ok);
        ASSERT_TRUE(t.hasConnection()) << c.connection;
        EXPECT_EQ(writtenMember(t, Complex::sConnection), c.written) << c.connection;
    }

    // Only an object makes a connection; a read replaces the old one.
    Complex t;
    t.addConnection();
    ASSERT_TRUE(read(t, R"({"connection":true})").ok);
    EXPECT_FALSE(t.hasConnection());
}

TEST(Forward, ConnectionAccessors)
{
    Complex t;
    t.addConnection();
    Connection* first = t.getConnection();
    ASSERT_NE(first, nullptr);
    // A new Connection already has its default type, unlike one read from JSON without a type,
    // which gets an empty text.
    EXPECT_EQ(first->stringify(), R"({"type":"/~/type/connection"})");
    first->setError("down");
    t.addConnection(); // keeps the first
    EXPECT_EQ(t.getConnection(), first);
    ASSERT_TRUE(first->hasError());
    EXPECT_EQ(*first->getError(), "down");
    first->clearError();
    EXPECT_FALSE(first->hasError());
    (*first)()["error"] = kest::json::Value(3);
    // Set through the raw value, a numeric error is present as JSON but has no text to return, so
    // the getter gives null.
    EXPECT_EQ(first->getError(), nullptr);
    first->setType("/~/type/other");
    EXPECT_EQ(first->getType(), "/~/type/other");
    t.clearConnection();
    EXPECT_FALSE(t.hasConnection());
    t.setConnection(new Connection());
    EXPECT_EQ(t.getConnection()->getType(), Connection::sType_default);
}

TEST(Forward, EqualityByKindOrderAndContent)
{
    Connection ab, ba;
    ASSERT_TRUE(read(ab, R"({"type":"t","a":1,"b":2})").ok);
    ASSERT_TRUE(read(ba, R"({"b":2,"a":1,"type":"t"})").ok);
    EXPECT_TRUE(ab.equals(ba)); // the JSON value's equality ignores member order

    Forward f1, f2, f3;
    ASSERT_TRUE(read(f1, R"({"x":true,"y":{"propagate":"driver","connection":{"type":"t"}}})").ok);
    ASSERT_TRUE(read(f2, R"({"x":true,"y":{"propagate":"driver","connection":{"type":"t"}}})").ok);
    ASSERT_TRUE(read(f3, R"({"y":{"propagate":"driver","connection":{"type":"t"}},"x":true})").ok);
    EXPECT_TRUE(f1.equals(f2));
    EXPECT_FALSE(f1.equals(f3)); // targets compare in insertion order

    Simple s;
    Complex c;
    Target plain;
    EXPECT_FALSE(s.equals(c));
    EXPECT_FALSE(c.equals(s));
    // Equality with the base is not symmetric: a plain Target accepts a Simple, while the Simple
    // wants its own kind. Which side makes the call therefore matters.
    EXPECT_TRUE(plain.equals(s));
    EXPECT_FALSE(s.equals(plain));
    Complex withConnection;
    withConnection.addConnection();
    EXPECT_FALSE(c.equals(withConnection));
    c = withConnection;
    EXPECT_TRUE(c.equals(withConnection));
    // Assignment copies the connection into a separate object, so a later change to one does not
    // reach the other.
    EXPECT_NE(c.getConnection(), withConnection.getConnection());

    kest::base::JsonParsingStack st;
    EXPECT_TRUE(s.fromJson(parse("true"), st));
    // The refusal shows only in the return value; the stack gets no fault text.
    EXPECT_FALSE(s.fromJson(parse("1"), st));
    EXPECT_EQ(st.toString(), kClean);
}

TEST(Forward, AssignKeepsTargetKindsOfExistingKeys)
{
    Forward source, target;
    ASSERT_TRUE(read(source, R"({"k":{"propagate":"false"},"n":{"propagate":"driver"}})").ok);
    ASSERT_TRUE(read(target, R"({"k":true,"old":true})").ok);
    target = source;
    // The Simple at "k" stays a Simple; "n" is cloned with its kind; "old" is gone.
    EXPECT_EQ(target.stringify(), R"({"k":true,"n":{"propagate":"driver"}})");

    std::unique_ptr<Forward> clone(source.clone());
    EXPECT_TRUE(clone->equals(source));
}

} // namespace
