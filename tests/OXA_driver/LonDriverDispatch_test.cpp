// What the LON driver does with the messages that come back to it: device results, file
// regions, explicit messages and reports; and that every message then reaches the framework.

#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DevDeleteMessage.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DeviceApplicationDownloadStatusMessage.h"
#include "OXA_driver/DeviceApplicationStateResultMessage.h"
#include "OXA_driver/DeviceCommissionResultMessage.h"
#include "OXA_driver/DeviceQueryResultMessage.h"
#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/FTPreceivedMessage.h"
#include "OXA_driver/LonNI.h"
#include "OXA_driver/RouterCommissionResultMessage.h"
#include "OXA_driver/SysLogMessage.h"
#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "kest/driver/Command.h"
#include "kest/base/Buffer.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverDevice;
using lon_driver::NeuronId;
using schema::fragment::Cmd;

namespace {

// Both ids are spelled as the driver prints them. The expected report texts below repeat these
// digits literally, so a changed id must be changed there too.
const std::string kA = "01 02 03 04 05 06";
const std::string kB = "0A 0B 0C 0D 0E 0F";

// Yields a bare meta member without braces, so that callers can append further members after a
// comma, as the router tests do with their "link".
std::string uniqueId(const std::string& id) { return "\"uniqueId\":\"" + id + "\""; }

// Messages go through process(), which runs the driver's handler on the test's own thread.
// Commands, statuses and the driver's queue can therefore be read as soon as it returns, without
// waiting.
class LonDispatch : public LonDriverFixture {
protected:
    // The command's processing state and result as the host would read them.
    static std::string state(const driver::Command* command)
    {
        // The text is the number of the processing state, then a space and the result's JSON if
        // there is one: "4 {\"error\":\"timeout\"}" for a failure with a text, a bare "3" for a
        // command that ended without a result. "1" is the pending state that addCommand() gives by
        // default.
        if (!command || !command->getCmd()) return "none";
        std::string text = std::to_string(command->getCmd()->getProcessingState());
        if (const json::Value* result = command->getCmd()->getResult()) text += " " + result->stringify(0);
        return text;
    }
    static void giveResult(driver::Command* command, const char* result)
    {
        // Tests plant an old result before the message arrives. Only so can they tell a result
        // that was replaced, one that was cleared and one that was left alone.
        command->getCmdChangeable()->setResult(parse(result));
    }
    // The system-log reports the driver posted to itself: "level source: text".
    std::vector<std::string> reports()
    {
        // This empties the driver's queue: messages of other kinds are taken out as well and freed
        // unprocessed. A second call would find nothing, so each round calls it once, after the
        // message was processed.
        std::vector<std::string> out;
        for (auto& message : takeQueued())
            if (auto* report = dynamic_cast<lon_driver::SysLogMessage*>(message.get()))
                out.push_back(std::to_string(report->level) + " " + report->source + ": " + report->text);
        return out;
    }
    static bool status(const DriverDevice& device, const std::string& name)
    {
        const schema::Object::Meta* meta = device.getMeta();
        // A status that is missing from the map counts the same as one that is present and false.
        // The device needs its configuration first, which addDevice() sets, because the meta is
        // used without a null check.
        auto it = meta->getStatus().find(name);
        return it != meta->getStatus().end() && it->second;
    }
};

// The caller owns the returned message and hands it to process(), whose pointer overload frees it
// after handling. The status is the node state, for example 4 for configured; the tests pass -1
// where no node state is to show up.
lon_driver::DeviceCommissionResultMessage* commissionResult(bool commission, bool success, const std::string& id,
                                                            int32_t status, const std::string& error)
{
    auto* m = new lon_driver::DeviceCommissionResultMessage();
    m->commission = commission;
    m->success = success;
    m->neuronId = NeuronId(id);
    m->status = status;
    m->error = error;
    return m;
}

TEST_F(LonDispatch, CommissionResults)
{
    // The state column is compared with the text of state(), and status 4 is the only one here
    // that must set "configured".
    const struct {
        const char* name;
        bool commission;
        bool success;
        int32_t status;
        const char* error;
        const char* state;
        bool online;
        const char* report; // empty: none
    } cases[] = {
        {"decommission timed out", false, false, -1, "timeout", "4 {\"error\":\"timeout\"}", false,
         "2 Commissioning: Device with NeuronId: 01 02 03 04 05 06 has the following error while decommissioning: "
         "timeout"},
        {"commission failed", true, false, -1, "busy", "4 {\"error\":\"busy\"}", false,
         "2 Commissioning: Device with NeuronId: 01 02 03 04 05 06 has the following error while commissioning: busy"},
        {"failed without a text keeps the result", true, false, -1, "", "4 {\"old\":1}", false, ""},
        {"done clears the result", true, true, 4, "", "3", true, ""},
    };
    for (const auto& c : cases) {
        DriverDevice* device = addDevice(5, uniqueId(kA));
        driver::Command* command = addCommand(*device, DriverDevice::cmdCommission);
        // The old result separates the outcomes: an error text replaces it, a failure without a
        // text keeps it ("4 {\"old\":1}"), and success removes it ("3").
        giveResult(command, "{\"old\":1}");
        process(commissionResult(c.commission, c.success, kA, c.status, c.error));
        EXPECT_EQ(c.state, state(command)) << c.name;
        // A device made by addDevice() starts online, so the false in the failing rows is the work
        // of the result message, with or without an error text.
        EXPECT_EQ(c.online, device->getOnline()) << c.name;
        EXPECT_EQ(c.status == 4, status(*device, DriverDevice::statusConfigured)) << c.name;
        const std::vector<std::string> posted = reports();
        // An empty report text starts with the terminating zero, so the row then expects an empty
        // list. Comparing whole lists also catches a second, unexpected report.
        EXPECT_EQ(c.report[0] ? std::vector<std::string>{c.report} : std::vector<std::string>{}, posted) << c.name;
        // Each round registers its device under id 5 again. Without this deletion the next
        // addDevice() would overwrite the map entry and the old device would be lost; clearing the
        // router drops what this round sent.
        driver->deleteDevice(device);
        router.clear();
    }
}

TEST_F(LonDispatch, ResultsForNoDeviceChangeNothing)
{
    // A device without a Neuron ID is not the device of the all-zero id.
    DriverDevice* nameless = addDevice(5);
    DriverDevice* other = addDevice(6, uniqueId(kA));
    driver::Command* namelessCommand = addCommand(*nameless, DriverDevice::cmdCommission);
    driver::Command* otherCommand = addCommand(*other, DriverDevice::cmdCommission);
    DriverDevice* withoutCommand = addDevice(7, uniqueId(kB));
    // The three ids fail for different reasons: the first is all zero, the second belongs to no
    // device, and kB belongs to a device that has no command waiting.
    for (const std::string& id : {std::string("00 00 00 00 00 00"), std::string("01 01 01 01 01 01"), kB}) {
        process(commissionResult(true, false, id, -1, "timeout"));
        // The failed download and the failed application state follow the commission result, so
        // that each of the three handlers has to cope with a missing device or a missing command.
        auto* download = new lon_driver::DeviceApplicationDownloadStatusMessage(NeuronId(id), 10, 10, true, "x");
        process(download);
        auto* stateResult = new lon_driver::DeviceApplicationStateResultMessage();
        stateResult->neuronId = NeuronId(id);
        stateResult->error = "e";
        process(stateResult);
        EXPECT_TRUE(reports().empty()) << id;
    }
    // Still "1" and without a result: both commands are as pending as addCommand() left them,
    // although three failures were processed for each id.
    EXPECT_EQ("1", state(namelessCommand));
    EXPECT_EQ("1", state(otherCommand));
    EXPECT_TRUE(nameless->getOnline());
    // The failed commission did name this device, but with no command waiting for it the failure
    // must not take the device offline either.
    EXPECT_TRUE(withoutCommand->getOnline());
    // The lookup has to refuse the empty id outright; otherwise the device registered without a
    // uniqueId could match it.
    EXPECT_EQ(nullptr, driver->findDeviceByNeuronId(NeuronId()));
    EXPECT_EQ(other, driver->findDeviceByNeuronId(NeuronId(kA)));
}

TEST_F(LonDispatch, RouterCommissionTreatsBothSides)
{
    const struct {
        const char* name;
        bool success;
        const char* error;
        const char* state;
    } cases[] = {
        {"done", true, "", "3"},
        {"failed with a text", false, "no answer", "4 {\"error\":\"no answer\"}"},
        {"failed without a text", false, "", "4"},
    };
    for (const auto& c : cases) {
        // The two sides point at each other through "link.router". The message carries only the
        // Neuron ID of the near side, so the driver has to follow this link to reach the far
        // side's command and status.
        DriverDevice* nearSide = addDevice(5, uniqueId(kA) + ",\"link\":{\"router\":\"/~/6\"}");
        DriverDevice* farSide = addDevice(6, uniqueId(kB) + ",\"link\":{\"router\":\"/~/5\"}");
        driver::Command* nearCommand = addCommand(*nearSide, DriverDevice::cmdCommission);
        driver::Command* farCommand = addCommand(*farSide, DriverDevice::cmdCommission);
        giveResult(nearCommand, "{\"old\":1}");
        giveResult(farCommand, "{\"old\":2}");
        auto* m = new lon_driver::RouterCommissionResultMessage();
        m->success = c.success;
        m->neuronId = NeuronId(kA);
        // The sides get different node states on success, 4 and 12, so that a mix-up shows: the
        // near side must become configured and the far side softOffline, and the far side must not
        // become configured.
        m->nearStatus = c.success ? 4 : -1;
        m->farStatus = c.success ? 12 : -1;
        m->error = c.error;
        // The capture has to exist before the message is processed, and at level DEBUG, for the
        // router type check counted below to be in it.
        LogCapture log(base::Logger::DEBUG);
        process(m);
        const std::string text = log.text();
        // Unlike a plain commission, a router commission that fails without a text also drops the
        // old result: the expected state is "4", not "4 {\"old\":1}".
        EXPECT_EQ(c.state, state(nearCommand)) << c.name;
        EXPECT_EQ(c.state, state(farCommand)) << c.name;
        EXPECT_EQ(c.success, status(*nearSide, DriverDevice::statusConfigured)) << c.name;
        EXPECT_EQ(c.success, status(*farSide, DriverDevice::statusSoftOffline)) << c.name;
        EXPECT_FALSE(status(*farSide, DriverDevice::statusConfigured)) << c.name;
        // The external router type is checked once for each side, and this holds for the failed
        // rows as well as for the successful one.
        EXPECT_EQ(2u, LogCapture::count(text, "DriverDevice::checkExternalRouterType for Device")) << c.name;
        // Neither a report nor an offline device here.
        EXPECT_TRUE(reports().empty()) << c.name;
        EXPECT_TRUE(nearSide->getOnline() && farSide->getOnline()) << c.name;
        driver->deleteDevice(nearSide);
        driver->deleteDevice(farSide);
    }
}

TEST_F(LonDispatch, ApplicationDownloadStatus)
{
    // Only a message marked as done may end the command. A text in a message that is still running
    // is logged but neither stored as the result nor reported.
    const struct {
        const char* name;
        bool done;
        const char* status;
        const char* download;
        const char* queryStatus;
        const char* report;
    } cases[] = {
        {"still running", false, "", "1 {\"old\":1}", "none", ""},
        {"running with a text", false, "x", "1 {\"old\":1}", "none", ""},
        {"failed", true, "x", "4 {\"error\":\"x\"}", "none",
         "2 ApplicationDownload: Device with NeuronId: 01 02 03 04 05 06 has the following error: x"},
        {"done: the state is read again", true, "", "3", "0", ""},
    };
    for (const auto& c : cases) {
        DriverDevice* device = addDevice(5, uniqueId(kA));
        driver::Command* download = addCommand(*device, DriverDevice::cmdApplicationDownload);
        giveResult(download, "{\"old\":1}");
        LogCapture log(base::Logger::INFO);
        process(new lon_driver::DeviceApplicationDownloadStatusMessage(NeuronId(kA), 4, 2, c.done, c.status));
        // The constructor takes the total before the amount done, so 4 and 2 make 2 / 4 = 50
        // percent. The line break at the end of the expected text makes sure that nothing follows
        // the status.
        EXPECT_NE(std::string::npos,
                  log.text().find(std::string("DAD progress: 50.000000, status: ") + c.status + "\n"))
            << c.name;
        EXPECT_EQ(c.download, state(download)) << c.name;
        // The device starts without a query command. After a successful download the driver has
        // created one, in state 0 and without a result, while the other rows must leave it at
        // "none".
        EXPECT_EQ(c.queryStatus, state(device->getCommandTable().getCommand(DriverDevice::cmdQueryStatus))) << c.name;
        EXPECT_EQ(c.report[0] ? std::vector<std::string>{c.report} : std::vector<std::string>{}, reports()) << c.name;
        driver->deleteDevice(device);
    }
    // A total of 0 must give 0 percent instead of a division by zero, even if 5 units are said to
    // be done.
    EXPECT_EQ(0.0, lon_driver::DeviceApplicationDownloadStatusMessage(NeuronId(kA), 0, 5, false, "").percent);
}

TEST_F(LonDispatch, AResultEndsOnlyACommandThatWaitsForIt)
{
    using Cmd = schema::fragment::Cmd;
    // The host cancelled the download, or a first result already ended it.
    for (const Cmd::E_ProcessingState before : {Cmd::PS_Cancel, Cmd::PS_Error, Cmd::PS_Done, Cmd::PS_Request}) {
        // Both commands get the same state, none of them pending, and no result. The failures that
        // follow must change neither, so the expected text is the bare number of the state, with
        // no error after it.
        DriverDevice* device = addDevice(5, uniqueId(kA));
        driver::Command* download = addCommand(*device, DriverDevice::cmdApplicationDownload, before);
        driver::Command* commission = addCommand(*device, DriverDevice::cmdCommission, before);
        process(new lon_driver::DeviceApplicationDownloadStatusMessage(NeuronId(kA), 4, 4, true, "Image not found"));
        process(commissionResult(true, false, kA, -1, "timeout"));
        EXPECT_EQ(std::to_string(before), state(download));
        EXPECT_EQ(std::to_string(before), state(commission));
        driver->deleteDevice(device);
    }
    // Two ends of one download: the first one counts.
    DriverDevice* device = addDevice(5, uniqueId(kA));
    // This command is pending, so the first message ends it with an error. The second one reports
    // success, but the command no longer waits, and both state and error text stay.
    driver::Command* download = addCommand(*device, DriverDevice::cmdApplicationDownload);
    process(new lon_driver::DeviceApplicationDownloadStatusMessage(NeuronId(kA), 4, 4, true, "Image not found"));
    process(new lon_driver::DeviceApplicationDownloadStatusMessage(NeuronId(kA), 4, 4, true, ""));
    EXPECT_EQ("4 {\"error\":\"Image not found\"}", state(download));
}

TEST_F(LonDispatch, ApplicationStateOfADeviceAndItsFarSide)
{
    const struct {
        const char* name;
        bool success;
        bool farSide;
        const char* error;
        // The two states are judged separately because the far side's command takes part only if
        // the message says so; otherwise it keeps "1 {\"old\":2}".
        const char* nearState;
        const char* farState;
        std::vector<std::string> reports;
    } cases[] = {
        {"done", true, false, "", "3", "1 {\"old\":2}", {}},
        {"done on both sides", true, true, "", "3", "3", {}},
        {"failed on both sides", false, true, "off", "4 {\"error\":\"off\"}", "4 {\"error\":\"off\"}",
         {"2 ApplicationState: Device with NeuronId: 01 02 03 04 05 06 has the following error: off",
          "2 ApplicationState: Device with NeuronId: 0A 0B 0C 0D 0E 0F has the following error: off"}},
        {"failed without a text", false, false, "", "4 {\"old\":1}", "1 {\"old\":2}", {}},
    };
    for (const auto& c : cases) {
        // Only the near side carries the link here. That is enough, since the message names the
        // near side and the far side is looked up from there.
        DriverDevice* nearSide = addDevice(5, uniqueId(kA) + ",\"link\":{\"router\":\"/~/6\"}");
        DriverDevice* farSide = addDevice(6, uniqueId(kB));
        driver::Command* nearCommand = addCommand(*nearSide, DriverDevice::cmdApplicationState);
        driver::Command* farCommand = addCommand(*farSide, DriverDevice::cmdApplicationState);
        giveResult(nearCommand, "{\"old\":1}");
        giveResult(farCommand, "{\"old\":2}");
        auto* m = new lon_driver::DeviceApplicationStateResultMessage();
        m->success = c.success;
        m->farSide = c.farSide;
        m->neuronId = NeuronId(kA);
        m->status = c.success ? 4 : -1;
        m->error = c.error;
        process(m);
        // As with a commission, a failure without a text sets the error state but keeps the old
        // result, here "4 {\"old\":1}".
        EXPECT_EQ(c.nearState, state(nearCommand)) << c.name;
        EXPECT_EQ(c.farState, state(farCommand)) << c.name;
        EXPECT_EQ(c.success, status(*nearSide, DriverDevice::statusConfigured)) << c.name;
        // The node state is the near side's only.
        EXPECT_FALSE(status(*farSide, DriverDevice::statusConfigured)) << c.name;
        // A failure on both sides gives one report for each side, near side first, each with that
        // side's own Neuron ID. The order counts, as the lists are compared whole.
        EXPECT_EQ(c.reports, reports()) << c.name;
        driver->deleteDevice(nearSide);
        driver->deleteDevice(farSide);
    }
}

TEST_F(LonDispatch, NodeStatesAsStatuses)
{
    const struct {
        int32_t state;
        const char* status; // the one set; null: none
    } cases[] = {
        {2, "unconfigured"}, {10, "unconfigured"}, {3, "applicationless"}, {4, "configured"},
        {6, "hardOffline"},  {14, "hardOffline"},  {12, "softOffline"},    {0, nullptr},
        {7, nullptr},
    };
    const std::string all[] = {"unconfigured", "applicationless", "configured", "hardOffline", "softOffline"};
    DriverDevice* device = addDevice(5, uniqueId(kA));
    for (const auto& c : cases) {
        // Each round starts from softOffline and offline. For states 0 and 7, which set no status,
        // all five must then be false, which shows that a new state also removes the previous one.
        device->setStatus(12, false);
        device->setOnline(false);
        device->setStatus(c.state, c.state == 4);
        // At most one of the five names may be true after each state. The null check comes before
        // the comparison because a std::string must not be compared with a null pointer.
        for (const std::string& name : all)
            EXPECT_EQ(c.status && name == c.status, status(*device, name)) << c.state << " " << name;
        // State 4 is the only one passed with true as the second argument, and the only one after
        // which the device must be online.
        EXPECT_EQ(c.state == 4, device->getOnline()) << c.state;
    }
}

TEST_F(LonDispatch, SystemLogReports)
{
    // Level 1 stays local unless the text carries a marker such as "Urgent: " or "[RNI]", levels 2
    // to 5 go to the host, and numbers outside 0 to 5 go nowhere.
    const struct {
        int32_t level;
        const char* text;
        bool toHost;
        const char* local; // what the local log shows at level DEBUG; empty: nothing of it
    } cases[] = {
        {0, "d", false, "[S]: d\n"},
        {1, "hello", false, "[S]: hello\n"},
        {1, "Urgent: x", true, ""},
        {1, "link [RNI] lost", true, ""},
        {2, "w", true, ""},
        {3, "e", true, ""},
        {4, "c", true, ""},
        {5, "f", true, ""},
        {6, "never", false, ""},
        {-1, "never", false, ""},
    };
    for (const auto& c : cases) {
        LogCapture log(base::Logger::DEBUG);
        process(new lon_driver::SysLogMessage(c.level, "S", c.text));
        const std::string text = log.text();
        // Taking the messages out of the router leaves it empty for the next row, so that a report
        // cannot be counted twice.
        std::vector<std::unique_ptr<base::Message>> out = router.take();
        std::string posted;
        // Other traffic is skipped: only a REST request to the syslog address counts, and its two
        // body members are joined to one text for the comparison.
        for (auto& message : out) {
            auto* request = dynamic_cast<rest::RestRequest*>(message.get());
            if (request && request->getUri().toString() == "/~/syslog")
                posted = request->getBody()["module"].asString() + ": " + request->getBody()["message"].asString();
        }
        EXPECT_EQ(c.toHost ? std::string("S: ") + c.text : std::string(), posted) << c.level << " " << c.text;
        if (c.local[0]) {
            EXPECT_NE(std::string::npos, text.find(c.local)) << c.level << " " << c.text;
        }
        // The local log is searched for absence only in rows that reach neither place. For a row
        // that goes to the host, this test does not look at the local log.
        if (!c.toHost && !c.local[0]) {
            EXPECT_EQ(std::string::npos, text.find(c.text)) << c.level;
        }
    }
}

TEST_F(LonDispatch, DeviceDeletionOnTheDriversThread)
{
    DriverDevice* device = addDevice(5, uniqueId(kA));
    // The id is read beforehand because the device pointer must not be used once the message has
    // deleted the device.
    const int64_t rid = device->getRID();
    // The driver's own id and 0 are ids of no device. Both messages must be ignored, and device 5
    // must still be registered afterwards.
    process(new lon_driver::DevDeleteMessage(driver->getRID()));
    process(new lon_driver::DevDeleteMessage(0));
    EXPECT_EQ(device, driver->getDevice(5));
    process(new lon_driver::DevDeleteMessage(rid));
    EXPECT_EQ(nullptr, driver->getDevice(5));
    // Twice: the second finds nothing.
    process(new lon_driver::DevDeleteMessage(rid));
}

TEST_F(LonDispatch, FileRegionsAreRecordedOnlyWhenTheyFit)
{
    // A region fits if its offset is not negative and offset plus length is at most the 8 bytes of
    // the file: 5 + 3 = 8 just fits, 6 + 3 = 9 does not. With offset 2147483647 a 32-bit signed
    // sum would overflow, so this row guards the range check itself.
    const struct {
        const char* name;
        int32_t fileIndex;
        int32_t offset;
        uint32_t length;
        const char* file;   // the file's bytes afterwards
        const char* ranges; // the read ranges afterwards
    } cases[] = {
        {"inside", 2, 2, 3, "0000ABABAB000000", "(2,3)"},
        {"up to the end", 2, 5, 3, "0000000000ABABAB", "(5,3)"},
        {"past the end", 2, 6, 3, "0000000000000000", ""},
        {"negative offset", 2, -1, 2, "0000000000000000", ""},
        {"far beyond", 2, 2147483647, 1, "0000000000000000", ""},
        {"another file", 3, 0, 2, "0000000000000000", ""},
    };
    for (const auto& c : cases) {
        DriverDevice* device = addDevice(5, uniqueId(kA));
        // The transfer context is created for file index 2 only, and its buffer sets the size that
        // the regions are measured against.
        lon_driver::FileTransferContext* context = device->findFileTransfer(2, true);
        ASSERT_NE(nullptr, context);
        context->data = base::Buffer(8);
        auto* m = new lon_driver::FTPreceivedMessage();
        m->neuronId = NeuronId(kA);
        m->fileIndex = c.fileIndex;
        m->offset = c.offset;
        // The fill byte differs from the zeros of the fresh buffer, so the hex text shows exactly
        // which bytes were written: offset 2 and length 3 give "0000ABABAB000000".
        std::vector<uint8_t> bytes(c.length, 0xAB);
        m->data = base::Buffer(bytes.data(), c.length);
        LogCapture log(base::Logger::WARN);
        process(m);
        EXPECT_EQ(c.file, util::BinaryUtils::toString(context->data, "")) << c.name;
        std::string ranges;
        for (const auto& range : context->readRanges)
            ranges += "(" + std::to_string(range.offset) + "," + std::to_string(range.length) + ")";
        EXPECT_EQ(c.ranges, ranges) << c.name;
        const bool recorded = c.ranges[0] != 0;
        // Only a recorded region starts the timer. A dropped one must not, or data that was never
        // stored would count as progress.
        EXPECT_EQ(recorded, context->timer.getRunning()) << c.name;
        if (recorded) {
            EXPECT_EQ(1000, context->timer.getMillis());
            // The cast converts the device to its listener base, so that both sides of the
            // comparison are pointers of the same type.
            EXPECT_EQ(static_cast<base::ITimerListener*>(device), context->timer.getListener());
        }
        // A region of file 3 is ignored without a warning, as no transfer of that file is open;
        // the warning is only for regions of the open file that do not fit.
        const bool dropped = !recorded && c.fileIndex == 2;
        EXPECT_EQ(dropped, log.text().find("region dropped") != std::string::npos) << c.name << log.text();
        driver->deleteDevice(device);
    }
}

TEST_F(LonDispatch, QueriedTablesReplaceTheDevicesUnlessTheManagementServiceIsOn)
{
    const struct {
        const char* name;
        bool success;
        bool managementService;
        bool replaced;
    } cases[] = {
        {"read", true, false, true},
        {"failed", false, false, false},
        {"management service on", true, true, false},
    };
    for (const auto& c : cases) {
        DriverDevice* device = addDevice(5, uniqueId(kA));
        // Set anew in each round, because the driver and its setting outlive the device of a
        // round.
        driver->SetManagementService(c.managementService);
        auto* m = new lon_driver::DeviceQueryResultMessage();
        m->success = c.success;
        m->neuronId = NeuronId(kA);
        // Counts and entries are different things: the table announces 3 variables but holds one
        // entry, at index 2. That is why a replaced table is checked for both 3 and 1 below.
        m->nvConfigTable.setCounts(3, 1);
        m->nvConfigTable.addEntry(2, lonstack::LtNetworkVariableConfiguration());
        m->addressTable.setMaxCount(15);
        m->addressTable.addEntry(0, lonstack::LtAddressConfiguration());
        process(m);
        // A fresh device has empty tables, so the zeros and the missing entry in the other rows
        // mean that the device's own tables were left as they were.
        EXPECT_EQ(c.replaced ? 3 : 0, device->nvConfigTable.getNvCount()) << c.name;
        EXPECT_EQ(c.replaced ? 1u : 0u, device->nvConfigTable.getEntries().size()) << c.name;
        EXPECT_EQ(c.replaced ? 15 : 0, device->addressTable.getMaxCount()) << c.name;
        EXPECT_EQ(c.replaced, device->addressTable.getEntry(0) != nullptr) << c.name;
        driver->deleteDevice(device);
    }
}

TEST_F(LonDispatch, ExplicitMessagesReachTheBlocksOfTheNetworkInterface)
{
    // As the host creates it: the driver makes the device and its blocks.
    const std::string dps = std::string(R"("dp":{"in":{"cfg":{"type":"/~/type/dpCfg","valueType":")") +
                            lon_driver::ExplicitMessagingFB::str_msgInType +
                            R"("}},"resp":{"cfg":{"type":"/~/type/dpCfg","valueType":")" +
                            lon_driver::ExplicitMessagingFB::str_responseType + R"("}}})";
    process(request("PUT", "/~/7",
                    docText(kLonNiType, 7, "\"interface\":\"LON1\"",
                            R"("fb":{"em":{"meta":{"type":"/~/type/fb/LON/explicitMessaging"},)" + dps + "},"
                            R"("other":{"meta":{"type":"/~/type/fb/x"}}})")));
    // The cast gives null if device 7 is missing or of another class, so the assertion checks both
    // that the request created it and that its type selected the right class.
    auto* ni = dynamic_cast<lon_driver::LonNI*>(driver->getDevice(7));
    ASSERT_NE(nullptr, ni);
    auto* block = dynamic_cast<lon_driver::ExplicitMessagingFB*>(ni->getFbByName("em"));
    ASSERT_NE(nullptr, block);
    // The null shows that a block type other than explicit messaging does not become a messaging
    // block, though it sits on the same device.
    EXPECT_EQ(nullptr, dynamic_cast<lon_driver::ExplicitMessagingFB*>(ni->getFbByName("other")));
    EXPECT_EQ(ni, driver->getNetworkInterfaceDevice());
    // The raw value a data point of the block holds now.
    auto raw = [&](const char* name) {
        // A missing data point leaves the buffer empty and fails the comparison instead of
        // crashing. The 44 characters are the first 15 bytes: 15 pairs of digits and 14 spaces.
        auto* point = dynamic_cast<lon_driver::DriverDp*>(block->getDpByName(name));
        base::Buffer bytes;
        if (point) point->convertToRaw(point->getCurrentValue(), bytes);
        return util::BinaryUtils::toString(bytes).substr(0, 44);
    };

    lonstack::LtMsgIn in;
    // The code must turn up as the eleventh byte of the raw value, after ten zero bytes.
    in.setCode(0x41);
    process(new lon_driver::ExplicitLonMessage(in));
    EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 41 00 00 00 00", raw("in"));
    lonstack::LtRespIn response;
    response.setCode(0x2F);
    // The first argument leads the raw value, high byte first, so 17 becomes "00 11", and the code
    // 2F lands in the thirteenth byte.
    process(new lon_driver::ExplicitLonResponse(17, true, &response));
    EXPECT_EQ("00 11 20 00 00 00 00 00 00 00 00 00 2F 00 00", raw("resp"));
    // A failed request comes without a response, so the null pointer must be accepted. The point
    // is still written: 18 as "00 12", the bytes of the earlier response gone and the last of the
    // 15 bytes set to 1.
    process(new lon_driver::ExplicitLonResponse(18, false, nullptr));
    EXPECT_EQ("00 12 00 00 00 00 00 00 00 00 00 00 00 00 01", raw("resp"));

    // Without a network interface nobody takes them.
    driver->deleteDevice(ni);
    process(new lon_driver::ExplicitLonMessage(lonstack::LtMsgIn()));
    process(new lon_driver::ExplicitLonResponse(19, true, nullptr));
}

