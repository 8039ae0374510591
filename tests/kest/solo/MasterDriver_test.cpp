// The stand-alone run: the host replays its configuration into a live driver, each on
// its own thread and wired through the queues as the runner wires them, and keeps its
// store up to date from what the driver sends.

#include "kest/Eventually.h"
#include "kest/TempDir.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/json/Value.h"
#include "kest/solo/Database.h"
#include "kest/solo/Master.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// Pushes into a task's queue and notes each REST message on the way.
class QueueRouter : public base::MessageRouter {
public:
    explicit QueueRouter(base::Task& target) : _target(target) {}
    // Noted only once queued, so that a test that saw the line also finds the message in
    // the target's queue; the line is made first, as the target may take and free it.
    bool send(base::Message* message) override
    {
        std::string line = CapturingRouter::line(message);
        const bool pushed = _target.getMessageQueue()->push(message);
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(std::move(line));
        return pushed;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    bool waitForPrefix(const std::string& prefix)
    {
        return eventually([&] {
            for (const std::string& line : lines())
                if (line.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

private:
    base::Task& _target;
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

// A plug-in that finds a device once it is initialised.
class PluginDriver : public TestDriver {
public:
    void onDriverInitialized() override
    {
        auto* device = new driver::Device();
        device->setCfg(document<schema::Device>(R"({"meta":{"id":-1,"type":")" + kDeviceType +
                                                R"(","uniqueId":"found","link":{"channel":"/~/0"}}})"),
                       false);
        addDevice(device);
    }
};

std::string put(const std::string& url, const std::string& body)
{
    return R"({"method":"PUT","url":")" + url + R"(","body":)" + body + "}";
}

// Wires and starts both as the runner does (driver first), waits until the driver sent
// a message beginning with `until` and the host took all it was sent off its queue, and
// stops both, so that they can be looked at. A stopping task leaves what is still queued,
// but finishes the message in hand.
bool run(driver::Driver& driver, solo::Master& master, QueueRouter& toDriver, QueueRouter& toMaster,
         const std::string& until)
{
    master.setMessageRouter(&toDriver);
    driver.setMessageRouter(&toMaster);
    driver.start("solo-main");
    master.start("solo-inout");
    const bool seen =
        toMaster.waitForPrefix(until) && eventually([&] { return master.getMessageQueue()->getSize() == 0; });
    master.stop();
    driver.stop();
    return seen;
}

TEST(MasterDriver, WithoutConfigurationTheDefaultDriverIsInitialised)
{
    TestDriver driver;
    solo::Master master("");
    QueueRouter toDriver(driver);
    QueueRouter toMaster(master);
    ASSERT_TRUE(run(driver, master, toDriver, toMaster, "PUT /~/cmd/0/service/driverInited "));
    EXPECT_TRUE(driver.isDriverInitialized());
    EXPECT_EQ(driver.getUri().toString(), "/~/0");
    EXPECT_EQ(driver.getType(), "/~/type/driver");
}

TEST(MasterDriver, ReplaysTheConfigurationIntoALiveDriverAndStoresWhatItAnnounces)
{
    TempDir dir("kest_solorun");
    const std::string config =
        R"({"http":[)" + put("/~/20", docText(kDeviceType, 20, R"("link":{"channel":"/~/0"})")) + "," +
        R"({"method":"POST","url":"/~","body":)" + docText(kChannelType, 0) + "}," +
        put("/~/1", docText(kDriverType, 1)) + "," + put("/~/3", docText(kNetworkType, 3)) + "]}";
    PluginDriver driver;
    solo::Master master(dir.write("cfg.json", config));
    QueueRouter toDriver(driver);
    QueueRouter toMaster(master);
    ASSERT_TRUE(run(driver, master, toDriver, toMaster, "PUT /~/-2 "));

    // The channel got the first free id, 0; the network is not sent; "driverInited" last.
    const std::vector<std::string> sent = toDriver.lines();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].rfind("PUT /~/1 ", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1].rfind("PUT /~/0 ", 0), 0u) << sent[1];
    EXPECT_EQ(sent[2].rfind("PUT /~/20 ", 0), 0u) << sent[2];
    EXPECT_EQ(sent[3], R"(PUT /~/cmd/1/service/driverInited {"processingState":"request"})");

    EXPECT_TRUE(driver.isDriverInitialized());
    EXPECT_EQ(driver.getUri().toString(), "/~/1");
    EXPECT_NE(driver.getChannel("0"), nullptr);
    EXPECT_NE(driver.getDevice("20"), nullptr);
    const std::vector<std::string> answers = toMaster.lines();
    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](const std::string& line) {
        return line.rfind("PUT /~/cmd/1/service/driverInited ", 0) == 0 && line.find("done") != std::string::npos;
    }));

    // The document the driver announced is in the host's store.
    const solo::Database::Object* found = master.getDatabase().find(0, -2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found->value)["meta"]["uniqueId"].asString(), "found") << found->value->stringify(0);
    EXPECT_EQ(found->type, kDeviceType);
}

} // namespace
