#pragma once

// A driver whose bus is a RecordingBusInterface behind the default strategy, run on the
// test's own thread: init() there makes the test thread the driver's, and the test pumps
// the driver's queue itself, so bus results (from the bus's thread) and timer events
// arrive as they do in the running driver but are handled where the test can look.
// The strategy in front of the bus records which priority every call asked for.

#include "kest/driver/DriverTestSupport.h"
#include "kest/driver/FieldTestSupport.h"
#include "kest/driver/RecordingBusInterface.h"

#include "kest/base/MessageQueue.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/util/DateTimeUtils.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kest {
namespace testing {

// Logs "hi read <rid>", "lo write <rid>", ... before queueing as the default does.
class PriorityLog : public driver::BusCommunicationStrategy_HiLoPrio {
public:
    void readFromBus(driver::Dp& dp, bool lowPrio) override
    {
        entries.push_back(std::string(lowPrio ? "lo" : "hi") + " read " + std::to_string(dp.getRID()));
        BusCommunicationStrategy_HiLoPrio::readFromBus(dp, lowPrio);
    }
    void writeToBus(driver::Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value) override
    {
        entries.push_back(std::string(lowPrio ? "lo" : "hi") + " write " + std::to_string(dp.getRID()));
        BusCommunicationStrategy_HiLoPrio::writeToBus(dp, lowPrio, timeLimit, value);
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(entries);
        return out;
    }
    std::vector<std::string> entries;
};

class BusDriver : public FieldDriver {
public:
    driver::BusInterface* createBusInterface() override { return recording = new RecordingBusInterface(); }
    driver::BusCommunicationStrategy* createBusCommunicationStrategy() override { return priorities = new PriorityLog(); }

    RecordingBusInterface* recording = nullptr;
    PriorityLog* priorities = nullptr;

private:
    std::vector<std::string> _lines;
};

class BusFixture : public DriverFixture {
protected:
    void SetUp() override
    {
        busDriver = new BusDriver();
        driver.reset(busDriver);
        driver->setMessageRouter(&router);
        driver->init();
        bus = busDriver->recording;
        priorities = busDriver->priorities;
        host("PUT", "/~/1", docText(kDriverType, 1));
        putChannel(std::string());
    }

    // The channel /~/20 with more meta ("offlineDelay", "maxAge", ...).
    void putChannel(const std::string& moreMeta)
    {
        host("PUT", "/~/20", docText(kChannelType, 20, moreMeta));
        router.clear();
    }

    // A device at /~/<id> on channel 20 with the given "fb" map; what it sent is dropped.
    driver::Device* putDevice(int id, const std::string& fb = kOneFb, const std::string& moreMeta = std::string())
    {
        std::string meta = R"("link":{"channel":"/~/20"})";
        if (!moreMeta.empty()) meta += "," + moreMeta;
        host("PUT", "/~/" + std::to_string(id), docText(kDeviceType, id, meta, "\"fb\":" + fb));
        drain();
        router.clear();
        settle();
        bus->take();
        priorities->take();
        router.clear();
        return driver->getDevice(id);
    }
    // One block "f" with the data point "d" of the given configuration and "dat".
    driver::Dp* putDp(int device, const std::string& cfg, const std::string& dat = R"({"value":1})",
                      const std::string& moreMeta = std::string())
    {
        putDevice(device, R"({"f":{"dp":{"d":{"cfg":)" + cfg + R"(,"dat":)" + dat + "}}}}", moreMeta);
        return dp(device, "f", "d");
    }
    driver::Dp* dp(int device, const std::string& fb, const std::string& name)
    {
        return driver->getDp(base::Uri("/~/" + std::to_string(device) + "/fb/" + fb + "/dp/" + name));
    }

    // Handles whatever is queued now, as the driver's loop does.
    void drain() { drainDriver(*driver); }
    // Runs the loop until `done` holds; false when it did not within the time-out.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return pumpDriverUntil(*driver, done, timeoutMs);
    }
    // Runs the loop for a while (for what must not happen).
    void pumpFor(int ms)
    {
        const int64_t until = util::DateTimeUtils::nowMs() + ms;
        pumpUntil([&] { return util::DateTimeUtils::nowMs() >= until; }, ms + 5000);
    }
    // Until the bus has reported every result it owes and the driver has handled them.
    bool settle()
    {
        return pumpUntil([&] { return bus->idle() && driver->getMessageQueue()->getSize() == 0; });
    }

    // What the driver sent to the host so far (kept; the router is emptied).
    const std::vector<std::string>& lines()
    {
        for (std::string& line : router.lines()) _lines.push_back(std::move(line));
        return _lines;
    }
    size_t count(const std::string& prefix)
    {
        const auto& all = lines();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    void forget()
    {
        lines();
        _lines.clear();
    }
    std::string datOf(const driver::Dp* d) { return d->getCfg()->getDat().getValue() ? d->getCurrentValue().stringify(0) : ""; }
    bool hasStatus(const driver::Dp* d, const std::string& status)
    {
        const auto& flags = d->getCfg()->getDat().getStatus();
        auto it = flags.find(status);
        return it != flags.end() && it->second;
    }
    // The accepted bus calls of the data point so far.
    std::vector<RecordingBusInterface::Call> callsOf(const driver::Dp* d, bool write)
    {
        std::vector<RecordingBusInterface::Call> out;
        for (const auto& call : bus->calls())
            if (call.rid == d->getRID() && call.write == write && call.accepted) out.push_back(call);
        return out;
    }
    std::string datUrl(int device = 5) { return "/~/" + std::to_string(device) + "/fb/f/dp/d/dat"; }
    void write(const std::string& value, int device = 5) { host("PUT", datUrl(device) + "/value", value); }
    void read(const std::string& extra = std::string(), int device = 5) { host("GET", datUrl(device), "", extra); }
    // The first strategy entry of the data point ("hi read", "lo write", ...); "" when none.
    std::string firstEntry(const driver::Dp* d)
    {
        const std::string suffix = " " + rid(d);
        for (const std::string& entry : priorities->entries)
            if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
                return entry.substr(0, entry.size() - suffix.size());
        return "";
    }
    void removeDevice(int device)
    {
        host("DELETE", "/~/" + std::to_string(device));
        settle();
    }

    static std::string rid(const driver::Dp* d) { return std::to_string(d->getRID()); }

    // The id of the device a test made last (tests count it up).
    int last = 4;
    BusDriver* busDriver = nullptr;
    RecordingBusInterface* bus = nullptr;
    PriorityLog* priorities = nullptr;

private:
    std::vector<std::string> _lines;
};

} // namespace testing
} // namespace kest