TEST_F(LonDispatch, TheNetworkInterfaceIsTheFirstLonDeviceThatIsOne)
{
    // The lookup has a const and a non-const overload; both are called so that they cannot drift
    // apart.
    const lon_driver::LonDriver& constDriver = *driver;
    EXPECT_EQ(nullptr, driver->getNetworkInterfaceDevice());
    EXPECT_EQ(nullptr, constDriver.getNetworkInterfaceDevice());
    // A field device with an interface is no network interface, nor is an NI document
    // without an interface.
    addDevice(3, "\"interface\":\"LON1\"");
    // The class alone is not enough: this device is a LonNI but names no interface, so the lookup
    // has to pass over it.
    addDevice<lon_driver::LonNI>(4, "", kLonNiType);
    EXPECT_EQ(nullptr, driver->getNetworkInterfaceDevice());
    lon_driver::LonNI* second = addDevice<lon_driver::LonNI>(9, "\"interface\":\"LON2\"", kLonNiType);
    // An interface given by the link "niface" counts as much as one named by the "interface"
    // member of the device before.
    lon_driver::LonNI* first = addDevice<lon_driver::LonNI>(10, "\"link\":{\"niface\":\"/~/30\"}", kLonNiType);
    // Ids are walked as texts: "10" before "9".
    EXPECT_EQ(first, driver->getNetworkInterfaceDevice());
    EXPECT_EQ(first, constDriver.getNetworkInterfaceDevice());
    driver->deleteDevice(first);
    // After the deletion the lookup must move on to the next match and not return the device that
    // is gone.
    EXPECT_EQ(second, driver->getNetworkInterfaceDevice());
}

