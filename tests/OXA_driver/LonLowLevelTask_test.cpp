// The low-level bus task and the stack's callbacks: the two tables the host nodes call, the
// message each callback posts, the stack's reports, and the requests the task answers at
// once because nothing could take them.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/HostCallbacks.h"
#include "kest/LogCapture.h"
#include "platform/lonstack/platform/LtReport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DpDataMessage;
using lon_driver::LonLowLevelTask;
using lon_driver::NeuronId;

namespace {

// Calls the static callbacks of LonLowLevelTask directly and compares the messages they leave for
// the driver, as texts, with exact expected lines. The callback and request tests are tables: each
// row holds a label, an action or a message, and the expected text, and one loop runs them in
// order. A row starts from an empty queue because the loop takes the messages of the row before.
// The other tests check the callback tables by address, follow the stack's reports from a second
// thread through the queue to the host and the log, and check how the log level sets the report
// level.
const uint8_t kId[6] = {0x0A, 0, 0, 0, 0, 0x01};
const uint8_t kData[] = {0x01, 0x02};
// The bytes of kId as the messages print them, so the two have to change together. The requests
// further down also build their NeuronId from this text.
const std::string kIdText = "0A 00 00 00 00 01";

using LonCallbacks = LonBusFixture;

// Compares function addresses slot by slot, so two callbacks swapped in a table would fail here
// even if their signatures match.
TEST_F(LonCallbacks, TheHostNodesCallTheTablesTheDriverInstalled)
{
    const lon_driver::HostDeviceCallbacks* device = lon_driver::hostDeviceCallbacks();
    const lon_driver::HostNiCallbacks* ni = lon_driver::hostNiCallbacks();
    // These two have to be ASSERTs: the lines below read through both pointers, and equality with
    // the address of a static table also proves that they are not null.
    ASSERT_EQ(&LonLowLevelTask::HostDeviceCallbacksTable, device);
    ASSERT_EQ(&LonLowLevelTask::HostNiCallbacksTable, ni);
    EXPECT_EQ(&LonLowLevelTask::InternalAddDpCallback, device->addDp);
    EXPECT_EQ(&LonLowLevelTask::InternalDeleteDpCallback, device->deleteDp);
    EXPECT_EQ(&LonLowLevelTask::InternalReadDataCallback, device->readData);
    EXPECT_EQ(&LonLowLevelTask::InternalWriteDataCallback, device->writeData);
    EXPECT_EQ(nullptr, device->reset) << "slot 4 stays empty";
    EXPECT_EQ(nullptr, device->online) << "slot 5 stays empty";
    EXPECT_EQ(&LonLowLevelTask::FTPregionReceivedCallback, device->regionReceived);
    EXPECT_EQ(&LonLowLevelTask::ExternalDataCallback, ni->externalData);
    EXPECT_EQ(&LonLowLevelTask::ExternalUpdateFailCallback, ni->updateFail);
    EXPECT_EQ(&LonLowLevelTask::ServicePinReceivedCallback, ni->servicePin);
    EXPECT_EQ(&LonLowLevelTask::ExplicitMessageArrivesCallback, ni->explicitMessage);
    EXPECT_EQ(&LonLowLevelTask::ExplicitResponseArrivesCallback, ni->explicitResponse);
    EXPECT_EQ(&LonLowLevelTask::fileTransferMsgCompleteCallback, ni->fileTransferComplete);
    EXPECT_EQ(&LonLowLevelTask::fileTransferPacketCallback, ni->fileTransferPacket);
    EXPECT_EQ(&LonLowLevelTask::fileTransferWindowCallback, ni->fileTransferWindow);
}

// Runs on the test's own thread without the stack: each action calls a callback as a host node
// would, and the queue is read straight afterwards.
TEST_F(LonCallbacks, EachCallbackPostsItsMessage)
{
    // The first six bytes are printed as the sender's id and the other eight as one run of hex
    // digits, 9000010203040506. That needs 6 + 8 = 14 bytes, which is why the row passing length
    // 13 expects no message at all.
    uint8_t pin[14] = {0x0B, 0, 0, 0, 0, 0x02, 0x90, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    lonstack::LtMsgIn in;
    // Printed in decimal in the expected text: 0x42 is 66, hence "explicit 66".
    in.setCode(0x42);
    lonstack::LtRespIn response;
    // Likewise 0x23 is 35, hence "response 9 ok 35". A completion with a null response prints
    // "none" in that place.
    response.setCode(0x23);
    // An empty expected list means that nothing may be posted. The actions capture the locals
    // above by reference, so these have to be declared before the table and outlive the loop. The
    // flag rows differ in one bit each: 0x1 gives "config static", while 0x40000000 (1 << 30) and
    // 0x400000 (1 << 22) each give "dynamic" on their own.
    const struct {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> expected;
    } cases[] = {
        {"a variable announced", [] { LonLowLevelTask::InternalAddDpCallback(kId, "nvoTemp", "@1", 2, true, 105, 7, 0x1); },
         {"add " + kIdText + " nv 7 'nvoTemp' '@1' len 2 type 105 out config static"}},
        {"an input made at run time (bit 30)",
         [] { LonLowLevelTask::InternalAddDpCallback(kId, "nviIn", "", 1, false, 0, 8, 0x40000000u); },
         {"add " + kIdText + " nv 8 'nviIn' '' len 1 type 0 in dynamic"}},
        {"bit 22 also marks it dynamic",
         [] { LonLowLevelTask::InternalAddDpCallback(kId, "nviIn", "", 1, false, 0, 8, 0x400000u); },
         {"add " + kIdText + " nv 8 'nviIn' '' len 1 type 0 in dynamic"}},
        {"no name and no description: empty texts",
         [] { LonLowLevelTask::InternalAddDpCallback(kId, nullptr, nullptr, 1, false, 0, 9, 0); },
         {"add " + kIdText + " nv 9 '' '' len 1 type 0 in static"}},
        {"a variable deleted", [] { LonLowLevelTask::InternalDeleteDpCallback(kId, 7); }, {"delete " + kIdText + " nv 7"}},
        {"an internal read", [] { LonLowLevelTask::InternalReadDataCallback(kId, 3, kData, 2, true, 0, 0); },
         {"read local " + kIdText + " nv 3 ok 01 02"}},
        {"an internal write", [] { LonLowLevelTask::InternalWriteDataCallback(kId, 3, nullptr, 0, false, 0, 0); },
         {"write local " + kIdText + " nv 3 fail"}},
        {"a file region", [] { LonLowLevelTask::FTPregionReceivedCallback(kId, 1, 16, 2, kData); },
         {"region " + kIdText + " file 1 at 16 01 02"}},
        {"an external value", [] { LonLowLevelTask::ExternalDataCallback(105, kData, 2, 0, 0, true, false); },
         {"read id 105 ok 01 02"}},
        {"an external completion", [] { LonLowLevelTask::ExternalDataCallback(105, nullptr, 0, 0, 0, false, true); },
         {"read id 105 fail"}},
        {"a refused update", [] { LonLowLevelTask::ExternalUpdateFailCallback(105); }, {"refused 105"}},
        {"a service pin", [&pin] { LonLowLevelTask::ServicePinReceivedCallback(kId, pin, 14); },
         {"pin at " + kIdText + " from 0B 00 00 00 00 02 9000010203040506"}},
        {"a service pin too short to hold its ids", [&pin] { LonLowLevelTask::ServicePinReceivedCallback(kId, pin, 13); },
         {}},
        {"an explicit message", [&in] { LonLowLevelTask::ExplicitMessageArrivesCallback(&in); }, {"explicit 66"}},
        {"an explicit response", [&response] { LonLowLevelTask::ExplicitResponseArrivesCallback(9, true, &response); },
         {"response 9 ok 35"}},
        {"an explicit completion without response",
         [] { LonLowLevelTask::ExplicitResponseArrivesCallback(9, false, nullptr); }, {"response 9 fail none"}},
        {"a result", [] { LonLowLevelTask::dpDataCallback(7, true, kData, 2); }, {"read id 7 ok 01 02"}},
        {"an urgent report", [] { LonLowLevelTask::reportCallback("Urgent: interface LON1 link down"); },
         {"log 3 LON: Urgent: interface LON1 link down"}},
        {"another report", [] { LonLowLevelTask::reportCallback("hello"); }, {"log 0 LON: hello"}},
        {"null pointers are ignored",
         [&pin] {
             // Each call here has one null argument among otherwise usable ones, so a message can
             // only come from a missing null check. The rule covers the id, the pin data, the
             // message and the report text. Null names, or null data with length 0, are valid in
             // the rows above and still post.
             LonLowLevelTask::InternalAddDpCallback(nullptr, "x", "", 1, false, 0, 1, 0);
             LonLowLevelTask::InternalDeleteDpCallback(nullptr, 1);
             LonLowLevelTask::InternalReadDataCallback(nullptr, 1, kData, 2, true, 0, 0);
             LonLowLevelTask::InternalWriteDataCallback(nullptr, 1, kData, 2, true, 0, 0);
             LonLowLevelTask::FTPregionReceivedCallback(nullptr, 1, 0, 2, kData);
             LonLowLevelTask::ServicePinReceivedCallback(nullptr, pin, 14);
             // The id is good and the length is the full 14, so the length check alone would let
             // this call through.
             LonLowLevelTask::ServicePinReceivedCallback(kId, nullptr, 14);
             LonLowLevelTask::ExplicitMessageArrivesCallback(nullptr);
             LonLowLevelTask::fileTransferPacketCallback(nullptr);
             LonLowLevelTask::reportCallback(nullptr);
         },
         {}},
    };
    // Whole lists are compared, so a surplus message fails as well as a missing or different one.
    // SCOPED_TRACE names the row, since the failing line is the same for all of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(c.expected, takeMessages());
    }
    // The file-transfer callbacks hand over at once, on the caller's thread.
    lon_driver::CLWFileTransfer& transfer = *driver->getFileTransfer();
    LonLowLevelTask::fileTransferPacketCallback(&in);
    LonLowLevelTask::fileTransferMsgCompleteCallback(true);
    LonLowLevelTask::fileTransferWindowCallback(3);
    // One, although the null row above also called the packet callback: the null packet was not
    // counted.
    EXPECT_EQ(1, transfer.getArrivedCount());
    EXPECT_EQ(1, transfer.getCompletedCount());
    // Counts the calls of the window callback, not the 3 passed to it.
    EXPECT_EQ(1, transfer.getResponseCount());
    // Nothing may be queued, because the three calls went directly to the transfer object.
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(LonCallbacks, TheStacksReportsComeFromItsThreadsAndTheUrgentOnesReachTheHost)
{
    // At log level debug every report comes; it goes out on a thread of the stack's.
    LogCapture log(base::Logger::DEBUG);
    // Has to follow the log capture: the stack's report level is set in this call from the log
    // level then in force, as the next test shows.
    LonLowLevelTask::setCallbacks(driver->getMessageQueue(), driver.get());
    std::thread stack([] {
        lonstack::vxlReportEvent("Urgent: interface %s link down", "LON1");
        lonstack::vxlReportEvent("hello");
    });
    // Joined before any check, so both reports have been made by the time the queue is examined.
    stack.join();
    // Both reports are queued, the plain one too. They part only when drain() handles them: one
    // becomes a request to the host, and "hello" is looked for in the log.
    ASSERT_TRUE(waitQueued(2));
    drain();
    const std::vector<std::string> sent = router.lines();
    ASSERT_EQ(1u, sent.size());
    const std::string syslog = "POST /~/syslog ";
    // Position 0 means that the line begins with this prefix. It is an ASSERT because the next
    // line cuts off exactly that many characters and parses the rest as JSON.
    ASSERT_EQ(0u, sent[0].find(syslog)) << sent[0];
    const json::Value body = parse(sent[0].substr(syslog.size()));
    EXPECT_EQ("error", body["level"].asString());
    EXPECT_EQ("LON", body["module"].asString());
    EXPECT_EQ("Urgent: interface LON1 link down", body["message"].asString());
    EXPECT_NE(std::string::npos, log.text().find("[LON]: hello\n"));
}

TEST_F(LonCallbacks, TheReportLevelFollowsTheLogLevel)
{
    // Only DEBUG gives 2. TRACE gives 1 like ERROR and INFO, so the level has to be matched
    // exactly and not as "DEBUG or beyond".
    const struct {
        base::Logger::Level log;
        int report;
    } cases[] = {{base::Logger::ERROR, 1}, {base::Logger::INFO, 1}, {base::Logger::DEBUG, 2}, {base::Logger::TRACE, 1}};
    for (const auto& c : cases) {
        LogCapture log(c.log);
        LonLowLevelTask::setCallbacks(driver->getMessageQueue(), driver.get());
        // The first check reads what setCallbacks left in the stack, the second asks the mapping
        // function itself, so a level that is computed but not passed on would show.
        EXPECT_EQ(c.report, lonstack::vxlGetReportEventLevel()) << c.log;
        EXPECT_EQ(c.report, LonLowLevelTask::reportLevelFor(c.log));
    }
}

// Requests of every kind while no host node runs: each is answered, none stays open.
TEST_F(LonCallbacks, WithoutAHostNodeEveryRequestIsAnsweredAsFailed)
{
    // A write carries the two bytes of kData, a read has length 0. The message is made with new
    // and not deleted here, because its pointer goes into the task's queue.
    auto request = [](bool write, bool local, bool routerTable, int32_t id, int32_t nvIndex) {
        auto* m = new DpDataMessage(42, write, kData, write ? 2 : 0, true);
        m->transactionId = id;
        m->local = local;
        m->router = routerTable;
        m->nvIndex = nvIndex;
        m->deviceHandle = 99;
        m->neuronId = NeuronId(kIdText);
        return m;
    };
    // External requests are answered under their transaction id, writes too, as "read id 151
    // fail". Internal ones are answered by neuron id and variable index, but with index -1 there
    // is no variable to name, so the answer falls back to the transaction id, here 0. A failed
    // router table read still brings 32 zero bytes, whereas the failed table write brings none.
    const struct {
        const char* what;
        DpDataMessage* message;
        std::string expected;
    } cases[] = {
        {"an external read", request(false, false, false, 150, 0), "read id 150 fail"},
        {"an external write", request(true, false, false, 151, 0), "read id 151 fail"},
        {"an internal read without host device", request(false, true, false, 0, 3),
         "read local " + kIdText + " nv 3 fail"},
        {"an internal write without host device", request(true, true, false, 0, 3),
         "write local " + kIdText + " nv 3 fail"},
        {"an internal read without variable", request(false, true, false, 0, -1), "read id 0 fail"},
        {"an internal write without variable", request(true, true, false, 0, -1), "read id 0 fail"},
        {"a router table read", request(false, false, true, 152, 1), "read id 152 fail 00 00 00 00 00 00 00 00 00 "
                                                                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                                                      "00 00 00 00 00 00 00 00"},
        {"a router table write", request(true, false, true, 153, 1), "read id 153 fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(base::Logger::ERROR);
        // The request enters the task's own queue, while the answer arrives in the one that
        // takeMessages() reads, hence the wait in between.
        ASSERT_TRUE(driver->getLowLevelTask()->getMessageQueue()->push(c.message));
        ASSERT_TRUE(waitQueued(1));
        EXPECT_EQ(std::vector<std::string>{c.expected}, takeMessages());
        // The label serves as a key here, so renaming that row would silently drop the log check.
        // The std::string makes this a comparison of text, not of pointers.
        if (std::string(c.what) == "a router table write") {
            EXPECT_NE(std::string::npos, log.text().find("Failed to write router table (Segment: 0)"));
        }
    }
}

} // namespace
