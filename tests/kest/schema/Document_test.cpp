#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Network.h"
#include "kest/schema/Niface.h"
#include "kest/schema/Object.h"
#include "kest/schema/Service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

} // namespace
