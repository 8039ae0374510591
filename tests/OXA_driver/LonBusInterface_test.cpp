// The LON bus interface: what a read or write of a data point becomes for the low-level bus
// task, what is answered at once, the flow control towards the task, and the conversions.
// The low-level task is held, so its requests stay in its queue for the test.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverBusInterface.h"
#include "OXA_driver/DriverUtil.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DpDataMessage;
using lon_driver::DriverDevice;
using lon_driver::DriverDp;

namespace {

// The rows that write 50.0 with this type expect the two raw bytes 27 10, so both the request
// tests and the conversion test lean on this one type.
const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";
const std::string kA = "0A 00 00 00 00 01";
const std::string kB = "0A 00 00 00 00 02";
// With this program ID and the routerSide "Far" in its address, a device's requests are expected
// to carry both the router and the far mark.
const std::string kRouter = "8000010101010401";

// Calls go straight to the driver's bus interface on the test's thread. With the low-level task
// held, a request stays in that task's queue until a test takes it out, so a test can decide
// whether the next call finds the queue empty or occupied.
class LonBusInterface : public LonBusFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to come first: it creates the driver whose task is held next.
        // Holding the task also drops the requests and pending transactions made up to then.
        LonBusFixture::SetUp();
        holdLowLevelTask();
    }
    driver::BusInterface& bus() { return *driver->getBusInterface(); }

    // A request of the data point as the low-level task would get it: "" when none was made.
    std::string requestOf(bool write, DriverDp& d, const json::Value& v = json::Value(50.0))
    {
        // The value matters for a write only; its default of 50.0 is where the "27 10" in the
        // expected lines comes from.
        const bool accepted = write ? bus().writeDp(d, v) : bus().readDp(d);
        EXPECT_TRUE(accepted);
        auto requests = takeRequests();
        // takeRequests keeps only DpDataMessage objects and discards other kinds, so an empty
        // string means that no data point request was made, not that the queue held nothing at
        // all.
        if (requests.empty()) return "";
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so
        // cannot be used in a function that returns a string.
        EXPECT_EQ(1u, requests.size());
        return describe(*requests[0]);
    }
    // Optional parts appear only when they apply: "local" with its handle, "router" and "far". The
    // data comes last, so a read, which carries none, ends in "data " with the trailing space that
    // the expected strings also have.
    static std::string describe(const DpDataMessage& m)
    {
        return std::string(m.write ? "write" : "read") + " id " + std::to_string(m.transactionId) + " nid " +
               m.neuronId.toString() + " sn " + std::to_string(m.subnet) + "/" + std::to_string(m.node) + " sel " +
               std::to_string(m.selector) + " nv " + std::to_string(m.nvIndex) + " dir " + std::to_string(m.direction) +
               " mode " + std::to_string(m.mode) + " tx " + std::to_string(m.transactionTimer) + "/" +
               std::to_string(m.retryCount) + (m.local ? " local " + std::to_string(m.deviceHandle) : "") +
               (m.router ? " router" : "") + (m.farSide ? " far" : "") + " data " +
               util::BinaryUtils::toString(m.data);
    }
};

TEST_F(LonBusInterface, TransactionIdsRunFrom101ToAMillionAndAgain)
{
    // The successor is the counter plus one until the counter reaches a million: 999999 gives
    // 1000000, while 1000000 and anything beyond it, such as 2000000, give 101.
    const struct {
        int32_t counter;
        int32_t next;
    } cases[] = {{100, 101}, {101, 102}, {999999, 1000000}, {1000000, 101}, {2000000, 101}};
    for (const auto& c : cases) {
        driver->setTransactionCounter(c.counter);
        EXPECT_EQ(c.next, driver->nextTransactionId()) << c.counter;
    }
    // The first request after start takes 101, and is pending under it.
    driver->setTransactionCounter(100);
    // The counter is set before the device is put, so creating the device must use up no ID.
    // putDevice throws away the requests it finds but does not turn the counter back.
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    DriverDp* a = dp(5, "a");
    ASSERT_NE(nullptr, a);
    // The first 11 characters are exactly "read id 101"; the other fields have their own test.
    EXPECT_EQ("read id 101", requestOf(false, *a).substr(0, 11));
    ASSERT_TRUE(isPending(101));
    // Taking the request out of the queue leaves the pending transactions alone, so the entry is
    // still there to compare.
    EXPECT_EQ(a->getRID(), driver->getPendingTransactions()[101].rid);
    EXPECT_FALSE(driver->getPendingTransactions()[101].isWrite);
}

