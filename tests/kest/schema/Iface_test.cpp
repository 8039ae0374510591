/*
 * Checks how an Iface document is read from JSON, written back, copied and compared, with most of
 * the weight on values of the wrong kind. Such a value has one of three effects here: an unknown
 * enumeration text becomes a default, a speed or usb of another kind is passed over, and a
 * programId or driverType that is not a text fails the read. To tell these apart, the tests give a
 * member a known value first, or put readable members before the bad one, and then look at what
 * the document holds.
 */
#include "kest/schema/Iface.h"

#include "kest/json/Value.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::Iface;
using namespace kest::testing;

namespace {

using Meta = Iface::Meta;

// The text leaves out some usb members, such as interfaceSubClass, and still comes back unchanged,
// so absent members are not written as zeros.
const std::string fullIface =
    R"({"meta":{"id":8,"type":"/~/type/iface/usb","tag":{},"status":{},"link":{},"lastUpdate":"t",)"
    R"("class":"net","devPath":"/dev/ttyUSB0","hardwarePath":"/sys/bus/usb/1-1","hardwareType":"TP-XF1250",)"
    R"("hardwareSubType":"U60","vendorId":2414,"speed":115200,"serial":"S1","uniqueId":"00D0710F0001",)"
    R"("programId":"9FFFFF0000000000","driverType":"lon",)"
    R"("usb":{"port":"1-1","interface":"1.0","interfaceClass":255,"productId":1234,"manufacturer":"M","product":"P"}}})";

} // namespace

TEST(IfaceTest, RoundTripsInMemberOrder)
{
    // The changed texts show the two defaults: class is written as "tty" even when it was not
    // given or was unknown, while hardwareType appears only when the input had one, and then as
    // "Pending" if its text was unknown.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {fullIface, fullIface},
        {"{}", meta(baseMeta + R"(,"class":"tty")")},
        {meta(R"("class":"NET","usb":{})"), meta(baseMeta + R"(,"class":"tty","usb":{})")},
        {meta(R"("hardwareType":"tp-rs485")"), meta(baseMeta + R"(,"class":"tty","hardwareType":"Pending")")},
    };
    for (const Case& c : cases) {
        Iface doc;
        EXPECT_TRUE(read(doc, c.text).ok) << c.text;
        EXPECT_EQ(doc.stringify(), c.written);
    }

    Iface doc;
    ASSERT_TRUE(read(doc, fullIface).ok);
    // The getters show that the values landed in their own members, which the equal text alone
    // would not prove if two were swapped on both reading and writing.
    const Meta* m = doc.getMeta();
    EXPECT_EQ(m->getClass(), Meta::C_Net);
    EXPECT_EQ(*m->getDevPath(), "/dev/ttyUSB0");
    EXPECT_EQ(*m->getHardwarePath(), "/sys/bus/usb/1-1");
    EXPECT_EQ(m->getHardwareType(), Meta::HW_TP_XF1250);
    EXPECT_EQ(m->getVendorId(), 2414);
    EXPECT_EQ(m->getSpeed(), 115200);
    EXPECT_EQ(*m->getProgramId(), "9FFFFF0000000000");
    EXPECT_TRUE(m->hasUsb());
}

