// The in/out providers the driver hands out for each run mode.

#include "kest/connector/In.h"
#include "kest/connector/MqttIn.h"
#include "kest/connector/MqttOut.h"
#include "kest/connector/Out.h"
#include "kest/corvex/CorvexIn.h"
#include "kest/corvex/CorvexOut.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/driver/InOutProvider.h"
#include "kest/solo/Master.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

using namespace kest;
using namespace kest::testing;

namespace {

// Checks which in and out tasks a provider hands out for each pair of flags given to
// createInOutProvider, and that a provider can be destroyed after its tasks were started. The
// first test compares dynamic types against a table; the second starts both tasks and then drops
// the provider. The tasks stay raw pointers that the tests never delete, because the provider does
// that.
struct Case {
    bool standalone;
    bool mqtt;
    // typeid results live until the program ends and cannot be copied, so the table holds
    // references to them.
    const std::type_info& in;
    const std::type_info& out;
};

TEST(InOutProvider, EachRunModeGetsItsTasksOnceAndTheSameOnEveryCall)
{
    const Case cases[] = {
        {false, false, typeid(connector::In), typeid(connector::Out)},
        {false, true, typeid(connector::MqttIn), typeid(connector::MqttOut)},
        {true, true, typeid(corvex::CorvexIn), typeid(corvex::CorvexOut)},
        {true, false, typeid(solo::Master), typeid(solo::Master)},
    };
    TestDriver driver;
    for (const Case& c : cases) {
        std::unique_ptr<driver::InOutProvider> provider(driver.createInOutProvider(c.standalone, c.mqtt));
        ASSERT_NE(provider, nullptr);
        provider->setCfgFile("none.json");
        base::Task* in = provider->createIn();
        base::Task* out = provider->createOut();
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(typeid(*in) == c.in) << c.standalone << c.mqtt << " " << typeid(*in).name();
        EXPECT_TRUE(typeid(*out) == c.out) << c.standalone << c.mqtt << " " << typeid(*out).name();
        EXPECT_EQ(provider->createIn(), in);
        EXPECT_EQ(provider->createOut(), out);
        // Standalone without mqtt is the one row where a single object serves both directions; in
        // the other three rows the two tasks must be distinct objects.
        EXPECT_EQ(in == out, c.standalone && !c.mqtt);
    }
}

TEST(InOutProvider, StopsAndDeletesTheTasksItMade)
{
    TestDriver driver;
    CapturingRouter router;
    for (bool mqtt : {false, true}) {
        std::unique_ptr<driver::InOutProvider> provider(driver.createInOutProvider(false, mqtt));
        base::Task* in = provider->createIn();
        in->setMessageRouter(&router);
        in->start("in");
        provider->createOut()->start("out");
        // A socket in task without socket asks for the end at once; the provider still stops it.
        if (!mqtt) {
            ASSERT_TRUE(router.waitFor(1));
        }
        // The provider goes while router is still in scope, since the in task was given its
        // address.
        provider.reset();
    }
}

} // namespace
