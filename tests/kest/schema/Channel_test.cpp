/*
 * Exercises how a channel document is read from JSON, written back, copied and compared. Most
 * cases run a text through fromJson or the readMeta helper and then check presence flags, getters
 * and the exact stringify output. The port control gets the closest look, because its class
 * depends on the type text in the JSON and has to survive reading, cloning and assigning. Several
 * cases fill the object before the read or assign, so that a member that should be reset cannot
 * pass by having its initial value.
 */
#include "kest/schema/Channel.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/PortControl.h"
#include "kest/schema/fragment/portControl/Serial.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::Channel;
using kest::schema::Network;
using kest::schema::fragment::PortControl;
using kest::schema::fragment::portControl::Serial;
using namespace kest::testing;

namespace {

const std::string serialType = "/~/type/schema/portControl/serial";

TEST(ChannelTest, DefaultDocument)
{
    // Handle and mode are written although nothing set them, while the optional numbers and the
    // port control are left out.
    EXPECT_EQ("{\"meta\":" + metaStart + ",\"handle\":-1,\"mode\":\"repeatingDisabled\"}}", Channel().stringify());
}

TEST(ChannelTest, FullDocumentRoundTrips)
{
    // The same text is input and expected output, so its members must stand in the order stringify
    // writes them, and a member with a default must be spelled out.
    const std::string text =
        "{\"meta\":{\"id\":1,\"type\":\"/~/type/channel/lon\",\"tag\":{},\"status\":{\"ok\":false},\"link\":{},"
        "\"lastUpdate\":\"\",\"handle\":0,\"driver\":\"lon\",\"portControl\":{\"type\":\"" +
        serialType +
        "\",\"mode\":\"binary\",\"baudrate\":38400,\"length\":8,\"parity\":\"none\",\"stop\":1,\"flow\":\"xonxoff\"},"
        "\"retryCount\":3,\"minOfflineTime\":-5,\"offlineDelay\":2.5,\"aggregationTime\":100,\"timeout\":4000000000,"
        "\"maxAge\":60,\"hardwareType\":\"FTT\",\"maxMembers\":64,\"prioritySlots\":2,\"roundTrip\":10,"
        "\"numberOfSlots\":8,\"slotWidth\":3,\"mode\":\"optimizedProxyChain\"}}";
    Channel c;
    JsonParsingStack s;
    ASSERT_TRUE(c.fromJson(parse(text), s)) << s.toString();
    EXPECT_EQ(text, c.stringify());
    const Channel::Meta* m = c.getMeta();
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a signed 32-bit timeout
    // could not return it.
    EXPECT_EQ(4000000000u, m->getTimeout());
    EXPECT_EQ(-5, m->getMinOfflineTime());
    // This assertion guards the static_cast in the next check, which would be undefined behaviour
    // on an object of another class.
    ASSERT_NE(nullptr, dynamic_cast<const Serial*>(m->getPortControl()));
    EXPECT_EQ(38400u, static_cast<const Serial*>(m->getPortControl())->getBaudrate());

    std::unique_ptr<Channel> copy(c.clone());
    EXPECT_TRUE(copy->equals(c));
    EXPECT_NE(m->getPortControl(), copy->getMeta()->getPortControl());
    EXPECT_EQ(text, copy->stringify());
    // Changing the stop bits in the copy's port control makes the documents unequal, so equals
    // looks into the serial settings and not just at the type.
    static_cast<Serial*>(copy->getMeta()->getPortControl())->setStop(2);
    EXPECT_FALSE(copy->equals(c));
}

TEST(ChannelTest, PortControlClassComesFromItsType)
{
    struct Case {
        const char* portControl;
        bool ok;
        int kind; // 0 none, 1 plain, 2 serial
    } cases[] = {
        {"{\"type\":\"/~/type/schema/portControl/serial\",\"baudrate\":1200}", true, 2},
        {"{\"type\":\"/~/type/schema/portControl\"}", true, 1},
        {"{\"baudrate\":1200}", true, 0},
        {"{\"type\":\"/~/type/schema/portControl/Serial\"}", true, 0},
        {"{\"type\":3}", true, 0},
        {"null", true, 0},
        {"\"serial\"", true, 0},
    };
    for (const Case& c : cases) {
        Channel ch;
        // A serial is already held, so a row of kind 0 passes when the read removes it, and the
        // row of kind 1 when a plain port control takes its place.
        ch.getMeta()->setPortControl(new Serial());
        // No row's text has a retryCount, so the 9 disappears if the read gets as far as that
        // member and stays if it stopped earlier.
        ch.getMeta()->setRetryCount(9);
        JsonParsingStack s;
        EXPECT_EQ(c.ok, readMeta(ch, std::string("{\"portControl\":") + c.portControl + "}", s)) << c.portControl;
        const PortControl* pc = ch.getMeta()->getPortControl();
        EXPECT_EQ(c.kind != 0, pc != nullptr) << c.portControl;
        EXPECT_EQ(c.kind == 2, dynamic_cast<const Serial*>(pc) != nullptr) << c.portControl;
        // The read went on after the port control.
        EXPECT_FALSE(ch.getMeta()->hasRetryCount()) << c.portControl;
    }
}

TEST(ChannelTest, NumberMembers)
{
    Channel c;
    JsonParsingStack s;
    // A value of the wrong kind does not fail the read; the member just counts as absent. That
    // covers the fraction 2.5 for an integer, the text "5", true, null and the number 4 for a
    // text. The integer 2 is accepted for offlineDelay and is written back as 2.0.
    ASSERT_TRUE(readMeta(c,
                         "{\"retryCount\":2.5,\"minOfflineTime\":\"5\",\"offlineDelay\":2,\"aggregationTime\":true,"
                         "\"timeout\":null,\"maxAge\":7,\"hardwareType\":4,\"slotWidth\":1}",
                         s));
    const Channel::Meta* m = c.getMeta();
    EXPECT_FALSE(m->hasRetryCount());
    EXPECT_FALSE(m->hasMinOfflineTime());
    EXPECT_TRUE(m->hasOfflineDelay());
    EXPECT_DOUBLE_EQ(2.0, m->getOfflineDelay());
    EXPECT_FALSE(m->hasAggregationTime());
    EXPECT_FALSE(m->hasTimeout());
    EXPECT_TRUE(m->hasMaxAge());
    EXPECT_EQ(7, m->getMaxAge());
    EXPECT_FALSE(m->hasHardwareType());
    EXPECT_EQ("{\"meta\":" + metaStart +
                  ",\"handle\":-1,\"offlineDelay\":2.0,\"maxAge\":7,\"slotWidth\":1,\"mode\":\"repeatingDisabled\"}}",
              c.stringify());

    // Absent members are cleared on the next read.
    ASSERT_TRUE(readMeta(c, "{}", s));
    EXPECT_FALSE(c.getMeta()->hasOfflineDelay() || c.getMeta()->hasMaxAge() || c.getMeta()->hasSlotWidth());
    EXPECT_EQ(0, c.getMeta()->getMaxAge());
}

TEST(ChannelTest, ModeTexts)
{
    struct Case {
        const char* mode;
        Channel::Meta::E_Mode value;
        const char* written;
    } cases[] = {
        {"\"repeatingDisabled\"", Channel::Meta::M_RepeatingDisabled, "repeatingDisabled"},
        {"\"optimizedProxyChain\"", Channel::Meta::M_OptimizedProxyChain, "optimizedProxyChain"},
        {"\"staticProxyChain\"", Channel::Meta::M_StaticProxyChain, "staticProxyChain"},
        {"3", Channel::Meta::M_RepeatingDisabled, "repeatingDisabled"},
        {"\"StaticProxyChain\"", Channel::Meta::M_RepeatingDisabled, "repeatingDisabled"},
        {"null", Channel::Meta::M_RepeatingDisabled, "repeatingDisabled"},
    };
    for (const Case& c : cases) {
        Channel ch;
        // Starting from the static chain shows that 3, null and a text in the wrong letter case
        // reset the mode instead of leaving it alone.
        ch.getMeta()->setMode(Channel::Meta::M_StaticProxyChain);
        JsonParsingStack s;
        ASSERT_TRUE(readMeta(ch, std::string("{\"mode\":") + c.mode + "}", s)) << c.mode;
        EXPECT_EQ(c.value, ch.getMeta()->getMode()) << c.mode;
        EXPECT_NE(std::string::npos, ch.stringify().find(std::string("\"mode\":\"") + c.written + "\"}")) << c.mode;
    }
    EXPECT_EQ("", Channel::Meta::toString(static_cast<Channel::Meta::E_Mode>(0)));
}

TEST(ChannelTest, AssignCopiesEverything)
{
    Channel::Meta source;
    Serial serial;
    serial.setBaudrate(600);
    // The meta must take a copy, since serial is a local object; the cast after the assign shows
    // that the copy is still a Serial.
    source.setPortControl(serial);
    source.setOfflineDelay(1.5);
    source.setDriver("drv");
    source.setMode(Channel::Meta::M_StaticProxyChain);

    Channel::Meta target;
    // These two members are missing from source, so assign has to clear them and not just add what
    // source has.
    target.setHardwareType("FTT");
    target.setMaxMembers(3);
    target.assign(source);
    EXPECT_TRUE(target.equals(source));
    EXPECT_FALSE(target.hasHardwareType());
    EXPECT_FALSE(target.hasMaxMembers());
    ASSERT_NE(nullptr, dynamic_cast<const Serial*>(target.getPortControl()));
    EXPECT_NE(source.getPortControl(), target.getPortControl());

    // setPortControl by reference assigns into the held object through its own
    // assign: a serial keeps its class and type, takes the settings.
    Serial other;
    other.setBaudrate(2400);
    target.setPortControl(other);
    EXPECT_EQ(2400u, static_cast<const Serial*>(target.getPortControl())->getBaudrate());

    // From a meta without port control the port control goes; clear resets all.
    target.assign(Channel::Meta());
    EXPECT_FALSE(target.hasPortControl());
    target.setPortControl(new PortControl());
    target.setSlotWidth(1);
    target.clear();
    EXPECT_FALSE(target.hasPortControl());
    EXPECT_FALSE(target.hasSlotWidth());
    EXPECT_TRUE(target.equals(Channel::Meta()));
}

TEST(ChannelTest, Equality)
{
    Channel::Meta a, b;
    a.setRetryCount(0);
    EXPECT_FALSE(a.equals(b)); // presence counts
    a.clearRetryCount();
    EXPECT_TRUE(a.equals(b));
    a.setPortControl(new PortControl());
    EXPECT_FALSE(a.equals(b));
    b.setPortControl(new Serial());
    EXPECT_FALSE(a.equals(b)); // the types differ
    EXPECT_FALSE(Channel().equals(Network()));
    EXPECT_TRUE(Channel().equals(Channel()));
}

} // namespace