TEST(IfaceTest, HardwareTypeTexts)
{
    // The position of a text is the number of its enumerator: "Pending" is 0 and "RF-10" is 15. A
    // new enumerator needs its text at the same place here, and the loop bound and the
    // out-of-range value 16 below must move with it.
    const char* texts[] = {"Pending", "Unknown", "Device", "Ethernet", "Backbone", "RS-232",    "RS-485",   "EV-DO",
                           "WiFi",    "FTT",     "PLA",    "PLC",      "TP-XF78",  "TP-XF1250", "TP-RS485", "RF-10"};
    for (int i = 0; i < 16; ++i) {
        const Meta::E_HardwareType type = static_cast<Meta::E_HardwareType>(i);
        EXPECT_EQ(Meta::toHardwareType(texts[i]), type) << texts[i];
        EXPECT_EQ(Meta::toString(type), texts[i]);
    }
    // Matching is exact: neither another case nor a missing hyphen is forgiven, and both texts end
    // as HW_Pending.
    EXPECT_EQ(Meta::toHardwareType("tp-rs485"), Meta::HW_Pending);
    EXPECT_EQ(Meta::toHardwareType("RS485"), Meta::HW_Pending);
    EXPECT_EQ(Meta::toString(static_cast<Meta::E_HardwareType>(16)), "Pending");
    // The values 16 and -1 lie just outside the table on either side, and both are written as
    // "Pending".
    EXPECT_EQ(Meta::toString(static_cast<Meta::E_HardwareType>(-1)), "Pending");

    EXPECT_EQ(Meta::toClass("net"), Meta::C_Net);
    EXPECT_EQ(Meta::toClass("tty"), Meta::C_Tty);
    EXPECT_EQ(Meta::toClass("usb"), Meta::C_Tty);
    EXPECT_EQ(Meta::toString(Meta::C_Net), "net");
    // Class differs from the hardware type here: a value out of range gives an empty text, not the
    // default "tty".
    EXPECT_EQ(Meta::toString(static_cast<Meta::E_Class>(2)), "");

    // An unknown text still marks the hardware type as present, so "tp-rs485" is held exactly as a
    // given "Pending" would be.
    struct Case {
        const char* text;
        Meta::E_HardwareType held;
    } cases[] = {{"TP-RS485", Meta::HW_TP_RS485}, {"Pending", Meta::HW_Pending}, {"tp-rs485", Meta::HW_Pending}};
    for (const Case& c : cases) {
        Iface doc;
        ASSERT_TRUE(read(doc, meta(std::string(R"("hardwareType":")") + c.text + "\"")).ok);
        EXPECT_TRUE(doc.getMeta()->hasHardwareType()) << c.text;
        EXPECT_EQ(doc.getMeta()->getHardwareType(), c.held) << c.text;
    }
}

TEST(IfaceTest, SpeedOnlyFromAnInteger)
{
    const char* ignored[] = {R"("speed":9600.5)", R"("speed":"9600")", R"("speed":null)", R"("speed":true)"};
    for (const char* members : ignored) {
        Iface doc;
        // With 4800 set first, a speed that is passed over can be told from one reset to 0 or
        // cleared.
        doc.getMeta()->setSpeed(4800);
        ASSERT_TRUE(read(doc, meta(members)).ok) << members;
        EXPECT_TRUE(doc.getMeta()->hasSpeed()) << members;
        EXPECT_EQ(doc.getMeta()->getSpeed(), 4800) << members;
    }
    Iface fresh;
    ASSERT_TRUE(read(fresh, meta(R"("speed":2.5)")).ok);
    // On a new document the fraction 2.5 leaves speed absent; it is not rounded to 2 or 3.
    EXPECT_FALSE(fresh.getMeta()->hasSpeed());
    ASSERT_TRUE(read(fresh, meta(R"("speed":9600)")).ok);
    EXPECT_EQ(fresh.getMeta()->getSpeed(), 9600);
}