TEST_F(LonBusInterface, ARequestCarriesTheDeviceTheDataPointAndTheChannelsTiming)
{
    host("PUT", "/~/21", docText(kLonChannelType, 21, R"("timeout":300,"retryCount":5)"));
    host("PUT", "/~/22", docText("/~/type/channel/LON/TP_XF-1250", 22));
    // This device holds the second Neuron ID and plays the other side of the router in the far
    // side row. It stays in place while the devices of the rows come and go.
    host("PUT", "/~/9", docText(kLonFieldType, 9, lonAddress(kB)));
    drain();
    // Without an address the selector is counted down from 16383 by the handle: 16383 - 3 = 16380.
    // The direction "out" shows as dir 2, where the "inout" of lonDp shows as 3.
    const std::string noAddress = R"({"type":"/~/type/dpCfg","direction":"out","handle":3})";
    // The order of the rows matters. Each request on the bus takes the next transaction ID, so the
    // expected lines run from 101 to 110, and a row added or moved in between shifts the IDs after
    // it. The internal device in the last row takes 0 instead.
    const struct {
        const char* what;
        std::string meta;
        std::string cfg;
        bool write;
        std::function<void(DriverDevice&)> prepare;
        std::string expected;
    } cases[] = {
        {"by Neuron ID, the transceiver's timer", lonAddress(kA), lonDp(0, 16, kPercent), false, nullptr,
         "read id 101 nid " + kA + " sn 0/0 sel 16 nv 0 dir 3 mode 0 tx 96/3 data "},
        {"by subnet and node", lonAddress(kA, 1, 5), lonDp(0, 16, kPercent), true, nullptr,
         "write id 102 nid " + kA + " sn 1/5 sel 16 nv 0 dir 3 mode 0 tx 96/3 data 27 10"},
        {"the channel's own timer and retries", lonAddress(kA) + R"(,"link":{"channel":"/~/21"})",
         lonDp(0, 16, kPercent), false, nullptr, "read id 103 nid " + kA + " sn 0/0 sel 16 nv 0 dir 3 mode 0 tx 300/5 data "},
        {"another transceiver", lonAddress(kA) + R"(,"link":{"channel":"/~/22"})", lonDp(0, 16, kPercent), false,
         nullptr, "read id 104 nid " + kA + " sn 0/0 sel 16 nv 0 dir 3 mode 0 tx 24/3 data "},
        {"no address: the unbound selector of its handle", lonAddress(kA), noAddress, false, nullptr,
         "read id 105 nid " + kA + " sn 0/0 sel 16380 nv 3 dir 2 mode 0 tx 96/3 data "},
        {"the expanded write by index", lonAddress(kA), lonDp(4, 16, kPercent), true,
         [](DriverDevice& d) { d.setNvByIndexSupported = true; },
         "write id 106 nid " + kA + " sn 0/0 sel 16 nv 4 dir 3 mode 2 tx 96/3 data 27 10"},
        {"the interface file's write by index", lonAddress(kA), lonDp(4, 16, kPercent), true,
         [](DriverDevice& d) { d.expandedCommands = true; },
         "write id 107 nid " + kA + " sn 0/0 sel 16 nv 4 dir 3 mode 1 tx 96/3 data 27 10"},
        {"both: the expanded one", lonAddress(kA), lonDp(4, 16, kPercent), true,
         [](DriverDevice& d) {
             // Alone, expandedCommands leads to mode 1 and setNvByIndexSupported to mode 2. With
             // both set mode 2 is expected, so the second flag takes precedence.
             d.expandedCommands = true;
             d.setNvByIndexSupported = true;
         },
         "write id 108 nid " + kA + " sn 0/0 sel 16 nv 4 dir 3 mode 2 tx 96/3 data 27 10"},
        {"a router's far side: the other side's Neuron ID",
         lonAddress(kA) + R"(,"programId":")" + kRouter + R"(","link":{"channel":"/~/20","router":"/~/9"},)" +
             R"("address":{"routerSide":"Far"})",
         lonDp(0, 16, kPercent), false, nullptr,
         "read id 109 nid " + kB + " sn 0/0 sel 16 nv 0 dir 3 mode 0 tx 96/3 router far data "},
        {"a far side without the other", lonAddress(kA) + R"(,"programId":")" + kRouter + R"(","address":{"routerSide":"Far"})",
         lonDp(0, 16, kPercent), false, nullptr,
         "read id 110 nid 00 00 00 00 00 00 sn 0/0 sel 16 nv 0 dir 3 mode 0 tx 96/3 router far data "},
        {"an internal device: its host device, id 0", lonAddress(kA) + R"(,"interface":"LON1","handle":7)",
         lonDp(2, 16, kPercent), false, nullptr,
         "read id 0 nid " + kA + " sn 0/0 sel 16 nv 2 dir 3 mode 0 tx 96/3 local 7 data "},
    };
    // Raised before each use, so the devices are 31 to 41 and the first round has none to delete.
    // After the loop it still names the last device, which the check of the pending internal
    // request relies on.
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The devices share a Neuron ID: each goes before the next comes.
        if (id > 30) {
            host("DELETE", "/~/" + std::to_string(id));
            drain();
        }
        // putDevice also drops what the new device asked for by itself, with the pending entries,
        // so the single request that requestOf expects is the row's own.
        DriverDevice* device = putDevice(++id, c.meta, lonFb({{"d", c.cfg}}));
        ASSERT_NE(nullptr, device);
        // The flags are set on the finished device object, after its creation and before the
        // request that depends on them.
        if (c.prepare) c.prepare(*device);
        DriverDp* d = dp(id, "d");
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.expected, requestOf(c.write, *d));
    }
    // A device the framework gives no channel has the defaults.
    DriverDevice bare;
    // Both start at zero, so the defaults found afterwards must have been written by the call.
    int32_t timer = 0;
    int32_t retries = 0;
    bare.getTransactionTimerAndRetries(timer, retries);
    EXPECT_EQ(512, timer);
    EXPECT_EQ(3, retries);
    // The internal request is pending under 0, as reads of other internal points are.
    ASSERT_TRUE(isPending(0));
    EXPECT_EQ(dp(id, "d")->getRID(), driver->getPendingTransactions()[0].rid);
}

