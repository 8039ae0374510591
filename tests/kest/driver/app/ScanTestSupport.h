#pragma once

// What the scanner and data-logger tests share: a driver whose channels record the
// scans started and stopped, a network-interface device with a scanner function block
// on channel 20, and helpers that run what the driver posted into its own queue.

#include "kest/driver/FieldTestSupport.h"
#include "fuzz/FuzzDriver.h"

#include "kest/base/MessageQueue.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/driver/app/ScannerAppImpl.h"

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// Records "start <fb rid>" / "stop <fb rid>".
class ScanChannel : public driver::Channel {
public:
    void onScanDevicesStart(driver::app::ScannerApp&) override { calls.push_back("start"); }
    void onScanDevicesStop(driver::app::ScannerApp&) override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

class ScanDriver : public FieldDriver {
public:
    driver::Channel* createChannel(const schema::Channel*) override { return new ScanChannel(); }
};

inline const std::string kNiType = "/~/type/dev/test/NI/local.json";
inline const std::string kScannerType = "/~/type/fb/test/scanner";

inline std::string scannerDp(const std::string& name, const std::string& valueType, const std::string& value)
{
    return "\"" + name + "\":{\"cfg\":{\"type\":\"/~/type/dpCfg\",\"valueType\":\"" + valueType +
           "\"},\"dat\":{\"value\":" + value + "}}";
}

// A scanner block "s" of the given type with every data point the scanner uses.
inline std::string scannerFb(const std::string& type = kScannerType, const std::string& autoMember = "false",
                             const std::string& name = "s")
{
    std::string dps = scannerDp("scan", "boolean", "false") + "," + scannerDp("executing", "boolean", "false") + "," +
                      scannerDp("ready", "boolean", "false") + "," + scannerDp("error", "boolean", "false") + "," +
                      scannerDp("progress", "object", "{}") + "," + scannerDp("count", "integer", "0") + "," +
                      scannerDp("population", "integer", "0") + "," + scannerDp("found", "object", "{}") + "," +
                      scannerDp("blacklist", "object", "{}") + "," + scannerDp("existing", "object", "{}") + "," +
                      scannerDp("autoMember", "string", "\"" + autoMember + "\"") + "," +
                      scannerDp("automode", "string", "\"conservative\"");
    return "\"" + name + "\":{\"meta\":{\"type\":\"" + type + "\"},\"dp\":{" + dps + "}}";
}

class ScanFixture : public FieldFixture {
protected:
    FieldDriver* makeDriver() override { return new ScanDriver(); }

    void SetUp() override
    {
        FieldFixture::SetUp();
        putInterface(30, "{" + scannerFb() + "}");
    }

    // A network-interface device at /~/<id> on channel 20 with the given "fb" map.
    driver::Device* putInterface(int id, const std::string& fb)
    {
        host("PUT", "/~/" + std::to_string(id),
             docText(kNiType, id, R"("link":{"channel":"/~/20"})", "\"fb\":" + fb));
        drain();
        router.clear();
        return driver->getDevice(id);
    }

    ScanChannel* channel() { return dynamic_cast<ScanChannel*>(driver->getChannel(std::string("20"))); }
    driver::NetworkInterface* networkInterface() { return dynamic_cast<driver::NetworkInterface*>(driver->getDevice(30)); }
    driver::app::ScannerApp* scanner(const std::string& name = "s")
    {
        driver::Device* device = driver->getDevice(30);
        return device ? dynamic_cast<driver::app::ScannerApp*>(device->getFbByName(name)) : nullptr;
    }
    driver::app::ScannerAppImpl& engine() { return *scanner()->getImpl(); }

    // Runs what the driver posted into its own queue (the blocks' data-point news).
    void drain() { fuzz::drain(*driver); }

    // The host writes a scanner data point; the block hears of it one step later.
    void write(const std::string& dp, const std::string& value)
    {
        host("PUT", "/~/30/fb/s/dp/" + dp + "/dat/value", value);
        drain();
    }

    // The scanner's data point as JSON text ("" when it has no value).
    std::string value(const std::string& dp)
    {
        const json::Value* v = scanner()->getDpValueObj(dp);
        return v ? v->stringify(0) : "";
    }

    // A detected device document: meta with type (may be empty), more meta members.
    static schema::Device* detected(const std::string& moreMeta = std::string(), const std::string& type = std::string())
    {
        std::string text = "{\"meta\":{\"type\":\"" + type + "\"";
        if (!moreMeta.empty()) text += "," + moreMeta;
        return document<schema::Device>(text + "}}");
    }

    void detect(const std::string& identifier, schema::Device* device, const std::string& type = std::string())
    {
        channel()->deviceDetected(identifier, device, type);
        drain();
    }

    // The requests the driver sent whose line begins with the text.
    std::vector<std::string> sentStartingWith(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : router.lines())
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        return out;
    }
};

} // namespace testing
} // namespace kest
