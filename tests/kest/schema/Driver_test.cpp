/*
 * Tests the driver document, whose mode and required hardware stand beside the meta, and its host
 * member inside the meta. Reads go mostly through readLogged, which also captures the log, because
 * a missing requiredHardware is reported there as a warning and does not fail the read. Many cases
 * set a value before reading to tell a reset from an initial value. The document and its meta are
 * assigned and compared separately at the end, including against plain Object counterparts.
 */
#include "kest/schema/Driver.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"

#include "kest/LogCapture.h"
#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::Driver;
using kest::schema::Object;
using namespace kest::testing;

namespace {

// A driver document's read and what the logger printed during it.
struct LoggedRead {
    bool ok;
    std::string log;
};
LoggedRead readLogged(Driver& d, const std::string& text)
{
    // Parsing happens before the capture begins, so the log holds just what the read printed.
    const Value v = parse(text);
    LogCapture capture(kest::base::Logger::_logLevel);
    const bool ok = read(d, v).ok;
    // The text is taken while capture still exists; it is destroyed after the return value has
    // been built.
    return LoggedRead{ok, capture.text()};
}

TEST(DriverTest, DefaultDocument)
{
    Driver d;
    EXPECT_EQ("{\"meta\":" + defaultMeta + ",\"requiredHardware\":\"Unknown\"}", d.stringify());
    // A fresh driver reports masterSlave without having a mode, so the member is not written.
    EXPECT_EQ(Driver::M_MasterSlave, d.getMode());
    EXPECT_FALSE(d.hasMode());
    EXPECT_EQ(Driver::HW_Unknown, d.getRequiredHardware());
    EXPECT_FALSE(d.getMeta()->_host.has());
}

TEST(DriverTest, FullDocumentRoundTrips)
{
    const std::string text = "{\"meta\":{\"id\":3,\"type\":\"/~/type/driver/lon\",\"description\":\"field bus\","
                             "\"tag\":{\"a\":true},\"status\":{\"up\":true},\"link\":{\"h\":\"/x\"},"
                             "\"lastUpdate\":\"2020-01-01T00:00:00Z\",\"host\":\"h1\"},"
                             "\"extension\":{\"k\":\"v\"},\"mode\":\"slave\",\"requiredHardware\":\"TP-RS485\"}";
    Driver d;
    LoggedRead r = readLogged(d, text);
    ASSERT_TRUE(r.ok);
    // The text names its hardware, so the warning about a missing field must not appear.
    EXPECT_EQ("", r.log);
    EXPECT_EQ(Driver::HW_TP_RS485, d.getRequiredHardware());
    EXPECT_EQ(Driver::M_Slave, d.getMode());
    // Presence is asserted first because the next line dereferences the host.
    ASSERT_TRUE(d.getMeta()->_host.has());
    EXPECT_EQ("h1", *d.getMeta()->_host);
    EXPECT_EQ(text, d.stringify());

    std::unique_ptr<Driver> copy(d.clone());
    EXPECT_TRUE(copy->equals(d));
    EXPECT_EQ(text, copy->stringify());
    copy->setHardwareType(Driver::HW_FTT);
    EXPECT_FALSE(copy->equals(d));
}

TEST(DriverTest, HardwareTypeTexts)
{
    // The position of a text must equal its enumerator's number, for example 5 for RS-485 and 13
    // for TP-RS485. A new type needs an entry here and a higher bound in the loop.
    const char* texts[] = {"Unknown", "Device", "Ethernet", "Backbone", "RS-232", "RS-485", "EV-DO", "WiFi",
                           "FTT",     "PLA",    "PLC",      "TP-XF78",  "TP-XF1250", "TP-RS485", "RF-10"};
    for (int i = 0; i < 15; ++i) {
        Driver d;
        ASSERT_TRUE(readLogged(d, std::string("{\"requiredHardware\":\"") + texts[i] + "\"}").ok);
        EXPECT_EQ(i, d.getRequiredHardware()) << texts[i];
        EXPECT_EQ(texts[i], Driver::toString(static_cast<Driver::E_HardwareType>(i)));
    }
    // Other letter case, another document's value and other kinds read as Unknown.
    for (const char* json : {"{\"requiredHardware\":\"rs-485\"}", "{\"requiredHardware\":\"Pending\"}",
                             "{\"requiredHardware\":\"RS-485 \"}", "{\"requiredHardware\":5}"}) {
        Driver d;
        // Set to another type first, so that Unknown can only come from the read.
        d.setHardwareType(Driver::HW_PLC);
        ASSERT_TRUE(readLogged(d, json).ok) << json;
        EXPECT_EQ(Driver::HW_Unknown, d.getRequiredHardware()) << json;
        EXPECT_NE(std::string::npos, d.stringify().find("\"requiredHardware\":\"Unknown\"")) << json;
    }
    // 15 and -1 lie just outside the valid range 0 to 14.
    EXPECT_EQ("", Driver::toString(static_cast<Driver::E_HardwareType>(15)));
    EXPECT_EQ("", Driver::toString(static_cast<Driver::E_HardwareType>(-1)));
}

TEST(DriverTest, MissingRequiredHardwareIsAWarning)
{
    for (const char* json : {"{}", "{\"requiredHardware\":null}"}) {
        Driver d;
        d.setHardwareType(Driver::HW_WiFi);
        LoggedRead r = readLogged(d, json);
        EXPECT_TRUE(r.ok) << json;
        EXPECT_EQ(Driver::HW_Unknown, d.getRequiredHardware()) << json;
        const std::string line = "WARN  - Driver::fromJson - Missing required field requiredHardware\n";
        ASSERT_NE(std::string::npos, r.log.find(line)) << r.log;
        // Logged once.
        EXPECT_EQ(std::string::npos, r.log.find(line, r.log.find(line) + 1)) << r.log;
    }
}

TEST(DriverTest, ModeMember)
{
    // An unknown text or a value of another kind still counts as a mode and becomes masterSlave.
    // Null or a missing member takes the mode away and leaves the value 0, which differs from the
    // masterSlave a fresh driver reports.
    struct Case {
        const char* json;
        bool has;
        Driver::E_Mode mode;
        const char* written; // nullptr: no "mode"
    } cases[] = {
        {"{\"mode\":\"master\"}", true, Driver::M_Master, "master"},
        {"{\"mode\":\"slave\"}", true, Driver::M_Slave, "slave"},
        {"{\"mode\":\"masterSlave\"}", true, Driver::M_MasterSlave, "masterSlave"},
        {"{\"mode\":\"Master\"}", true, Driver::M_MasterSlave, "masterSlave"},
        {"{\"mode\":1}", true, Driver::M_MasterSlave, "masterSlave"},
        {"{\"mode\":null}", false, static_cast<Driver::E_Mode>(0), nullptr},
        {"{}", false, static_cast<Driver::E_Mode>(0), nullptr},
    };
    for (const Case& c : cases) {
        Driver d;
        d.setMode(Driver::M_Slave);
        ASSERT_TRUE(readLogged(d, c.json).ok) << c.json;
        EXPECT_EQ(c.has, d.hasMode()) << c.json;
        EXPECT_EQ(c.mode, d.getMode()) << c.json;
        const std::string out = d.stringify();
        if (c.written) {
            EXPECT_NE(std::string::npos, out.find(std::string("\"mode\":\"") + c.written + "\"")) << out;
        } else {
            EXPECT_EQ(std::string::npos, out.find("\"mode\"")) << out;
        }
    }
    EXPECT_EQ("", Driver::toString(static_cast<Driver::E_Mode>(0)));
    Driver d;
    d.clearMode();
    EXPECT_EQ(0, d.getMode());
}

TEST(DriverTest, MetaHost)
{
    // A null or missing host clears the old one, but a number fails the read and leaves "old" in
    // place. Three rows lack requiredHardware, which does not make a read fail.
    struct Case {
        const char* json;
        bool ok;
        const char* host; // nullptr: absent
    } cases[] = {
        {"{\"meta\":{\"host\":\"new\"},\"requiredHardware\":\"FTT\"}", true, "new"},
        {"{\"meta\":{\"host\":null}}", true, nullptr},
        {"{\"meta\":{}}", true, nullptr},
        {"{\"meta\":{\"host\":7}}", false, "old"},
    };
    for (const Case& c : cases) {
        Driver d;
        d.getMeta()->_host.set("old");
        JsonParsingStack s;
        EXPECT_EQ(c.ok, d.fromJson(parse(c.json), s)) << c.json;
        if (!c.ok) {
            EXPECT_EQ(" : (no explicit fault message)", s.toString()) << c.json;
        }
        if (c.host) {
            ASSERT_TRUE(d.getMeta()->_host.has()) << c.json;
            EXPECT_EQ(c.host, *d.getMeta()->_host) << c.json;
        } else {
            EXPECT_FALSE(d.getMeta()->_host.has()) << c.json;
        }
    }
}

TEST(DriverTest, AssignKeepsHostWhenTheOtherHasNone)
{
    Driver::Meta meta;
    meta._host.set("h");
    meta.setDescription("d");
    meta.setId(4);
    // Clear resets the common members, here the id to -1 and the description to absent, and leaves
    // the host alone.
    meta.clear();
    EXPECT_EQ(-1, meta.getId());
    EXPECT_FALSE(meta.hasDescription());
    ASSERT_TRUE(meta._host.has());
    EXPECT_EQ("h", *meta._host);

    // A plain meta gives only the common part.
    Object::Meta plain;
    plain.setId(9);
    meta.assign(plain);
    EXPECT_EQ(9, meta.getId());
    EXPECT_TRUE(meta._host.has());

    Driver::Meta other;
    other._host.set("h2");
    // A host present in the other meta does replace the one held.
    meta.assign(other);
    EXPECT_EQ("h2", *meta._host);
    EXPECT_FALSE(meta.equals(plain));
    EXPECT_TRUE(meta.equals(other));
}

TEST(DriverTest, AssignAndEqualsOfTheDocument)
{
    Driver source;
    source.setMode(Driver::M_Master);
    // The setter and getRequiredHardware work on the same value despite their different names.
    source.setHardwareType(Driver::HW_RF10);
    source.getMeta()->setId(5);
    Driver target;
    target.assign(source);
    EXPECT_TRUE(target.equals(source));
    EXPECT_EQ(Driver::HW_RF10, target.getRequiredHardware());

    // Mode presence counts: an absent mode of value 3 differs from a present 3.
    Driver a, b;
    b.setMode(Driver::M_MasterSlave);
    EXPECT_FALSE(a.equals(b));

    // A plain document gives its meta's common part only.
    Object plain;
    plain.getMeta()->setId(11);
    // The mode set by the earlier assign stays, since a plain document has none to give.
    target.assign(plain);
    EXPECT_EQ(11, target.getMeta()->getId());
    EXPECT_EQ(Driver::M_Master, target.getMode());
    EXPECT_FALSE(target.equals(plain));
}

} // namespace