TEST_F(LonDispatch, EveryMessageGoesOnToTheFramework)
{
    DriverDevice* device = addDevice(5, uniqueId(kA));
    addCommand(*device, DriverDevice::cmdCommission);
    // Registering the device and its command may already have sent something, so the router is
    // emptied to leave only what the result causes.
    router.clear();
    // The handler's change is committed by the framework's processing that follows.
    process(commissionResult(true, true, kA, -1, ""));
    bool committed = false;
    // The position 0 makes this a prefix test: the request must begin with this method and
    // address, whatever body follows.
    for (const std::string& line : sent()) committed = committed || line.find("PUT /~/cmd/5/state/commission") == 0;
    EXPECT_TRUE(committed);

    // The configuration server ignores a message of no kind it knows.
    process(new lon_ltip_config_server::ConfigServerMessage());

    // A host request is the framework's alone.
    driver->setCfg(document<schema::Driver>(docText("/~/type/driver/LON", 1, "", "\"requiredHardware\":\"Unknown\"")),
                   true);
    // The driver gets the address /~/1, so that the ping below, sent to the commands of id 1, is
    // meant for the driver itself.
    driver->setUri(base::Uri::getIdUri(1));
    process(request("PUT", "/~/cmd/1/service/ping", "{\"processingState\":\"request\"}"));
    bool pinged = false;
    // The lines are kept in a variable so that the failure message can print what was sent instead
    // of the expected answer.
    const std::vector<std::string> lines = sent();
    for (const std::string& line : lines)
        pinged = pinged || line.find("PUT /~/cmd/1/service/ping {\"processingState\":\"done\"") == 0;
    EXPECT_TRUE(pinged) << ::testing::PrintToString(lines);
}

} // namespace