TEST_F(LonBusInterface, WhatNeedsNoBusIsAnsweredAtOnce)
{
    // Put through host directly, since putDevice would add a link to channel 20 to a meta that
    // names none.
    host("PUT", "/~/60", docText("/~/type/dev/LON/NI/local.json", 60, R"("interface":"LON1")",
                                  "\"fb\":" + lonFb({{"d", lonDp(0, 16, kPercent)}})));
    drain();
    putDevice(61, lonAddress("0A 00 00 00 00 61") + R"(,"enabled":false)", lonFb({{"d", lonDp(0, 16, kPercent)}}));
    putDevice(62, lonAddress("0A 00 00 00 00 62"), lonFb({{"d", lonDp(-1, 16, kPercent)}}));
    // Creation gave it a handle; one taken away again leaves the point without.
    dp(62, "d")->cfgChangeable()->setHandle(-1);
    putDevice(63, lonAddress("0A 00 00 00 00 63"), lonFb({{"d", lonDp(0, 16, kPercent)}}), lon_driver::DriverUtil::str_typeRouterLt);
    putDevice(64, lonAddress("0A 00 00 00 00 64"), lonFb({{"d", lonDp(0, 16, kPercent)}}));
    putDevice(65, lonAddress("0A 00 00 00 00 65"), lonFb({{"d", lonDp(0, 16, "/~/type/value/none")}}));
    putDevice(66, lonAddress("0A 00 00 00 00 66") + R"(,"interface":"LON1")", lonFb({{"d", lonDp(0, 16, kPercent)}}),
              lon_driver::DriverUtil::str_typeRouterLtIp);
    const json::Value text("not a number");
    // "value" and "ack" are results posted to the driver's queue, "direct" is an outcome read from
    // the data point itself, and an empty string means that neither was seen.
    const struct {
        const char* what;
        int device;
        bool write;
        json::Value value;
        // the bus result posted to the driver, or the direct acknowledgement the data point took
        std::string expected;
    } cases[] = {
        {"a point of the network interface is read", 60, false, json::Value(), "value true none"},
        {"... and written", 60, true, json::Value(1.0), "ack true"},
        {"a disabled device is read", 61, false, json::Value(), "value true none"},
        {"... and written", 61, true, json::Value(1.0), "direct true"},
        {"a point without handle is read", 62, false, json::Value(), "value true none"},
        {"a router is written without the management service", 63, true, json::Value(1.0), "direct true"},
        {"a null value is written", 64, true, json::Value(), "direct true"},
        {"a value the type cannot take", 64, true, text, "direct false"},
        {"a value of a type the driver does not know", 65, true, json::Value(1.0), "direct false"},
        {"a router with an interface checks its tables", 66, false, json::Value(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriverDp* d = dp(c.device, "d");
        ASSERT_NE(nullptr, d);
        // Set by hand because a direct acknowledgement is recognised by this action being cleared.
        // Left at none, a write that did nothing would look acknowledged.
        d->setPendingAction(c.write ? driver::Dp::PendingAction_Write : driver::Dp::PendingAction_Read);
        const size_t pendingBefore = pending();
        // The call returns true even for a value that cannot be converted: the result tells that
        // the request was dealt with, not that the write succeeded.
        EXPECT_TRUE(c.write ? bus().writeDp(*d, c.value) : bus().readDp(*d));
        EXPECT_TRUE(takeRequests().empty()) << "nothing for the bus";
        EXPECT_EQ(pendingBefore, pending());
        std::string got;
        // Cuts the data point's RID out of each line, as it is not known to the table: "value 7
        // true none" becomes "value true none" and "ack 7 true" becomes "ack true". Several lines
        // would run together and fail the comparison.
        for (const std::string& line : takeCallbacks()) got += line.substr(0, line.find(' ')) + line.substr(line.find(' ', line.find(' ') + 1));
        if (got.empty() && c.write && d->getPendingAction() == driver::Dp::PendingAction_None) got = "direct true";
        // Looked at only when the pending action is still set, as the check before it has already
        // claimed the other case. A refused write is thus seen by the offline status on the data
        // point's value.
        if (got.empty() && c.write && util::SchemaUtil::isStatus(d->getCfg()->getDat().getStatus(), "offline", true))
            got = "direct false";
        EXPECT_EQ(c.expected, got);
        // Several rows use the same data point, so no action may be left over for the next one.
        d->resetPendingAction(driver::Dp::PendingAction_ReadWrite);
    }
    // The last row yields no callback; its only trace is the one table check recorded by the
    // device.
    EXPECT_EQ(1, dynamic_cast<DriverDevice*>(driver->getDevice(66))->getRecordedCalls().routerTableChecks);
}

TEST_F(LonBusInterface, WithARequestWaitingForTheTaskEveryOtherIsRefused)
{
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}, {"b", lonDp(1, 17, kPercent)}}));
    DriverDp* a = dp(5, "a");
    DriverDp* b = dp(5, "b");
    // This request is deliberately left in the queue, which is what makes the following calls
    // fail.
    ASSERT_TRUE(bus().readDp(*a));
    ASSERT_EQ(1u, pending());
    // The refusal covers the same data point and a different one, for reads and writes alike.
    for (DriverDp* d : {a, b}) {
        EXPECT_FALSE(bus().readDp(*d));
        EXPECT_FALSE(bus().writeDp(*d, json::Value(1.0)));
    }
    EXPECT_EQ(1u, pending()) << "a refused request leaves nothing pending";
    EXPECT_EQ(1u, takeRequests().size());
    // Accepted again as soon as the queue is empty, although the first transaction is still
    // pending: what counts is the request waiting for the task, not the answer still to come.
    EXPECT_TRUE(bus().writeDp(*b, json::Value(1.0)));
}

