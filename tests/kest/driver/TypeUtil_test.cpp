/*
 * Checks how type paths, and the documents that carry them, are sorted into kinds. A path such as
 * "/~/type/dev/LON/x" gives its kind by the segment after "type" and its subtype by what follows.
 * For a document the path is first looked up in its meta or cfg part and then judged in the same
 * way. Input that doesn't fit gives DT_invalid or an empty text, not an error. Most tests run
 * through a table and print the failing input.
 */
#include "kest/driver/TypeUtil.h"

#include "kest/json/Value.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <string>

using kest::driver::DocumentType;
using kest::driver::TypeUtil;
using kest::json::Value;
using namespace kest::testing;

TEST(TypeUtil, TypeToDocumentType)
{
    // Segments are compared whole and with case, so "device" and "Dev" both miss. One "schema"
    // segment is skipped, which makes "/~/type/schema/channel" a channel, but a second one is not.
    // The leading slash may be absent, the "~" may not.
    const struct {
        const char* type;
        DocumentType expected;
    } cases[] = {
        {"/~/type/dev/LON/x", kest::driver::DT_Device},
        {"/~/type/dev", kest::driver::DT_Device},
        {"/~/type/dev/", kest::driver::DT_Device},
        {"~/type/dev", kest::driver::DT_Device},
        {"/~/type/schema/channel", kest::driver::DT_Channel},
        {"/~/type/schema/channel/file.json", kest::driver::DT_Channel},
        {"/~/type/schema", kest::driver::DT_invalid},
        {"/~/type/Dev", kest::driver::DT_invalid},
        {"/~/type/device", kest::driver::DT_invalid},
        {"/~/type/app/x", kest::driver::DT_App},
        {"/~/type/driver", kest::driver::DT_Driver},
        {"/~/type/network", kest::driver::DT_Network},
        {"/~/type/channel", kest::driver::DT_Channel},
        {"/~/type/iface", kest::driver::DT_Iface},
        {"/~/type/niface", kest::driver::DT_Niface},
        {"/~/type/host", kest::driver::DT_Host},
        {"/~/type/service", kest::driver::DT_Service},
        {"/~/type/command", kest::driver::DT_Command},
        {"/~/type/about", kest::driver::DT_invalid},
        {"/~/type", kest::driver::DT_invalid},
        {"/~/types/dev", kest::driver::DT_invalid},
        {"/x/type/dev", kest::driver::DT_invalid},
        {"/type/dev/x", kest::driver::DT_invalid},
        {"", kest::driver::DT_invalid},
        {"/", kest::driver::DT_invalid},
        {"/~/type/schema/schema/dev", kest::driver::DT_invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, TypeUtil::typeToDocumentType(c.type)) << c.type;
}

TEST(TypeUtil, MetaTypeAndKindsOfDocuments)
{
    // The misses differ in where the lookup fails: no type, a type that is a number, a meta that
    // is a text, a type outside meta, and documents that aren't objects.
    const struct {
        const char* json;
        const char* metaType;
        DocumentType kind;
    } cases[] = {
        {R"({"meta":{"type":"/~/type/dev/LON/x"}})", "/~/type/dev/LON/x", kest::driver::DT_Device},
        {R"({"meta":{"type":"/~/type/schema/host"},"x":1})", "/~/type/schema/host", kest::driver::DT_Host},
        {R"({"meta":{}})", "", kest::driver::DT_invalid},
        {R"({"meta":{"type":5}})", "", kest::driver::DT_invalid},
        {R"({"meta":"/~/type/dev"})", "", kest::driver::DT_invalid},
        {R"({"type":"/~/type/dev"})", "", kest::driver::DT_invalid},
        {R"([1,2])", "", kest::driver::DT_invalid},
        {R"(null)", "", kest::driver::DT_invalid},
    };
    for (const auto& c : cases) {
        // getMetaType() returns a reference, so the document is kept in a variable instead of a
        // temporary.
        Value v = parse(c.json);
        EXPECT_EQ(c.metaType, TypeUtil::getMetaType(v)) << c.json;
        EXPECT_EQ(c.kind, TypeUtil::getDocumentType(v)) << c.json;
    }
    // Every miss is the same shared empty text, safe to keep a reference to.
    Value a = parse(R"({"meta":{}})");
    // A number has no members at all, while the document above only lacks the type, so two
    // different ways of missing are compared by address.
    Value b = parse("7");
    EXPECT_EQ(&TypeUtil::getMetaType(a), &TypeUtil::getMetaType(b));
}

TEST(TypeUtil, MetaPartAndCfgType)
{
    // This one expects the meta part itself, with type at its top level; the whole document, tried
    // next, therefore gives DT_invalid.
    EXPECT_EQ(kest::driver::DT_Network, TypeUtil::getMetaDocumentType(parse(R"({"type":"/~/type/network"})")));
    EXPECT_EQ(kest::driver::DT_invalid, TypeUtil::getMetaDocumentType(parse(R"({"meta":{"type":"/~/type/network"}})")));
    EXPECT_EQ("/~/type/fb/x", TypeUtil::getCfgType(parse(R"({"cfg":{"type":"/~/type/fb/x"}})")));
    // A null type counts as no text and gives the empty result.
    EXPECT_EQ("", TypeUtil::getCfgType(parse(R"({"cfg":{"type":null}})")));
}

TEST(TypeUtil, SubType)
{
    // The subtype is everything after the kind segment, with its slashes:
    // "/~/type/dev/LON/NI/local.json" loses "/~/type/dev/". A path that ends at the kind or
    // earlier gives an empty text.
    const struct {
        const char* type;
        const char* sub;
    } cases[] = {
        {"/~/type/dev/LON/NI/local.json", "LON/NI/local.json"},
        {"/~/type/dev/LON", "LON"},
        {"/~/type/dev", ""},
        {"/~/type", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sub, TypeUtil::getSubType(c.type)) << c.type;
}

TEST(TypeUtil, DocumentTypeText)
{
    EXPECT_STREQ("DT_invalid", kest::driver::toString(kest::driver::DT_invalid));
    EXPECT_STREQ("DT_Device", kest::driver::toString(kest::driver::DT_Device));
    EXPECT_STREQ("DT_App", kest::driver::toString(kest::driver::DT_App));
    // Values on both sides of the enum are tried, since a check of the upper bound alone would let
    // -1 through.
    EXPECT_STREQ("(unknown DocumentType)", kest::driver::toString(static_cast<DocumentType>(12)));
    EXPECT_STREQ("(unknown DocumentType)", kest::driver::toString(static_cast<DocumentType>(-1)));
}
