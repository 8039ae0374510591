/*
 * Checks how JsonUtils turns a URI and a parsed body into a schema object. For a document URI the
 * body's meta type picks the class, and createSchemaObj goes on to createSchemaDoc; for a deeper
 * URI such as /~/dev1/fb/f1 the form of the URI picks it. Both functions return a raw pointer that
 * the caller owns, or null on refusal, so the tests put it in a unique_ptr at once.
 * getDocumentType then maps the object back to a kind, and LogCapture shows what was reported
 * along the way.
 */
#include "kest/util/JsonUtils.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/Uri.h"
#include "kest/json/GenericJson.h"
#include "kest/json/Value.h"
#include "kest/schema/About.h"
#include "kest/schema/Command.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/dp/Dat.h"

#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Network.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace driver = kest::driver;
namespace schema = kest::schema;
using kest::base::JsonSchema;
using kest::base::Uri;
using kest::json::GenericJson;
using kest::json::Value;
using kest::util::JsonUtils;
using namespace kest::testing;

namespace {

// The type goes in unescaped, so it must hold no quotes; types that do are passed to
// createSchemaDoc directly.
std::string doc(const std::string& type) { return R"({"meta":{"type":")" + type + R"("}})"; }

// A null pointer gives false, and an object of a class derived from T would pass too.
template <class T> bool is(const JsonSchema* o) { return dynamic_cast<const T*>(o) != nullptr; }

struct Case {
    std::string uri;
    std::string body;
    std::function<bool(const JsonSchema*)> check; // empty: expects null
    driver::DocumentType kind;
};

} // namespace

TEST(JsonUtilsFactory, BuildsDocumentsByMetaType)
{
    // The kind must end at a slash or at the end of the text: /~/type/dev/LON/x gives a Device,
    // /~/type/device only a GenericJson. Unknown types still yield an object, whereas a missing
    // type, a null body or an empty segment as in driver//x yields none.
    std::vector<Case> cases = {
        {"/~/drv1", doc("/~/type/driver"), is<schema::Driver>, driver::DT_Driver},
        {"/~/drv1", doc("/~/type/driver/LON/x"), is<schema::Driver>, driver::DT_Driver},
        {"/~/i1", doc("/~/type/iface/x"), is<schema::Iface>, driver::DT_Iface},
        {"/~/n1", doc("/~/type/niface"), is<schema::Niface>, driver::DT_Niface},
        {"/~/h1", doc("/~/type/host/"), is<schema::Host>, driver::DT_Host},
        {"/~/s1", doc("/~/type/service/x"), is<schema::Service>, driver::DT_Service},
        {"/~/cmd/c1", doc("/~/type/command"), is<schema::Command>, driver::DT_Command},
        {"/~/dev1", doc("/~/type/dev/LON/x"), is<schema::Device>, driver::DT_Device},
        {"/~/net1", doc("/~/type/network"), is<schema::Network>, driver::DT_Network},
        // The URI does not choose the class; the meta type does.
        {"/~/dev1", doc("/~/type/channel"), is<schema::Channel>, driver::DT_Channel},
        {"/~/a", doc("/~/type/about"), is<GenericJson>, driver::DT_invalid},
        {"/~/app1", doc("/~/type/app/x"), is<GenericJson>, driver::DT_invalid},
        {"/~/x1", doc("/x/type/dev"), is<GenericJson>, driver::DT_invalid},
        {"/~/dev1", doc("/~/type/device"), is<GenericJson>, driver::DT_invalid},
        {"/~/dev1", doc("/~/type/dev/"), is<schema::Device>, driver::DT_Device},
        // The kind fits, but the document's own type is not of the plain form.
        {"/~/drv1", doc("/~/type/schema/driver"), nullptr, driver::DT_invalid},
        {"/~/drv1", doc("/~/type/driver//x"), nullptr, driver::DT_invalid},
        {"/~/dev1", R"({"meta":{}})", nullptr, driver::DT_invalid},
        {"/~/dev1", R"({})", nullptr, driver::DT_invalid},
        {"/~/dev1", "null", nullptr, driver::DT_invalid},
    };
    for (const Case& c : cases) {
        std::unique_ptr<JsonSchema> o(JsonUtils::createSchemaObj(Uri(c.uri), parse(c.body)));
        if (c.check) {
            EXPECT_TRUE(o && c.check(o.get())) << c.uri << " " << c.body;
        } else {
            EXPECT_EQ(nullptr, o.get()) << c.uri << " " << c.body;
        }
        // Asked for refused rows too, so getDocumentType must take null and answer DT_invalid.
        EXPECT_EQ(c.kind, JsonUtils::getDocumentType(o.get())) << c.uri << " " << c.body;
    }
}

