/*
 * Checks the REST configuration, a set of allowed methods plus an optional acceptStream flag, and
 * the REST fragment that joins it with a data part. Each case reads a JSON text into an object and
 * compares the full text written back. In contrast to fragments that keep what is not given, a
 * read here starts both parts afresh, so objects are filled beforehand to show that old content
 * disappears. Copies, assignment and equality are checked on both classes.
 */
#include "kest/schema/fragment/app/Rest.h"

#include "kest/schema/fragment/dp/cfg/Rest.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace kest::testing;
using kest::schema::fragment::app::Rest;
using CfgRest = kest::schema::fragment::dp::cfg::Rest;

namespace {

TEST(RestCfg, MethodsAreReadByExactNameAndWrittenInFixedOrder)
{
    struct Case {
        const char* json;
        const char* written;
    };
    // Only known names with the value true are kept. In the second row "get" has the wrong case
    // and DELETE holds a number, and POST is written before HEAD although HEAD came first. In the
    // third row the later PUT wins over the earlier one.
    const Case cases[] = {
        {R"({"methods":{"GET":true,"PUT":false,"FETCH":true}})", R"({"methods":{"GET":true}})"},
        {R"({"methods":{"HEAD":true,"POST":true,"get":true,"DELETE":1}})", R"({"methods":{"POST":true,"HEAD":true}})"},
        {R"({"methods":{"PUT":true,"PUT":false}})", R"({"methods":{}})"},
        {R"({"methods":["GET"]})", R"({"methods":{}})"},
        {R"({"methods":"GET"})", R"({"methods":{}})"},
        {R"({"acceptStream":true})", R"({"methods":{},"acceptStream":true})"},
        {R"({"acceptStream":"yes"})", R"({"methods":{}})"},
        {"{}", R"({"methods":{}})"},
    };
    for (const Case& c : cases) {
        CfgRest cfg;
        cfg.setMethod(CfgRest::M_DELETE, true); // cleared by every read
        // Makes the flag present before the read. A row without a boolean acceptStream must drop
        // it, or "acceptStream":false would show up in the text.
        cfg.setAcceptStream(false);
        ReadResult r = read(cfg, c.json);
        EXPECT_TRUE(r.ok) << c.json;
        EXPECT_EQ(cfg.stringify(), c.written) << c.json;
    }
}

TEST(RestCfg, MethodTexts)
{
    EXPECT_EQ(CfgRest::toMethod("POST"), CfgRest::M_POST);
    EXPECT_EQ(CfgRest::toMethod("HEAD"), CfgRest::M_HEAD);
    EXPECT_EQ(CfgRest::toMethod("get"), -1);
    EXPECT_EQ(CfgRest::toMethod(""), -1);
    EXPECT_EQ(CfgRest::toString(CfgRest::M_DELETE), "DELETE");
    EXPECT_EQ(CfgRest::toString(static_cast<CfgRest::Method>(5)), "");
    EXPECT_EQ(CfgRest::toString(CfgRest::M_UNKNOWN), "");

    CfgRest cfg;
    cfg.setMethod(CfgRest::M_PUT, true);
    EXPECT_TRUE(cfg.hasMethod(CfgRest::M_PUT));
    cfg.setMethod(CfgRest::M_PUT, false);
    EXPECT_FALSE(cfg.hasMethod(CfgRest::M_PUT));
    // Setting or asking for a value outside the methods throws, whereas toString() above answers
    // such values with an empty text.
    EXPECT_THROW(cfg.setMethod(static_cast<CfgRest::Method>(5), true), std::out_of_range);
    EXPECT_THROW(cfg.hasMethod(CfgRest::M_UNKNOWN), std::out_of_range);

    CfgRest other(cfg);
    EXPECT_TRUE(other.equals(cfg));
    // A flag set to false is present and thus differs from one that was never set.
    other.setAcceptStream(false);
    EXPECT_FALSE(other.equals(cfg));
    cfg = other;
    EXPECT_TRUE(cfg.equals(other));
}

TEST(AppRest, PartsAreResetWhenAbsentAndWrittenAlways)
{
    Rest rest;
    ReadResult r = read(rest, R"({"dat":{"status":{"ok":true},"lastUpdate":"t","value":3},)"
                              R"("cfg":{"methods":{"GET":true},"acceptStream":false}})");
    ASSERT_TRUE(r.ok) << r.report;
    EXPECT_EQ(rest.stringify(), R"({"dat":{"status":{"ok":true},"lastUpdate":"t","value":3},)"
                                R"("cfg":{"methods":{"GET":true},"acceptStream":false}})");

    // Reads into the object filled above, so the defaults below prove a reset and not merely a new
    // object.
    ASSERT_TRUE(read(rest, "{}").ok);
    EXPECT_EQ(rest.stringify(), R"({"dat":{"status":{},"lastUpdate":"","value":null},"cfg":{"methods":{}}})");
    EXPECT_TRUE(rest.equals(Rest()));

    // Only the value part can fail.
    r = read(rest, R"({"dat":{"status":{"ok":null}}})");
    EXPECT_FALSE(r.ok);
    // The report is the same as after a successful read, so r.ok is the only sign that the null
    // status member was refused.
    EXPECT_EQ(r.report, kClean);

    Rest a;
    a.getCfg().setMethod(CfgRest::M_GET, true);
    Rest b(a);
    EXPECT_TRUE(b.equals(a));
    b.getDat().setLastUpdate("x");
    EXPECT_FALSE(b.equals(a));
    a = b;
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(a.getCfg()));
}

} // namespace
