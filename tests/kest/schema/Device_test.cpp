/*
 * Covers the reading, writing, copying and comparing of a device document, from its plain meta
 * members to the function block map beside the meta. Cases run a JSON text through fromJson or
 * readMeta and check the result by presence flags, getters, written text and fault paths. Members
 * differ in what a missing or unusable value does: some fall back to a default, some keep their
 * old value, some are removed and some fail the read. The cases that reuse one device for several
 * reads depend on what the previous read left behind.
 */
#include "kest/schema/Device.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/deviceaddress/Basic.h"
#include "kest/schema/fragment/deviceaddress/Extended.h"
#include "kest/schema/fragment/deviceaddress/Object.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::Device;
using kest::schema::Object;
using kest::schema::fragment::Credentials;
using kest::schema::fragment::DeviceFb;
namespace deviceaddress = kest::schema::fragment::deviceaddress;
using namespace kest::testing;

namespace {

TEST(DeviceTest, DefaultDocument)
{
    Device d;
    // Handle, programId, uniqueId and endian are written even when unset. Enabled and the
    // interface speed also have initial values, but they are not written because they do not count
    // as present.
    EXPECT_EQ("{\"meta\":" + metaStart + ",\"handle\":-1,\"programId\":\"\",\"uniqueId\":\"\",\"endian\":\"big\"}}",
              d.stringify());
    const Device::Meta* m = d.getMeta();
    EXPECT_TRUE(m->getEnabled());
    EXPECT_FALSE(m->hasEnabled());
    EXPECT_EQ(Device::Meta::IS_Default, m->getInterfaceSpeed());
    EXPECT_FALSE(m->hasInterfaceSpeed());
    EXPECT_FALSE(d.hasFb());
}

TEST(DeviceTest, FullDocumentRoundTrips)
{
    // "lamp" comes before "empty", so the round trip also shows that the blocks are written in the
    // order read and not sorted. Members with defaults are spelled out, since the text must equal
    // the output.
    const std::string fb = "{\"lamp\":{\"meta\":{\"type\":\"/~/type/fb/lamp\",\"tag\":{},\"handle\":2,\"lastUpdate\":\"\"},"
                           "\"dp\":{\"nvo\":{\"dat\":{\"status\":{},\"lastUpdate\":\"\",\"value\":null},"
                           "\"cfg\":{\"type\":\"/~/type/dpCfg\",\"tag\":{},\"forward\":{},\"lastUpdate\":\"\","
                           "\"direction\":\"in\",\"handle\":-1,\"length\":0,\"address\":null,\"dynamicType\":\"static\"}}}},"
                           "\"empty\":{\"meta\":{\"type\":\"/~/type/fb\",\"tag\":{},\"handle\":-1,\"lastUpdate\":\"\"},"
                           "\"dp\":{}}}";
    // A number, an array and an object each lead to a different address class, so the whole
    // document is run once for each.
    const char* addresses[] = {"17", "[0,1,2,3]", "{\"domain\":\"0A\",\"subnet\":3,\"node\":9}"};
    for (const char* address : addresses) {
        const std::string text =
            "{\"meta\":{\"id\":12,\"type\":\"/~/type/dev/lon\",\"description\":\"sensor\",\"label\":\"S1\","
            "\"eid\":\"e-1\",\"tag\":{\"room\":{\"a\":true}},\"status\":{\"online\":true},\"hidden\":false,"
            "\"link\":{\"channel\":\"/c/1\"},\"template\":\"/t\",\"lastUpdate\":\"2021-02-03T04:05:06Z\","
            "\"enabled\":true,\"handle\":7,\"driver\":\"lon\",\"interface\":\"lon0\",\"interfaceSpeed\":\"9600\","
            "\"hardwareType\":\"TP-XF78\",\"hardwareSubType\":\"sub\",\"hardwareId\":\"hw\","
            "\"programId\":\"9FFFFF0500000001\",\"uniqueId\":\"00A1B2C3D4E5\",\"replacementId\":\"r\","
            "\"serialNumber\":\"sn\",\"modelName\":\"m\",\"location\":\"l\",\"endian\":\"little\",\"address\":" +
            std::string(address) +
            ",\"credentials\":{\"user\":\"admin\",\"password\":true},"
            "\"tcpIp\":{\"ethernetBandwidth\":\"100\",\"address\":[{\"usage\":\"main\",\"address\":\"10.0.0.2\","
            "\"ipV\":4,\"netMask\":\"255.0.0.0\",\"configMode\":\"static\"}]},"
            "\"maxDynamicFb\":4,\"maxDynamicDp\":40},\"extension\":{\"x\":\"1\"},\"fb\":" +
            fb + "}";
        Device d;
        JsonParsingStack s;
        ASSERT_TRUE(d.fromJson(parse(text), s)) << s.toString();
        EXPECT_EQ(text, d.stringify());
        std::unique_ptr<Device> copy(d.clone());
        EXPECT_TRUE(copy->equals(d));
        EXPECT_EQ(text, copy->stringify());
        EXPECT_NE(d.getMeta()->getAddress(), copy->getMeta()->getAddress());
        // If the credentials were shared, this change would reach both devices and they would
        // still be equal.
        copy->getMeta()->getCredentials()->setUser("other");
        EXPECT_FALSE(copy->equals(d));
    }
}

TEST(DeviceTest, AddressKindChoosesClass)
{
    struct Case {
        const char* address;
        int kind; // 0 none, 1 basic, 2 extended, 3 object
    } cases[] = {{"5", 1}, {"[1,2]", 2}, {"{\"a\":1}", 3}, {"null", 0}};
    for (const Case& c : cases) {
        Device d;
        // A Basic address is set first, so the null row shows that the old address is removed, and
        // the array and object rows that one of another class replaces it.
        d.getMeta()->setAddress(new deviceaddress::Basic());
        JsonParsingStack s;
        ASSERT_TRUE(readMeta(d, std::string("{\"address\":") + c.address + "}", s)) << c.address;
        const kest::schema::fragment::DeviceAddress* a = d.getMeta()->getAddress();
        // dynamic_cast of a null pointer gives null, so the row without an address passes the
        // three class checks below with no special case.
        EXPECT_EQ(c.kind == 0, a == nullptr) << c.address;
        EXPECT_EQ(c.kind == 1, dynamic_cast<const deviceaddress::Basic*>(a) != nullptr) << c.address;
        EXPECT_EQ(c.kind == 2, dynamic_cast<const deviceaddress::Extended*>(a) != nullptr) << c.address;
        EXPECT_EQ(c.kind == 3, dynamic_cast<const deviceaddress::Object*>(a) != nullptr) << c.address;
    }
}

TEST(DeviceTest, FragmentFaultsNameTheirMember)
{
    struct Case {
        const char* members;
        const char* fault;
    } cases[] = {
        {"\"address\":true", "/meta/address : unsupported type: boolean"},
        {"\"address\":\"5\"", "/meta/address : unsupported type: string"},
        {"\"address\":0.5", "/meta/address : unsupported type: number"},
        {"\"credentials\":{\"user\":1}", "/meta/credentials/user : user must be string"},
        {"\"credentials\":{\"password\":\"yes\"}", "/meta/credentials/password : password must be boolean"},
    };
    for (const Case& c : cases) {
        Device d;
        // The text asks for 9, so finding 3 afterwards shows that the read ended at the fault
        // before it reached this member.
        d.getMeta()->setMaxDynamicDp(3);
        d.getMeta()->setCredentials(Credentials());
        JsonParsingStack s;
        EXPECT_FALSE(readMeta(d, std::string("{") + c.members + ",\"maxDynamicDp\":9}", s)) << c.members;
        EXPECT_EQ(c.fault, s.toString()) << c.members;
        EXPECT_EQ(3, d.getMeta()->getMaxDynamicDp()) << c.members; // later members untouched
    }
    // The address is read before the credentials, so they survive its fault.
    Device d;
    d.getMeta()->setCredentials(Credentials());
    JsonParsingStack s;
    EXPECT_FALSE(readMeta(d, "{\"address\":false}", s));
    EXPECT_TRUE(d.getMeta()->hasCredentials());
}

TEST(DeviceTest, LenientMembers)
{
    // Unusable values do not fail these reads. A handle or programId of the wrong kind gets its
    // default, and an unknown speed text becomes default but still counts as present and is
    // written. For endian a text other than "big" gives little, even "Big" or "x", while the
    // number 1 gives big.
    struct Case {
        const char* members;
        const char* written; // expected in the written meta
    } cases[] = {
        {"\"handle\":\"3\"", "\"handle\":-1"},
        {"\"interfaceSpeed\":\"57600\"", "\"interfaceSpeed\":\"default\""},
        {"\"interfaceSpeed\":\"Default\"", "\"interfaceSpeed\":\"default\""},
        {"\"interfaceSpeed\":\"38400\"", "\"interfaceSpeed\":\"38400\""},
        {"\"endian\":\"little\"", "\"endian\":\"little\""},
        {"\"endian\":\"Big\"", "\"endian\":\"little\""},
        {"\"endian\":\"x\"", "\"endian\":\"little\""},
        {"\"endian\":1", "\"endian\":\"big\""},
        {"\"programId\":5", "\"programId\":\"\""},
        {"\"enabled\":\"true\"", "\"handle\":-1,\"programId\""},
    };
    for (const Case& c : cases) {
        Device d;
        JsonParsingStack s;
        ASSERT_TRUE(readMeta(d, std::string("{") + c.members + "}", s)) << c.members;
        EXPECT_NE(std::string::npos, d.stringify().find(c.written)) << c.members << " -> " << d.stringify();
    }

    Device d;
    JsonParsingStack s;
    // "1200x" begins like a valid speed, but the whole text has to match. The driver, given as a
    // number, is dropped instead.
    ASSERT_TRUE(readMeta(d, "{\"interfaceSpeed\":\"1200x\",\"driver\":1}", s));
    EXPECT_TRUE(d.getMeta()->hasInterfaceSpeed());
    EXPECT_EQ(Device::Meta::IS_Default, d.getMeta()->getInterfaceSpeed());
    EXPECT_FALSE(d.getMeta()->hasDriver());
    // After a read without "enabled" the stored value is false.
    EXPECT_FALSE(d.getMeta()->getEnabled());
    EXPECT_FALSE(d.getMeta()->hasEnabled());
    ASSERT_TRUE(readMeta(d, "{}", s));
    // Without the member the stored speed is 0, not IS_Default, and 0 has no text of its own.
    EXPECT_EQ(0, d.getMeta()->getInterfaceSpeed());
    // A default meta differs from one read without those members.
    EXPECT_FALSE(Device().getMeta()->equals(*d.getMeta()));
}

TEST(DeviceTest, EnumerationTexts)
{
    const char* speeds[] = {"default", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400"};
    // Each text goes to its enumerator and back, so two texts mapped to one enumerator would show
    // up here.
    for (const char* text : speeds)
        EXPECT_EQ(text, Device::Meta::toString(Device::Meta::toInterfaceSpeed(text)));
    EXPECT_EQ(Device::Meta::IS_19200, Device::Meta::toInterfaceSpeed("19200"));
    // Values that are no enumerator give the empty text and not "default".
    EXPECT_EQ("", Device::Meta::toString(static_cast<Device::Meta::E_InterfaceSpeed>(57600)));
    EXPECT_EQ("", Device::Meta::toString(static_cast<Device::Meta::E_InterfaceSpeed>(0)));
    EXPECT_EQ("", Device::Meta::toString(static_cast<Device::Meta::E_Endian>(0)));
    EXPECT_EQ(Device::Meta::EN_Big, Device::Meta::toEndian("big"));
}

TEST(DeviceTest, MembersKeptWhenAbsent)
{
    Device d;
    JsonParsingStack s;
    ASSERT_TRUE(readMeta(d, "{\"maxDynamicFb\":4,\"maxDynamicDp\":8,\"credentials\":{\"user\":\"u\"},"
                            "\"tcpIp\":{},\"address\":1}",
                         s));
    // Both rounds use the device filled above. A missing count leaves the 4 and the 8 in place,
    // and so does null for maxDynamicFb, unlike the handle, which falls back to -1.
    for (const char* json : {"{}", "{\"maxDynamicFb\":null,\"maxDynamicDp\":\"8\"}"}) {
        ASSERT_TRUE(readMeta(d, json, s)) << json;
        EXPECT_TRUE(d.getMeta()->hasMaxDynamicFb()) << json;
        EXPECT_EQ(4, d.getMeta()->getMaxDynamicFb()) << json;
        EXPECT_EQ(8, d.getMeta()->getMaxDynamicDp()) << json;
        // The fragments are not kept.
        EXPECT_FALSE(d.getMeta()->hasCredentials() || d.getMeta()->hasTcpIp() || d.getMeta()->hasAddress()) << json;
    }
}

TEST(DeviceTest, MetaAssignKeepsCredentialsOnly)
{
    Device source;
    JsonParsingStack s;
    ASSERT_TRUE(readMeta(source, "{\"handle\":3,\"serialNumber\":\"a\"}", s));

    Device target;
    JsonParsingStack s2;
    ASSERT_TRUE(readMeta(target, "{\"credentials\":{\"user\":\"me\"},\"address\":[1],\"tcpIp\":{},\"location\":\"x\"}", s2));
    // The source has no credentials, address, tcpIp or location. The last three are removed from
    // target, while the credentials stay, so assign alone does not clear credentials held before.
    target.getMeta()->assign(*source.getMeta());
    const Device::Meta* m = target.getMeta();
    ASSERT_TRUE(m->hasCredentials());
    EXPECT_EQ("me", m->getCredentials()->getUser());
    EXPECT_FALSE(m->hasAddress());
    EXPECT_FALSE(m->hasTcpIp());
    EXPECT_FALSE(m->hasLocation());
    EXPECT_EQ(3, m->getHandle());

    // Present credentials are copied, not shared.
    source.getMeta()->setCredentials(new Credentials());
    target.getMeta()->assign(*source.getMeta());
    // The user "me" gives way to the empty one of the new credentials, so the old content is not
    // merged in.
    EXPECT_EQ("", target.getMeta()->getCredentials()->getUser());
    EXPECT_NE(source.getMeta()->getCredentials(), target.getMeta()->getCredentials());
    EXPECT_TRUE(target.getMeta()->equals(*source.getMeta()));

    // clear resets all but the credentials.
    target.getMeta()->getCredentials()->setUser("kept");
    // Set to false so that the true found after clear is known to come from clear.
    target.getMeta()->setEnabled(false);
    target.getMeta()->clear();
    EXPECT_TRUE(target.getMeta()->getEnabled());
    EXPECT_FALSE(target.getMeta()->hasEnabled());
    EXPECT_EQ(-1, target.getMeta()->getHandle());
    ASSERT_TRUE(target.getMeta()->hasCredentials());
    EXPECT_EQ("kept", target.getMeta()->getCredentials()->getUser());
}

TEST(DeviceTest, FunctionBlockMap)
{
    // Binding the temporary to a const reference keeps it alive to the end of the test and selects
    // the const getFb, which gives an empty map without creating one; the non-const call below
    // does create it.
    const Device& constDevice = Device();
    EXPECT_EQ(0u, constDevice.getFb().size());
    EXPECT_FALSE(constDevice.hasFb());

    Device d;
    d.getFb(); // created, empty
    EXPECT_TRUE(d.hasFb());
    EXPECT_NE(std::string::npos, d.stringify().find(",\"fb\":{}}"));
    // Removes the map itself; an empty but present map would still be written as {}.
    d.clearFb();
    EXPECT_EQ(std::string::npos, d.stringify().find("\"fb\""));

    // Reading without "fb" removes the map; with one it replaces the entries
    // of the map held, so a reference taken before stays valid.
    d.getFb()["old"] = new DeviceFb();
    const Device::FbMap* held = &d.getFb();
    JsonParsingStack s;
    ASSERT_TRUE(d.fromJson(parse("{\"fb\":{\"n\":{}}}"), s));
    // The address is checked before held is used, because a rebuilt map would leave held dangling.
    ASSERT_EQ(held, &d.getFb());
    ASSERT_EQ(1u, held->size());
    EXPECT_NE(held->end(), held->find("n"));
    // Null counts as no map, so held must not be used after this read.
    ASSERT_TRUE(d.fromJson(parse("{\"fb\":null}"), s));
    EXPECT_FALSE(d.hasFb());

    // assign follows the other's map: copied when present, deleted when absent.
    Device source;
    source.getFb()["a"] = new DeviceFb();
    d.assign(source);
    ASSERT_TRUE(d.hasFb());
    EXPECT_TRUE(d.equals(source));
    EXPECT_NE(source.getFb().find("a")->second, d.getFb().find("a")->second);
    d.assign(Device());
    EXPECT_FALSE(d.hasFb());

    // An empty map differs from none; a plain document copies the meta part only.
    Device e;
    e.addFb();
    EXPECT_FALSE(e.equals(Device()));
    Object plain;
    plain.getMeta()->setId(5);
    e.assign(plain);
    EXPECT_EQ(5, e.getMeta()->getId());
    EXPECT_TRUE(e.hasFb());
    EXPECT_FALSE(e.equals(plain));
}

TEST(DeviceTest, FunctionBlockFaultKeepsItsPath)
{
    Device d;
    JsonParsingStack s;
    // 70000 exceeds the limit 65535 at the innermost member, and the reported path keeps all six
    // names from fb down to length, with the map keys among them.
    EXPECT_FALSE(d.fromJson(parse("{\"fb\":{\"lamp\":{\"dp\":{\"nvo\":{\"cfg\":{\"length\":70000}}}}}}"), s));
    EXPECT_EQ("/fb/lamp/dp/nvo/cfg/length : out of range (0..65535)", s.toString());
}

} // namespace
