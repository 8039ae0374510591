#pragma once

// What the LON driver's tests share: a LON driver with a capturing router standing in for
// the host, LON devices registered as the host's, and the driver's own queue drained on
// the test's thread the way its loop would.

#include "kest/driver/DriverTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/Command.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/Cmd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

inline const std::string kLonDeviceType = "/~/type/dev/LON/field";
inline const std::string kLonNiType = "/~/type/dev/LON/NI/local.json";
inline const std::string kLonRniType = "/~/type/dev/LON/RNI";
inline const std::string kLonRouterLtType = "/~/type/dev/LON/RouterLt";
inline const std::string kLonRouterLtIpType = "/~/type/dev/LON/RouterLtIp";
inline const std::string kLonRouterIp70Type = "/~/type/dev/LON/RouterIp70";
// The meta member of a router's program id (bytes 3 and 4 are 01 01).
inline const std::string kLonRouterProgId = R"("programId":"8000010101010401")";

// A dotted IPv4 address in host order (the test's own reading, not the driver's).
inline uint32_t ipv4(const char* text)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(4, std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d)) << text;
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The command's state and its "desired" argument ("request commission"); "none" without it.
inline std::string commandState(const driver::Device& device, const std::string& name)
{
    const driver::Command* found = device.getCommandTable().getCommand(name);
    if (!found || !found->getCmd()) return "none";
    const schema::fragment::Cmd* cmd = found->getCmd();
    std::string text = schema::fragment::Cmd::toString(cmd->getProcessingState());
    auto desired = cmd->getArg().find(lon_driver::DriverDevice::str_desired);
    return desired == cmd->getArg().end() ? text : text + " " + desired->second;
}

class LonDriverFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = std::make_unique<lon_driver::LonDriver>();
        driver->setMessageRouter(&router);
    }
    void TearDown() override { driver.reset(); }

    // A LON device of class D at /~/<id>, known to the host; `moreMeta` goes into its meta.
    template <class D = lon_driver::DriverDevice>
    D* addDevice(int id, const std::string& moreMeta = std::string(), const std::string& type = kLonDeviceType,
                 const std::string& moreDoc = std::string())
    {
        auto* device = new D();
        device->setDriver(driver.get());
        device->setUri(base::Uri::getIdUri(id));
        device->setCfg(document<schema::Device>(docText(type, id, moreMeta, moreDoc)), true);
        driver->getDevices()[std::to_string(id)] = device;
        return device;
    }
    // A command of the device in the given state, known to the host.
    driver::Command* addCommand(driver::Device& device, const std::string& name,
                                schema::fragment::Cmd::E_ProcessingState state = schema::fragment::Cmd::PS_Pending)
    {
        driver->addCommand(name, new schema::fragment::Cmd(), device);
        driver::Command* command = device.getCommandTable().getCommandChangeable(name);
        if (command) command->getCmdChangeable()->setProcessingState(state);
        return command;
    }

    // Handed to the driver as its loop does, then freed.
    void process(std::unique_ptr<base::Message> message) { driver->process(*message); }
    void process(base::Message* message) { process(std::unique_ptr<base::Message>(message)); }

    // What the driver posted to itself, taken out of its queue in order.
    std::vector<std::unique_ptr<base::Message>> takeQueued()
    {
        std::vector<std::unique_ptr<base::Message>> out;
        base::MessageQueue* queue = driver->getMessageQueue();
        while (queue->getSize() > 0) out.emplace_back(queue->pop());
        return out;
    }
    // ... and processed, as the loop would.
    void processQueued()
    {
        for (auto& message : takeQueued())
            if (message) driver->process(*message);
    }

    std::vector<std::string> sent() { return router.lines(); }

    CapturingRouter router;
    std::unique_ptr<lon_driver::LonDriver> driver;
};

} // namespace testing
} // namespace kest
