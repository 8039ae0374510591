/*
 * Checks how port controls and their serial variant are created from a type text, read from JSON,
 * written back, cloned, assigned and compared. A case usually turns a text into a value with
 * parse(), reads it with fromJson() and a JsonParsingStack, and looks at the getters or the exact
 * text of stringify(), so that member order and omitted members count as well. Reading changes an
 * object in place; for that reason tests preset values or read twice to tell a kept setting from a
 * reset one. Pointers from create() and clone() are held in unique_ptr, which deletes them.
 */
#include "kest/schema/fragment/PortControl.h"
#include "kest/schema/fragment/portControl/Serial.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::fragment::PortControl;
using kest::schema::fragment::portControl::Serial;
using namespace kest::testing;

namespace {

const std::string plainType = "/~/type/schema/portControl";
const std::string serialType = "/~/type/schema/portControl/serial";

TEST(PortControlTest, CreateChoosesClassByExactTypeText)
{
    std::unique_ptr<PortControl> plain(PortControl::create(plainType));
    ASSERT_TRUE(plain);
    // A Serial is a PortControl too, so a non-null result would not show which class was built;
    // the cast has to fail here.
    EXPECT_EQ(nullptr, dynamic_cast<Serial*>(plain.get()));
    EXPECT_EQ(plainType, plain->getType());

    std::unique_ptr<PortControl> serial(PortControl::create(serialType));
    // Covers a null result as well, because dynamic_cast of a null pointer gives null; getType()
    // below is reached only with an object.
    ASSERT_NE(nullptr, dynamic_cast<Serial*>(serial.get()));
    EXPECT_EQ(serialType, serial->getType());

    // Near misses give null instead of falling back to the plain class: a lower-case "control", a
    // trailing slash, the empty text and the last segment alone.
    for (const char* other : {"/~/type/schema/portcontrol/serial", "/~/type/schema/portControl/", "", "serial"})
        EXPECT_EQ(nullptr, PortControl::create(other)) << other;
}

TEST(PortControlTest, DefaultsWriteOnlyTheirType)
{
    // The type is written although it was never set, while the serial settings stay out of the
    // text until they are present.
    EXPECT_EQ("{\"type\":\"/~/type/schema/portControl\"}", PortControl().stringify());
    EXPECT_EQ("{\"type\":\"/~/type/schema/portControl/serial\"}", Serial().stringify());
}

TEST(PortControlTest, TypeMember)
{
    struct Case {
        const char* json;
        bool ok;
        std::string type;
    } cases[] = {
        {"{\"type\":\"/x\"}", true, "/x"},
        {"{}", true, "/before"},
        {"{\"type\":null}", true, "/before"},
        {"{\"type\":5}", false, "/before"},
        {"{\"type\":{}}", false, "/before"},
    };
    for (const Case& c : cases) {
        PortControl pc;
        // The preset text separates keeping from resetting: "{}" and a null type must leave
        // "/before", where a reset would show the class's own type.
        pc.setType("/before");
        JsonParsingStack s;
        EXPECT_EQ(c.ok, pc.fromJson(parse(c.json), s)) << c.json;
        EXPECT_EQ(c.type, pc.getType()) << c.json;
        // A kind fault carries no text and leaves no path behind.
        EXPECT_TRUE(s.isOk()) << c.json;
        // A path would stand in front of the " : ", so this text shows that the stack holds
        // neither a path nor a message, even for the two failing rows.
        EXPECT_EQ(" : (no explicit fault message)", s.toString()) << c.json;
    }
}

TEST(PortControlTest, SerialReadsPresentSettingsAndKeepsTheOthers)
{
    Serial sp;
    JsonParsingStack s;
    ASSERT_TRUE(sp.fromJson(parse("{\"type\":\"" + serialType + "\",\"baudrate\":9600,\"parity\":\"even\"}"), s));
    EXPECT_TRUE(sp.hasBaudrate());
    EXPECT_EQ(9600u, sp.getBaudrate());
    EXPECT_TRUE(sp.hasParity());
    EXPECT_EQ(Serial::P_Even, sp.getParity());
    EXPECT_FALSE(sp.hasMode() || sp.hasLength() || sp.hasStop() || sp.hasFlow());
    // Only the two settings that were read are written, after the type; the four absent ones leave
    // no trace.
    EXPECT_EQ("{\"type\":\"" + serialType + "\",\"baudrate\":9600,\"parity\":\"even\"}", sp.stringify());

    // Absent and null members leave the settings as they were.
    ASSERT_TRUE(sp.fromJson(parse("{\"baudrate\":null,\"stop\":2}"), s));
    // The baudrate was given as null and the parity not at all, yet both hold the values of the
    // first read, while stop is newly 2.
    EXPECT_EQ(9600u, sp.getBaudrate());
    EXPECT_EQ(Serial::P_Even, sp.getParity());
    EXPECT_EQ(2u, sp.getStop());
}

TEST(PortControlTest, SerialFullFormRoundTrips)
{
    // The members stand in the order in which stringify() writes them, because the result is
    // compared as one whole text.
    const std::string text = "{\"type\":\"" + serialType +
                             "\",\"mode\":\"binary\",\"baudrate\":115200,\"length\":8,\"parity\":\"odd\","
                             "\"stop\":1,\"flow\":\"rtscts\"}";
    Serial sp;
    JsonParsingStack s;
    ASSERT_TRUE(sp.fromJson(parse(text), s));
    EXPECT_EQ(text, sp.stringify());
    std::unique_ptr<Serial> copy(sp.clone());
    EXPECT_TRUE(copy->equals(sp));
    EXPECT_EQ(text, copy->stringify());
}

TEST(PortControlTest, SerialEnumerationTexts)
{
    struct Case {
        const char* json;
        Serial::E_Mode mode;
        Serial::E_Parity parity;
        Serial::E_Flow flow;
    } cases[] = {
        {"{\"mode\":\"ascii\",\"parity\":\"none\",\"flow\":\"none\"}", Serial::M_Ascii, Serial::P_None, Serial::F_None},
        {"{\"mode\":\"binary\",\"parity\":\"odd\",\"flow\":\"xonxoff\"}", Serial::M_Binary, Serial::P_Odd,
         Serial::F_XonXoff},
        // Unlisted texts, other letter case and other kinds all give 0, present.
        {"{\"mode\":\"Binary\",\"parity\":\"EVEN\",\"flow\":\"RTSCTS\"}", Serial::M_Ascii, Serial::P_None,
         Serial::F_None},
        {"{\"mode\":1,\"parity\":2,\"flow\":true}", Serial::M_Ascii, Serial::P_None, Serial::F_None},
    };
    for (const Case& c : cases) {
        Serial sp;
        // None of the presets has the value 0. In the third row "Binary" therefore has to move the
        // mode from M_Binary to M_Ascii, which shows that an unlisted text overwrites the old
        // setting and does not keep it.
        sp.setMode(Serial::M_Binary);
        sp.setParity(Serial::P_Odd);
        sp.setFlow(Serial::F_RtsCts);
        JsonParsingStack s;
        ASSERT_TRUE(sp.fromJson(parse(c.json), s)) << c.json;
        EXPECT_TRUE(sp.hasMode() && sp.hasParity() && sp.hasFlow()) << c.json;
        EXPECT_EQ(c.mode, sp.getMode()) << c.json;
        EXPECT_EQ(c.parity, sp.getParity()) << c.json;
        EXPECT_EQ(c.flow, sp.getFlow()) << c.json;
    }
    // Numbers without an enumerator give the empty text in each of the three enumerations.
    EXPECT_EQ("", Serial::toString(static_cast<Serial::E_Mode>(2)));
    EXPECT_EQ("", Serial::toString(static_cast<Serial::E_Parity>(3)));
    EXPECT_EQ("", Serial::toString(static_cast<Serial::E_Flow>(-1)));
}

TEST(PortControlTest, SerialFailsOnlyOnItsType)
{
    Serial sp;
    JsonParsingStack s;
    // The number given as type ends the read before the settings: baudrate 300 is valid but is not
    // taken, and the type stays as the constructor set it.
    EXPECT_FALSE(sp.fromJson(parse("{\"type\":1,\"baudrate\":300}"), s));
    EXPECT_EQ(serialType, sp.getType());
    EXPECT_FALSE(sp.hasBaudrate());
}

TEST(PortControlTest, ClearAndGetters)
{
    Serial sp;
    sp.setBaudrate(4800);
    sp.setLength(7);
    sp.clearBaudrate();
    EXPECT_FALSE(sp.hasBaudrate());
    // The getter gives 0 after clearing, not the old 4800, so only hasBaudrate() can tell an
    // absent setting from a stored zero.
    EXPECT_EQ(0u, sp.getBaudrate());
    EXPECT_TRUE(sp.hasLength());
    EXPECT_EQ("{\"type\":\"" + serialType + "\",\"length\":7}", sp.stringify());
}

TEST(PortControlTest, AssignAndEqualsAcrossClasses)
{
    // Compared from the plain side only the type text counts.
    PortControl plain;
    // Reading the serial type text does not change the class: the object stays a plain PortControl
    // that merely carries that text.
    JsonParsingStack s;
    ASSERT_TRUE(plain.fromJson(parse("{\"type\":\"" + serialType + "\"}"), s));
    Serial serial;
    EXPECT_TRUE(plain.equals(serial));
    // The serial side also asks for the other object to be a Serial, so equals() is not symmetric
    // between the two classes.
    EXPECT_FALSE(serial.equals(plain));
    EXPECT_FALSE(PortControl().equals(serial));

    // A serial takes the settings of another serial and keeps its own type.
    Serial source;
    // A type unlike the default makes it visible below whether assign() copied it.
    source.setType("/other");
    source.setBaudrate(19200);
    source.setFlow(Serial::F_XonXoff);
    Serial target;
    // Set on the target only. It must be gone after assign(), which takes over the absence of a
    // setting as well as its value.
    target.setStop(2);
    target.assign(source);
    EXPECT_EQ(serialType, target.getType());
    EXPECT_EQ(19200u, target.getBaudrate());
    EXPECT_FALSE(target.hasStop());
    // The types still differ here, "/other" against the serial type, so between two serials the
    // type text does not count.
    EXPECT_TRUE(target.equals(source));

    // A serial does not take anything from a plain port control; the plain one
    // takes the serial's type.
    PortControl other;
    other.setType("/plain");
    target.assign(other);
    EXPECT_EQ(serialType, target.getType());
    EXPECT_TRUE(target.hasBaudrate());
    other.assign(target);
    EXPECT_EQ(serialType, other.getType());

    // Presence counts even when the stored values agree.
    Serial a, b;
    a.setLength(0);
    EXPECT_FALSE(a.equals(b));
    b.setLength(0);
    EXPECT_TRUE(a.equals(b));

    // The clone keeps the dynamic class and the type text.
    std::unique_ptr<PortControl> c(static_cast<const PortControl&>(source).clone());
    // The cast to the base class makes clone() go through the base interface, so this holds only
    // if the call is dispatched to the Serial version.
    EXPECT_NE(nullptr, dynamic_cast<Serial*>(c.get()));
    EXPECT_EQ("/other", c->getType());
}

} // namespace
