#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Network.h"
#include "kest/schema/Niface.h"
#include "kest/schema/Object.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/portControl/Serial.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

using kest::schema::Object;

namespace {

struct Kind {
    const char* name;
    std::function<Object*()> make;
    // Equal only to a document of its own class, not to a plain Object that
    // holds an equal meta.
    bool checksClass;
};

const Kind kinds[] = {
    {"Channel", [] { return new kest::schema::Channel(); }, true},
    {"Network", [] { return new kest::schema::Network(); }, true},
    {"Service", [] { return new kest::schema::Service(); }, true},
    {"Driver", [] { return new kest::schema::Driver(); }, true},
    {"Device", [] { return new kest::schema::Device(); }, true},
    {"Niface", [] { return new kest::schema::Niface(); }, true},
    {"Host", [] { return new kest::schema::Host(); }, false},
    {"Iface", [] { return new kest::schema::Iface(); }, false},
};

// The copy, compare and meta plumbing every document shares, seen through the
// Object interface the factories and REST code use.
TEST(DocumentTest, CopyCompareAndMetaKeepTheClass)
{
    for (const Kind& k : kinds) {
        std::unique_ptr<Object> doc(k.make());
        doc->getMeta()->setId(7);

        std::unique_ptr<Object> copy(doc->clone());
        const Object& c = *copy;
        const Object& d = *doc;
        EXPECT_EQ(typeid(d), typeid(c)) << k.name;
        EXPECT_EQ(typeid(*d.getMeta()), typeid(*c.getMeta())) << k.name;
        EXPECT_NE(d.getMeta(), c.getMeta()) << k.name; // a deep copy
        EXPECT_TRUE(copy->equals(*doc)) << k.name;

        Object plain(doc->getMeta()->clone());
        ASSERT_TRUE(plain.getMeta()->equals(*doc->getMeta())) << k.name;
        EXPECT_EQ(!k.checksClass, doc->equals(plain)) << k.name;

        // From a plain Object only the Object part is taken; the meta keeps its class.
        std::unique_ptr<Object> target(k.make());
        target->assign(plain);
        EXPECT_EQ(7, target->getMeta()->getId()) << k.name;
        const Object& t = *target;
        EXPECT_EQ(typeid(*d.getMeta()), typeid(*t.getMeta())) << k.name;
        EXPECT_TRUE(target->equals(*doc)) << k.name;
    }
}

// A value outside its enumeration converts to the one empty text the whole
// schema shares, so callers may compare by address.
TEST(DocumentTest, ValuesOutsideAnEnumerationShareOneEmptyText)
{
    using kest::schema::Channel;
    using kest::schema::Device;
    using kest::schema::Driver;
    using kest::schema::Host;
    using kest::schema::Iface;
    using kest::schema::Network;
    using kest::schema::Niface;
    using kest::schema::fragment::Cmd;
    using kest::schema::fragment::portControl::Serial;
    struct Case {
        const char* what;
        const std::string& text;
    } cases[] = {
        {"Cmd state", Cmd::toString(static_cast<Cmd::E_ProcessingState>(5))},
        {"Host type", Host::Meta::toString(static_cast<Host::Meta::HostType>(2))},
        {"Iface class", Iface::Meta::toString(static_cast<Iface::Meta::E_Class>(2))},
        {"Niface method", Niface::Meta::Inet::toString(static_cast<Niface::Meta::Inet::E_Method>(2))},
        {"Channel mode", Channel::Meta::toString(static_cast<Channel::Meta::E_Mode>(0))},
        {"Device endian", Device::Meta::toString(static_cast<Device::Meta::E_Endian>(0))},
        {"Device speed", Device::Meta::toString(static_cast<Device::Meta::E_InterfaceSpeed>(57600))},
        {"Network service",
         Network::Meta::toString(static_cast<Network::Meta::E_NetworkManagementService>(0))},
        {"Network mode", Network::Meta::toString(static_cast<Network::Meta::E_NetworkManagementMode>(4))},
        {"Driver mode", Driver::toString(static_cast<Driver::E_Mode>(0))},
        {"Driver hardware", Driver::toString(static_cast<Driver::E_HardwareType>(15))},
        {"Serial mode", Serial::toString(static_cast<Serial::E_Mode>(2))},
        {"Serial parity", Serial::toString(static_cast<Serial::E_Parity>(3))},
        {"Serial flow", Serial::toString(static_cast<Serial::E_Flow>(-1))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("", c.text) << c.what;
        EXPECT_EQ(&kest::schema::SchemaKeys::emptyText(), &c.text) << c.what;
    }
    // The interface hardware type names its own result instead.
    EXPECT_EQ("Pending", Iface::Meta::toString(static_cast<Iface::Meta::E_HardwareType>(16)));
}

} // namespace