TEST(JsonUtilsFactory, BuildsFragmentsByUriForm)
{
    // dp and cp lead to the same classes, as do state and service below a command. The whole path
    // counts: dp/d1/dat is a Dat, but dp/d1/cfg and dp/d1/dat/value give null.
    std::vector<Case> cases = {
        {"/~/dev1/fb/f1/dp/d1/dat", R"({"value":1})", is<schema::fragment::dp::Dat>, driver::DT_invalid},
        {"/~/dev1/fb/f1/cp/c1/dat", R"({"value":1})", is<schema::fragment::dp::Dat>, driver::DT_invalid},
        {"/~/dev1/fb/f1/dp/d1", R"({})", is<schema::fragment::DeviceDp>, driver::DT_invalid},
        {"/~/dev1/fb/f1/cp/c1", R"({})", is<schema::fragment::DeviceDp>, driver::DT_invalid},
        {"/~/dev1/fb/f1", R"({})", is<schema::fragment::DeviceFb>, driver::DT_invalid},
        {"/~/cmd/c1/state/s1", R"({})", is<schema::fragment::Cmd>, driver::DT_invalid},
        {"/~/cmd/c1/service/s1", R"({})", is<schema::fragment::Cmd>, driver::DT_invalid},
        {"/~/dev1/fb/f1/dp/d1/cfg", R"({})", nullptr, driver::DT_invalid},
        {"/~/dev1/fb/f1/dp/d1/dat/value", R"(1)", nullptr, driver::DT_invalid},
        {"/~/dev1/meta", R"({})", nullptr, driver::DT_invalid},
        {"/~", R"({})", nullptr, driver::DT_invalid},
    };
    for (const Case& c : cases) {
        std::unique_ptr<JsonSchema> o(JsonUtils::createSchemaObj(Uri(c.uri), parse(c.body)));
        if (c.check)
            EXPECT_TRUE(o && c.check(o.get())) << c.uri;
        else
            EXPECT_EQ(nullptr, o.get()) << c.uri;
    }
}

TEST(JsonUtilsFactory, LogLines)
{
    // Refusals differ in how loud they are: a missing type warns, an unmatched URI gives a debug
    // line, and a type with an empty segment or a null body is silent.
    const struct {
        const char* uri;
        std::string body;
        const char* line; // nullptr: nothing at all is logged
    } cases[] = {
        {"/~/dev1", R"({"meta":{}})", "WARN  - [JsonUtils::createSchemaDoc] missing type\n"},
        {"/~/a", doc("/~/type/about"),
         "DEBUG - [JsonUtils::createSchemaDoc] unkonwn type '/~/type/about', using generic object\n"},
        {"/~/dev1/fb/f1/dp/d1/cfg", "{}",
         "DEBUG - [JsonUtils::createSchemaObj] cannot create schema object from uri '/~/dev1/fb/f1/dp/d1/cfg'\n"},
        {"/~/h1", doc("/~/type/host//x"), nullptr},
        {"/~/dev1", "null", nullptr},
        // An unreadable body names the member that failed and why.
        {"/~/dev1/fb/f1/dp/d1", R"({"cfg":{"length":70000}})",
         "WARN  - [createSchemaObject][parsing-error] /cfg/length : "},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row keeps an earlier row's lines from satisfying a later one.
        // It must exist before the object is created, and its default level must let DEBUG lines
        // through.
        LogCapture log;
        std::unique_ptr<JsonSchema> o(JsonUtils::createSchemaObj(Uri(c.uri), parse(c.body)));
        std::string text = log.text();
        if (c.line)
            EXPECT_NE(std::string::npos, text.find(c.line)) << c.uri << "\n" << text;
        else
            EXPECT_EQ("", text) << c.uri;
    }
}