TEST_F(LonBusInterface, PropertiesInRemoteFilesGoToTheFileTransfer)
{
    // The closing brace is left off so that the constant property can append its extra member
    // before closing the object.
    const std::string cp = R"({"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,)"
                           R"("address":{"fileIndex":1,"fileOffset":4})";
    putDevice(5, lonAddress(kA), lonFb({{"c", cp + R"(,"constant":true})"}, {"v", cp + "}"}}));
    DriverDevice* device = dynamic_cast<DriverDevice*>(driver->getDevice(5));
    DriverDp* constant = dp(5, "c");
    DriverDp* variable = dp(5, "v");
    ASSERT_TRUE(constant && variable);
    EXPECT_TRUE(bus().readDp(*variable));
    constant->setPendingAction(driver::Dp::PendingAction_Write);
    // A constant property is taken at once and read back.
    EXPECT_TRUE(bus().writeDp(*constant, json::Value("0102")));
    // The pending write has turned into a pending read, which accounts for the second transfer in
    // the list below.
    EXPECT_EQ(driver::Dp::PendingAction_Read, constant->getPendingAction());
    EXPECT_TRUE(bus().writeDp(*variable, json::Value("0102")));
    // A read while the write is pending queues nothing.
    EXPECT_FALSE(variable->requestFileRead());
    EXPECT_TRUE(takeRequests().empty());
    std::vector<std::string> transfers;
    for (const auto& t : device->getRecordedCalls().fileTransfers)
        transfers.push_back(std::to_string(t.direction) + " " + std::to_string(t.fileIndex) + " " +
                            std::to_string(t.offset) + " " + std::to_string(t.length));
    // Each entry is direction, file, offset and length, with 0 for a read and 1 for a write. In
    // order they are the variable's read, the constant's read back and the variable's write. The
    // refused read adds no fourth entry.
    EXPECT_EQ((std::vector<std::string>{"0 1 4 2", "0 1 4 2", "1 1 4 2"}), transfers);
}

