#pragma once

// What the tests of networks, channels, devices, function blocks and data points
// share: a bus interface that records what reaches it, and a fixture whose driver has
// its own document, one channel and that bus, driven on the test's thread.

#include "kest/driver/DriverTestSupport.h"
#include "kest/driver/RecordingBusInterface.h"

#include "kest/base/Buffer.h"
#include "kest/driver/BusCommunicationStrategy.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"

#include <string>
#include <vector>

namespace kest {
namespace testing {

// Records every read and write as "read <rid>" / "write <rid> <value>" and answers at
// once, like the base interface. Raw conversions, when switched on, are TestByteType's.
class RecordingBus : public driver::BusInterface {
public:
    static inline const std::string byteType = TestByteType::name;

    bool writeDp(driver::Dp& dp, const json::Value& value) override
    {
        calls.push_back("write " + std::to_string(dp.getRID()) + " " + value.stringify(0));
        return BusInterface::writeDp(dp, value);
    }
    bool readDp(driver::Dp& dp) override
    {
        calls.push_back("read " + std::to_string(dp.getRID()));
        return BusInterface::readDp(dp);
    }
    bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType, const driver::Dp&) override
    {
        ++conversions;
        return convert && TestByteType::rawToJson(out, raw, valueType);
    }
    bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                   const driver::Dp&) override
    {
        ++conversions;
        return convert && TestByteType::jsonToRaw(out, value, valueType);
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::vector<std::string> calls;
    bool convert = false;
    int conversions = 0;
};

inline const std::string kFbType = "/~/type/fb/test";

// One function block "f" with a number data point "a" (value 1) and a property "p".
inline const std::string kOneFb =
    R"({"f":{"meta":{"type":"/~/type/fb/test","label":"F"},"dp":{)"
    R"("a":{"cfg":{"type":"/~/type/dpCfg","valueType":"number","label":"A"},"dat":{"value":1}},)"
    R"("p":{"cfg":{"type":"/~/type/cpCfg","valueType":"number"},"dat":{"value":7}}}}})";

// A driver whose factories a test may replace.
class FieldDriver : public TestDriver {
public:
    driver::Fb* createFb(driver::Device& device, const std::string& name,
                         const schema::fragment::DeviceFb* fragment) override
    {
        return makeFb ? makeFb(device, name) : Driver::createFb(device, name, fragment);
    }
    driver::Dp* createDp(driver::Fb& fb, const std::string& name, const schema::fragment::DeviceDp* fragment) override
    {
        return makeDp ? makeDp(fb, name) : Driver::createDp(fb, name, fragment);
    }

    driver::Channel* createChannel(const schema::Channel* document) override
    {
        return makeChannel ? makeChannel() : Driver::createChannel(document);
    }

    std::function<driver::Fb*(driver::Device&, const std::string&)> makeFb;
    std::function<driver::Channel*()> makeChannel;
    std::function<driver::Dp*(driver::Fb&, const std::string&)> makeDp;
};

class FieldFixture : public DriverFixture {
protected:
    // The driver the fixture runs; a test may give one of its own class.
    virtual FieldDriver* makeDriver() { return new FieldDriver(); }

    void SetUp() override
    {
        FieldDriver* own = makeDriver();
        fieldDriver = own;
        driver.reset(own);
        driver->setMessageRouter(&router);
        host("PUT", "/~/1", docText(kDriverType, 1));
        host("PUT", "/~/20", docText(kChannelType, 20));
        bus = new RecordingBus();
        bus->setDriver(driver.get());
        driver->setBusInterface(bus);
        auto* strategy = new driver::BusCommunicationStrategy();
        strategy->setDriver(driver.get());
        strategy->setBusInterface(bus);
        driver->setBusCommunicationStrategy(strategy);
        router.clear();
    }

    void corvex()
    {
        setMode(driver::Driver::DIM_Corvex);
        driver->setDriverInited();
        router.clear();
    }

    // A device the host put at /~/<id> on channel 20, with the given "fb" map; what the
    // driver sent about it is dropped.
    driver::Device* putDevice(int id, const std::string& fb = kOneFb, const std::string& moreMeta = std::string())
    {
        std::string meta = R"("link":{"channel":"/~/20"})";
        if (!moreMeta.empty()) meta += "," + moreMeta;
        host("PUT", "/~/" + std::to_string(id), docText(kDeviceType, id, meta, "\"fb\":" + fb));
        router.clear();
        bus->take();
        return driver->getDevice(id);
    }

    driver::Dp* dp(int device, const std::string& fb, const std::string& name)
    {
        return driver->getDp(base::Uri("/~/" + std::to_string(device) + "/fb/" + fb + "/dp/" + name));
    }

    // The value in the device's origin, as JSON text ("" when absent).
    std::string originValue(int device, const std::string& fb, const std::string& name)
    {
        const schema::Device* origin = driver->getDevice(device)->getCfgOrigin();
        if (!origin || !origin->hasFb()) return "";
        auto f = origin->getFb().find(fb);
        if (f == origin->getFb().end() || !f->second) return "";
        auto d = f->second->getDp().find(name);
        if (d == f->second->getDp().end() || !d->second || !d->second->getDat().getValue()) return "";
        return d->second->getDat().getValue()->stringify(0);
    }

    RecordingBus* bus = nullptr;
    FieldDriver* fieldDriver = nullptr;
};

} // namespace testing
} // namespace kest
