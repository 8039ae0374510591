/*
 * Checks how Network documents and their metas are read from JSON, written back, copied, compared
 * and cleared. Several tests go through readNetworkMeta, which reads a meta text into a temporary
 * Network and hands back a copy of its meta; others read whole documents or set the meta's fields
 * directly. The recurring question is what happens to values already held: some members fall back
 * to a default when the input lacks them, while the address, the key and the flag have rules of
 * their own. The last test compares the plain written text with the forms meant for logs.
 */
#include "kest/schema/Network.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/json/Value.h"
#include "kest/schema/Channel.h"
#include "kest/schema/fragment/deviceaddress/Basic.h"
#include "kest/schema/fragment/deviceaddress/Extended.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "kest/util/JsonUtils.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::Channel;
using kest::schema::Network;
using kest::schema::Object;
namespace deviceaddress = kest::schema::fragment::deviceaddress;
using namespace kest::testing;

namespace {

// A network whose meta was read from the given meta text.
Network::Meta readNetworkMeta(const std::string& metaText, bool expectOk = true)
{
    Network n;
    JsonParsingStack s;
    // A non-fatal EXPECT is needed because the ASSERT macros work only in functions returning
    // void; a failed read is reported and the meta is still returned.
    EXPECT_EQ(expectOk, readMeta(n, metaText, s)) << metaText << s.toString();
    // The network dies when this function returns, so the meta goes out as a copy. That copy must
    // hold an address of the same class, since callers examine the class with dynamic_cast.
    return *n.getMeta();
}

TEST(NetworkTest, DefaultDocument)
{
    // metaStart leaves the meta object open: the first closing brace ends the meta, the second the
    // document. A new Network is managed, which differs from the standalone that a read without a
    // service yields in ManagementTexts.
    EXPECT_EQ("{\"meta\":" + metaStart + ",\"networkManagementService\":\"managed\",\"networkManagementMode\":\"onnet\"}}",
              Network().stringify());
}

TEST(NetworkTest, FullDocumentRoundTrips)
{
    const char* addresses[] = {"7", "[1,2,3]", "{\"domain\":\"ab\",\"subnet\":1,\"node\":5}"};
    for (const char* address : addresses) {
        // Members stand in writing order, so one text comparison checks both their values and
        // their order.
        const std::string text =
            "{\"meta\":{\"id\":2,\"type\":\"/~/type/network\",\"label\":\"net\",\"tag\":{},\"status\":{},\"link\":{},"
            "\"lastUpdate\":\"t\",\"handle\":4,\"driver\":\"lon\",\"networkManagementService\":\"standalone\","
            "\"networkManagementMode\":\"maintenance\",\"address\":" +
            std::string(address) +
            ",\"authenticationKey\":\"0123456789AB\",\"useAuthenticationKey\":true},\"extension\":{\"x\":\"y\"}}";
        Network n;
        JsonParsingStack s;
        ASSERT_TRUE(n.fromJson(parse(text), s)) << s.toString();
        EXPECT_EQ(text, n.stringify());
        std::unique_ptr<Network> copy(n.clone());
        EXPECT_TRUE(copy->equals(n));
        EXPECT_EQ(text, copy->stringify());
    }
}

TEST(NetworkTest, AddressKindChoosesClass)
{
    // The JSON kind alone picks the class: 5 gives Basic, [1,2] gives Extended and {"a":1} gives
    // Object, even though that object has no domain, subnet or node.
    Network::Meta basic = readNetworkMeta("{\"address\":5}");
    EXPECT_NE(nullptr, dynamic_cast<const deviceaddress::Basic*>(basic._address.get()));
    Network::Meta extended = readNetworkMeta("{\"address\":[1,2]}");
    EXPECT_NE(nullptr, dynamic_cast<const deviceaddress::Extended*>(extended._address.get()));
    Network::Meta object = readNetworkMeta("{\"address\":{\"a\":1}}");
    EXPECT_NE(nullptr, dynamic_cast<const deviceaddress::Object*>(object._address.get()));
    EXPECT_FALSE(readNetworkMeta("{\"address\":null}")._address.has());
    EXPECT_FALSE(readNetworkMeta("{}")._address.has());
}

TEST(NetworkTest, AddressFaults)
{
    // The fraction 1.5 is refused although whole numbers such as 5 and 7 are accepted as
    // addresses.
    struct Case {
        const char* address;
        const char* fault; // the full user text
    } cases[] = {
        {"\"12\"", "/meta/address : unsupported type: string"},
        {"true", "/meta/address : unsupported type: boolean"},
        {"1.5", "/meta/address : unsupported type: number"},
        // The address fragment's own failure is passed on as it is.
        {"{\"a\":null}", " : (no explicit fault message)"},
    };
    for (const Case& c : cases) {
        Network n;
        // Old values are set first so that a kept member can be told from a replaced one. For the
        // address "12" the read stops there, and the key stays "old" although the input carries
        // "new".
        n.getMeta()->_address.reset(new deviceaddress::Basic());
        n.getMeta()->_authenticationKey.set("old");
        JsonParsingStack s;
        EXPECT_FALSE(n.fromJson(parse(std::string("{\"meta\":{\"address\":") + c.address +
                                      ",\"authenticationKey\":\"new\"}}"),
                                s))
            << c.address;
        // The report is the path, then " : ", then the message. For {"a":null} the path is empty
        // and the stack's default message appears.
        EXPECT_EQ(c.fault, s.toString()) << c.address;
        // Members after the failing one keep their old values.
        EXPECT_EQ("old", *n.getMeta()->_authenticationKey) << c.address;
    }
    Network n;
    n.getMeta()->_address.reset(new deviceaddress::Basic());
    JsonParsingStack s;
    // A failed read does not restore what it has already changed, so callers cannot count on an
    // untouched document after false.
    EXPECT_FALSE(n.fromJson(parse("{\"meta\":{\"address\":false}}"), s));
    EXPECT_FALSE(n.getMeta()->_address.has()); // deleted before the kind was checked
}

TEST(NetworkTest, ManagementTexts)
{
    struct Case {
        const char* members;
        Network::Meta::E_NetworkManagementService service;
        Network::Meta::E_NetworkManagementMode mode;
        const char* written;
    } cases[] = {
        {"\"networkManagementService\":\"managed\",\"networkManagementMode\":\"offnet\"", Network::Meta::NMS_Managed,
         Network::Meta::NMM_Offnet, "\"networkManagementService\":\"managed\",\"networkManagementMode\":\"offnet\""},
        {"\"networkManagementMode\":\"maintenance\"", Network::Meta::NMS_Standalone, Network::Meta::NMM_Maintenance,
         "\"networkManagementService\":\"standalone\",\"networkManagementMode\":\"maintenance\""},
        // Absent, other kinds, other letter case: 1 each.
        {"\"networkManagementService\":2,\"networkManagementMode\":\"Offnet\"", Network::Meta::NMS_Standalone,
         Network::Meta::NMM_Onnet, "\"networkManagementService\":\"standalone\",\"networkManagementMode\":\"onnet\""},
        {"\"x\":0", Network::Meta::NMS_Standalone, Network::Meta::NMM_Onnet,
         "\"networkManagementService\":\"standalone\",\"networkManagementMode\":\"onnet\""},
    };
    for (const Case& c : cases) {
        // In the third case the service 2 is not text and becomes standalone, and "Offnet" does
        // not match "offnet" exactly and becomes onnet. Neither makes the read fail.
        Network::Meta m = readNetworkMeta(std::string("{") + c.members + "}");
        EXPECT_EQ(c.service, m._networkManagementService) << c.members;
        EXPECT_EQ(c.mode, m._networkManagementMode) << c.members;
        // Searching for a part of the text keeps the check independent of the other meta members,
        // but the two members must be adjacent and in this order.
        EXPECT_NE(std::string::npos, m.stringify().find(c.written)) << m.stringify();
    }
    // The values 0 and 4 match no named service or mode, and toString answers them with an empty
    // text.
    EXPECT_EQ("", Network::Meta::toString(static_cast<Network::Meta::E_NetworkManagementService>(0)));
    EXPECT_EQ("", Network::Meta::toString(static_cast<Network::Meta::E_NetworkManagementMode>(4)));
}

TEST(NetworkTest, LenientMembers)
{
    // Wrong kinds are neither converted nor refused: the text "3" does not become 3 but leaves the
    // handle at -1.
    Network::Meta m = readNetworkMeta("{\"handle\":\"3\",\"driver\":5,\"authenticationKey\":1}");
    EXPECT_EQ(-1, m._handle);
    EXPECT_FALSE(m._driver.has());
    EXPECT_FALSE(m._authenticationKey.has());
    // Handle -1 is not written.
    EXPECT_EQ(std::string::npos, m.stringify().find("handle"));
    // Zero is a real handle and must be written; leaving out handles by a test for zero instead of
    // -1 would lose it.
    EXPECT_NE(std::string::npos, readNetworkMeta("{\"handle\":0}").stringify().find("\"handle\":0"));
}

TEST(NetworkTest, UseAuthenticationKeyIsKeptWhenAbsent)
{
    // One document is reused for all reads, so the true set here has to survive three inputs in a
    // row. The text "false" is not a boolean and counts no more than null does.
    Network n;
    JsonParsingStack s;
    ASSERT_TRUE(n.fromJson(parse("{\"meta\":{\"useAuthenticationKey\":true}}"), s));
    for (const char* json : {"{\"meta\":{}}", "{\"meta\":{\"useAuthenticationKey\":null}}",
                             "{\"meta\":{\"useAuthenticationKey\":\"false\"}}"}) {
        ASSERT_TRUE(n.fromJson(parse(json), s)) << json;
        EXPECT_TRUE(n.getMeta()->_useAuthenticationKey.has()) << json;
        EXPECT_TRUE(n.getMeta()->_useAuthenticationKey.get()) << json;
    }
    ASSERT_TRUE(n.fromJson(parse("{\"meta\":{\"useAuthenticationKey\":false}}"), s));
    EXPECT_FALSE(n.getMeta()->_useAuthenticationKey.get());
}

TEST(NetworkTest, AssignKeepsAddressAndKeyWhenTheOtherHasNone)
{
    Network::Meta target;
    target._address.reset(new deviceaddress::Basic());
    target._authenticationKey.set("secret");
    target._driver.set("d");
    target._handle = 3;

    Network::Meta bare;
    // The driver and the handle follow the empty meta, from "d" and 3 to absent and -1. After
    // assign the target may therefore still differ from its source.
    target.assign(bare);
    EXPECT_TRUE(target._address.has());
    ASSERT_TRUE(target._authenticationKey.has());
    EXPECT_EQ("secret", *target._authenticationKey);
    EXPECT_FALSE(target._driver.has());
    EXPECT_EQ(-1, target._handle);

    // A present address replaces the old one (which is deleted) by a copy.
    Network::Meta source = readNetworkMeta("{\"address\":[4,5],\"authenticationKey\":\"k2\",\"useAuthenticationKey\":true}");
    target.assign(source);
    EXPECT_NE(nullptr, dynamic_cast<const deviceaddress::Extended*>(target._address.get()));
    // Different pointers show that each meta holds its own address object, so changing or deleting
    // one leaves the other intact.
    EXPECT_NE(source._address.get(), target._address.get());
    EXPECT_EQ("k2", *target._authenticationKey);
    EXPECT_TRUE(target.equals(source));

    // clear resets everything but address and key.
    target._networkManagementMode = Network::Meta::NMM_Offnet;
    // The outcome matches assigning an empty meta; code that needs the address or key gone has to
    // remove them itself.
    target.clear();
    EXPECT_EQ(Network::Meta::NMM_Onnet, target._networkManagementMode);
    EXPECT_FALSE(target._useAuthenticationKey.has());
    EXPECT_TRUE(target._address.has());
    EXPECT_EQ("k2", *target._authenticationKey);
}

TEST(NetworkTest, Equality)
{
    // Absent flags compare equal whatever their stored value.
    Network::Meta a, b;
    // This constructor stores true without marking the flag present, whereas set(false) below does
    // mark it.
    b._useAuthenticationKey = kest::base::Opt<bool>(true);
    EXPECT_TRUE(a.equals(b));
    b._useAuthenticationKey.set(false);
    EXPECT_FALSE(a.equals(b));
    a._useAuthenticationKey.set(false);
    EXPECT_TRUE(a.equals(b));

    a._address.reset(new deviceaddress::Basic());
    EXPECT_FALSE(a.equals(b));
    // Two separate Basic objects compare equal, so the address is compared by content and not by
    // pointer.
    b._address.reset(new deviceaddress::Basic());
    EXPECT_TRUE(a.equals(b));
    a._authenticationKey.set("x");
    EXPECT_FALSE(a.equals(b));

    // Documents of another class are not equal, even with equal common parts.
    EXPECT_FALSE(Network().equals(Object()));
    EXPECT_FALSE(Network().equals(Channel()));
    EXPECT_TRUE(Network().equals(Network()));
}

TEST(NetworkTest, LoggedDocumentHidesTheKey)
{
    Network n;
    n.getMeta()->_authenticationKey.set("A1B2C3D4E5F6");
    const std::string text = n.stringify();
    // The key must be in the plain text first, or the masking check below would pass without
    // showing anything.
    ASSERT_NE(std::string::npos, text.find("A1B2C3D4E5F6")); // the host's format keeps it
    EXPECT_EQ(std::string::npos, kest::base::LogText::masked(text).find("A1B2C3D4E5F6"));
    EXPECT_EQ(std::string::npos, kest::util::JsonUtils::toLogString(n).find("A1B2C3D4E5F6"));
}

} // namespace