TEST_F(LonBusInterface, ConversionsUseTheTypesOfTheProcesssDriver)
{
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    const DriverDp& a = *dp(5, "a");
    base::Buffer raw;
    ASSERT_TRUE(bus().jsonToRaw(raw, json::Value(50.0), kPercent, a));
    // One step of this type is 0.005, so 50.0 is 50 / 0.005 = 10000, or 0x2710, with the high byte
    // first.
    EXPECT_EQ("27 10", util::BinaryUtils::toString(raw));
    json::Value back;
    ASSERT_TRUE(bus().rawToJson(back, raw, kPercent, a));
    EXPECT_EQ(50.0, back.asDouble());
    EXPECT_TRUE(bus().checkJsonValue(json::Value(50.0), kPercent, a));
    EXPECT_FALSE(bus().checkJsonValue(json::Value("text"), kPercent, a));
    // Differs from the known type only in the name after the last slash. Each of the three
    // conversions reports an unknown type by returning false.
    const std::string unknown = "/~/type/value/LON/0000000000000000-0/SNVT_none";
    EXPECT_FALSE(bus().jsonToRaw(raw, json::Value(1.0), unknown, a));
    EXPECT_FALSE(bus().rawToJson(back, raw, unknown, a));
    EXPECT_FALSE(bus().checkJsonValue(json::Value(1.0), unknown, a));
}

} // namespace