TEST(IfaceTest, ProgramIdAndDriverTypeMustBeTexts)
{
    struct Case {
        const char* members;
        bool driverTypeRead;
    } cases[] = {
        {R"("class":"net","uniqueId":"U","programId":5,"driverType":"d")", false},
        {R"("class":"net","uniqueId":"U","programId":"P","driverType":[])", false},
    };
    // Members are read in a fixed order and the first bad one ends the read. With programId 5, the
    // class and uniqueId before it are stored, but the valid driverType "d" after it is not.
    for (const Case& c : cases) {
        Iface doc;
        const ReadResult r = read(doc, meta(c.members));
        EXPECT_FALSE(r.ok) << c.members;
        EXPECT_EQ(r.report, " : (no explicit fault message)");
        // the members before it are read
        EXPECT_EQ(doc.getMeta()->getClass(), Meta::C_Net);
        ASSERT_TRUE(doc.getMeta()->hasUniqueId());
        EXPECT_EQ(*doc.getMeta()->getUniqueId(), "U");
        EXPECT_FALSE(doc.getMeta()->hasDriverType());
    }

    // null or absent keeps them
    Iface doc;
    doc.getMeta()->setProgramId("P");
    doc.getMeta()->setDriverType("D");
    ASSERT_TRUE(read(doc, meta(R"("programId":null)")).ok);
    EXPECT_EQ(*doc.getMeta()->getProgramId(), "P");
    EXPECT_EQ(*doc.getMeta()->getDriverType(), "D");
}

TEST(IfaceTest, UsbOnlyReplacedByAnObject)
{
    Iface doc;
    ASSERT_TRUE(read(doc, fullIface).ok);
    // A text for usb does not fail the read and does not clear the fragment held.
    ASSERT_TRUE(read(doc, meta(R"("usb":"x")")).ok);
    ASSERT_TRUE(doc.getMeta()->hasUsb());
    EXPECT_EQ(doc.getMeta()->getUsb()->stringify(),
              R"({"port":"1-1","interface":"1.0","interfaceClass":255,"productId":1234,"manufacturer":"M","product":"P"})");
    // an object gives a fresh identity
    ASSERT_TRUE(read(doc, meta(R"("usb":{"productId":7})")).ok);
    // Only productId is written, so port, manufacturer and the other earlier members were not
    // merged into the new fragment.
    EXPECT_EQ(doc.getMeta()->getUsb()->stringify(), R"({"productId":7})");
}

TEST(IfaceTest, CopyAssignEqualityAndClear)
{
    Iface a;
    ASSERT_TRUE(read(a, fullIface).ok);
    std::unique_ptr<Iface> clone(a.clone());
    EXPECT_EQ(clone->stringify(), fullIface);
    EXPECT_TRUE(clone->equals(a));

    Iface b;
    b.assign(a);
    EXPECT_TRUE(b.equals(a));
    // Assigning an empty meta clears what it lacks, unlike reading an empty one, which keeps what
    // is held.
    b.getMeta()->assign(Meta());
    EXPECT_EQ(b.stringify(), meta(baseMeta + R"(,"class":"tty")"));

    // an absent vendor id is not a present 0
    Iface x;
    Iface y;
    y.getMeta()->setVendorId(0);
    EXPECT_FALSE(x.equals(y));

    // The two usb changes test different things: one removes the fragment, the other keeps one
    // present but with empty content.
    struct Change {
        const char* what;
        void (*apply)(Meta&);
    } changes[] = {
        {"class", [](Meta& m) { m.setClass(Meta::C_Tty); }},
        {"devPath", [](Meta& m) { m.clearDevPath(); }},
        {"hardwareType", [](Meta& m) { m.clearHardwareType(); }},
        {"speed", [](Meta& m) { m.setSpeed(1); }},
        {"driverType", [](Meta& m) { m.setDriverType("x"); }},
        {"usb", [](Meta& m) { m.clearUsb(); }},
        {"usb content", [](Meta& m) { m.setUsb(new kest::schema::fragment::IfaceUSB()); }},
    };
    for (const Change& c : changes) {
        Iface changed(a);
        c.apply(*changed.getMeta());
        EXPECT_FALSE(changed.equals(a)) << c.what;
    }

    Iface cleared(a);
    cleared.getMeta()->clear();
    EXPECT_FALSE(cleared.getMeta()->hasUsb());
    EXPECT_EQ(cleared.getMeta()->getClass(), Meta::C_Tty);
    EXPECT_EQ(cleared.stringify(), meta(baseMeta + R"(,"class":"tty")"));
}