// Types, URIs and fault paths come from the host: masked, and cut so one body
// cannot flood the log.
TEST(JsonUtilsFactory, HostTextInLogLinesIsMaskedAndCut)
{
    // This text is placed in a type, in a URI and, with escaped quotes, in a member name, to try
    // three ways into the log. Only the value is masked; the key stays readable.
    const std::string secretKey = R"({"password":"hunter2"})";
    // 5010 characters in all, far beyond the 1200 that the whole captured text must stay below.
    const std::string longType = "/~/type/x/" + std::string(5000, 'x');
    const struct {
        std::string uri; // "": createSchemaDoc with the type below
        std::string type;
        std::string body;
        std::string line;
    } cases[] = {
        {"", "/~/type/x " + secretKey, doc("/~/type/x"),
         R"(DEBUG - [JsonUtils::createSchemaDoc] unkonwn type '/~/type/x {"password":"***"}', using generic object)"},
        {"/~/dev1/fb/f1/dp/d1/" + secretKey, "", "{}",
         R"(DEBUG - [JsonUtils::createSchemaObj] cannot create schema object from uri '/~/dev1/fb/f1/dp/d1/{"password":"***"}')"},
        {"/~/dev1/fb/f1", "", R"({"dp":{"{\"password\":\"hunter2\"}":{"cfg":{"length":-1}}}})",
         R"(WARN  - [createSchemaObject][parsing-error] /dp/{"password":"***"}/cfg/length : )"},
        {"", longType, doc("/~/type/x"), "DEBUG - [JsonUtils::createSchemaDoc] unkonwn type '/~/type/x/xxx"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::unique_ptr<JsonSchema> o(c.uri.empty() ? JsonUtils::createSchemaDoc(c.type, parse(c.body))
                                                    : JsonUtils::createSchemaObj(Uri(c.uri), parse(c.body)));
        std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find(c.line)) << c.uri << c.type.substr(0, 40) << "\n" << text;
        // The search above would still pass if the value appeared a second time elsewhere, so its
        // absence is checked separately.
        EXPECT_EQ(std::string::npos, text.find("hunter2")) << text;
        EXPECT_LT(text.size(), 1200u) << c.uri << c.type.substr(0, 40);
    }
}

TEST(JsonUtilsFactory, DocumentTypeArgumentOnlyChoosesClass)
{
    LogCapture log;
    // The argument picks Host, but the body calls itself an iface, so the two disagree and nothing
    // is built. The type hosts fails as well, although it begins with host.
    std::unique_ptr<JsonSchema> o(JsonUtils::createSchemaDoc("/~/type/host", parse(doc("/~/type/iface"))));
    EXPECT_EQ(nullptr, o.get());
    o.reset(JsonUtils::createSchemaDoc("/~/type/host", parse(doc("/~/type/hosts"))));
    EXPECT_EQ(nullptr, o.get());
    o.reset(JsonUtils::createSchemaDoc("/~/type/host", parse("{}")));
    EXPECT_EQ(nullptr, o.get());
    o.reset(JsonUtils::createSchemaDoc("/~/type/dev", parse(doc("/~/type/channel"))));
    EXPECT_EQ(nullptr, o.get());
    // One capture spans the four calls above, so none of these refusals may log, not even the
    // missing type, which createSchemaObj does report.
    EXPECT_EQ("", log.text());

    // The argument may have the schema form because it only selects; the body's own type must be
    // plain. The same form inside the body gives null in BuildsDocumentsByMetaType.
    o.reset(JsonUtils::createSchemaDoc("/~/type/schema/host", parse(doc("/~/type/host/x"))));
    EXPECT_TRUE(is<schema::Host>(o.get()));

    // A generic object keeps the whole value.
    Value body = parse(R"({"meta":{"type":"/~/type/app/x"},"z":[1]})");
    o.reset(JsonUtils::createSchemaDoc("/~/type/app/x", body));
    ASSERT_TRUE(is<GenericJson>(o.get()));
    // The cast relies on the ASSERT above, which leaves the test unless the object is a
    // GenericJson.
    EXPECT_EQ(body, static_cast<GenericJson*>(o.get())->getValue());
}

TEST(JsonUtilsFactory, DocumentTypeOfObjects)
{
    schema::About about;
    schema::fragment::DeviceFb fb;
    GenericJson generic;
    // About has a kind of its own here, yet the factory builds a GenericJson for /~/type/about,
    // whose kind is DT_invalid.
    EXPECT_EQ(driver::DT_About, JsonUtils::getDocumentType(&about));
    EXPECT_EQ(driver::DT_invalid, JsonUtils::getDocumentType(&fb));
    EXPECT_EQ(driver::DT_invalid, JsonUtils::getDocumentType(&generic));
    EXPECT_EQ(driver::DT_invalid, JsonUtils::getDocumentType(nullptr));
}
