// What the LON driver does with the results of data-point requests, the variables its host
// devices announce and the updates a device refused: each reaches its data point through
// the bus callbacks, and no pending entry outlives its request.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DpCfgMessage.h"
#include "OXA_driver/DpFailUpdateMessage.h"
#include "kest/driver/Fb.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/util/BinaryUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DpCfgMessage;
using lon_driver::DpDataMessage;
using lon_driver::DriverDevice;
using lon_driver::DriverDp;
using lon_driver::NeuronId;

namespace {

const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";
const std::string kLux = "/~/type/value/LON/0000000000000000-0/SNVT_lux";
// Device 5 is put with this neuron id, and messages from the stack carry it to name the device
// they are meant for.
const std::string kA = "0A 00 00 00 00 01";

// Builds the result of a request sent over the bus. The transaction id alone ties it to its data
// point, through the driver's table of pending requests. Empty hex text gives a result without
// data, which for a read means the end of the transaction.
std::unique_ptr<DpDataMessage> result(int32_t transactionId, bool success, const std::string& hexData = "")
{
    base::Buffer data;
    util::BinaryUtils::stringToBuffer(data, hexData, 0);
    auto m = std::make_unique<DpDataMessage>(0, false, data.getData(), data.getSize(), success);
    m->transactionId = transactionId;
    return m;
}

// Builds a result for a variable of a host device. It needs no pending entry: the driver finds the
// data point by neuron id and variable index, so the transaction id is left at 0.
std::unique_ptr<DpDataMessage> internal(bool write, int32_t nvIndex, bool success, const std::string& hexData = "")
{
    auto m = result(0, success, hexData);
    m->write = write;
    m->local = true;
    m->neuronId = NeuronId(kA);
    m->nvIndex = nvIndex;
    return m;
}

// Expected values pass through the same hex parser and JSON writer as real ones, so the tests do
// not depend on how a buffer is written as text.
std::string bufferJson(const std::string& hexData)
{
    base::Buffer data;
    util::BinaryUtils::stringToBuffer(data, hexData, 0);
    return json::Value(data).stringify(0);
}

class LonDataDispatch : public LonBusFixture {
protected:
    void SetUp() override
    {
        LonBusFixture::SetUp();
        holdLowLevelTask();
    }
    // Hands the message straight to the driver without queueing it, so its direct effects can be
    // checked right after the call.
    void process(std::unique_ptr<base::Message> message) { driver->process(*message); }
    // Enters a pending request by hand, so a result can be tested without first sending the
    // request. The entry names the data point by its RID and not by pointer, and so may outlive
    // it. The write flag decides whether a result becomes an acknowledgement or a value.
    void expectPending(int32_t id, const driver::Dp* d, bool write)
    {
        auto& table = driver->getPendingTransactions();
        table[id] = {d->getRID(), write};
    }
};

// One result ends a write, taken or refused, and one failure ends a read. A successful read needs
// two: the first brings the data and leaves the entry pending, the second is empty and removes it.
// That second one is silent unless the point was offline, when it reports a good status.
TEST_F(LonDataDispatch, ExternalResultsAnswerTheirRequestAndEndIt)
{
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    DriverDp* a = dp(5, "a");
    ASSERT_NE(nullptr, a);
    struct Step {
        std::unique_ptr<DpDataMessage> message;
        std::vector<std::string> callbacks;
        bool pendingAfter;
    };
    const struct {
        const char* what;
        bool write;
        bool offline;
        // The three lists run in step: entry i of the callbacks and of the pending flags belongs
        // to result i, so they must have the same length.
        std::vector<std::pair<bool, std::string>> results; // success, data
        std::vector<std::vector<std::string>> callbacks;
        std::vector<bool> pendingAfter;
    } cases[] = {
        {"a write taken", true, false, {{true, ""}}, {{ack(a, true)}}, {false}},
        {"a write refused", true, false, {{false, ""}}, {{ack(a, false)}}, {false}},
        {"a read: the value, then the end of the transaction", false, false, {{true, "00C8"}, {true, ""}},
         {{value(a, true, bufferJson("00C8"))}, {}}, {true, false}},
        {"the end of a read of a point marked offline takes it online", false, true, {{true, "00C8"}, {true, ""}},
         {{value(a, true, bufferJson("00C8"))}, {value(a, true)}}, {true, false}},
        {"a failed read", false, false, {{false, ""}}, {{value(a, false)}}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases can share id 200 because each one ends with its entry removed.
        expectPending(200, a, c.write);
        // Sets or clears the mark for each case, so the offline case cannot influence the failed
        // read after it.
        a->setStatus(driver::Dp::DpStatus_Offline, c.offline);
        for (size_t i = 0; i < c.results.size(); ++i) {
            process(result(200, c.results[i].first, c.results[i].second));
            EXPECT_EQ(c.callbacks[i], takeCallbacks()) << "result " << i;
            EXPECT_EQ(c.pendingAfter[i], isPending(200)) << "result " << i;
        }
    }
    // Results nobody waits for change nothing.
    process(result(201, true, "01"));
    EXPECT_TRUE(takeCallbacks().empty());
}

TEST_F(LonDataDispatch, AResultForADataPointThatWentEndsItsEntry)
{
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    // The entry has to be made while the data point still exists, because its RID is taken from
    // it. After the DELETE that RID leads nowhere, and the result must still remove the entry.
    expectPending(300, dp(5, "a"), false);
    host("DELETE", "/~/5");
    drain();
    process(result(300, true, "01"));
    EXPECT_FALSE(isPending(300));
    EXPECT_TRUE(takeCallbacks().empty());
}

// Both writes succeed but only "c" has requireReset, so a count of exactly 1 shows that the plain
// data point "a" causes no query.
TEST_F(LonDataDispatch, AWrittenPropertyThatNeedsAResetHasTheDeviceAskedForItsState)
{
    const std::string cp = R"({"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","handle":0,"address":3,)"
                           R"("requireReset":true})";
    DriverDevice* device = putDevice(5, lonAddress(kA), lonFb({{"c", cp}, {"a", lonDp(1, 16, kPercent)}}));
    expectPending(400, dp(5, "c"), true);
    process(result(400, true));
    expectPending(401, dp(5, "a"), true);
    process(result(401, true));
    EXPECT_EQ(1, device->getRecordedCalls().onlineQueries);
}

TEST_F(LonDataDispatch, InternalResultsReachTheHostDevicesDataPoints)
{
    DriverDevice* device =
        putDevice(5, lonAddress(kA) + R"(,"interface":"LON1","handle":2)", lonFb({{"a", lonDp(3, 16, kPercent)}}));
    // Putting a device with an interface may leave a start scheduled. While one is, a failed write
    // is acknowledged as good, which would spoil the first write case below.
    dropScheduledStarts();
    DriverDp* a = dp(5, "a");
    ASSERT_TRUE(device && a);
    // The order of the cases matters: the start scheduled in the fifth stays pending until the
    // sixth fires its timer. The same failed write is therefore acknowledged as good in one and as
    // failed in the other.
    const struct {
        const char* what;
        std::function<void()> before;
        // A message is held by a unique_ptr and cannot be copied out of a constant table, so each
        // case has a function that makes its message when it is needed.
        std::unique_ptr<DpDataMessage> (*make)();
        std::vector<std::string> expected;
    } cases[] = {
        {"a read with a value", nullptr, [] { return internal(false, 3, true, "0102"); }, {value(a, true, bufferJson("0102"))}},
        {"a read without a value", nullptr, [] { return internal(false, 3, true); }, {value(a, true)}},
        {"a failed read", nullptr, [] { return internal(false, 3, false, "0102"); }, {value(a, false)}},
        {"a write as the stack says", nullptr, [] { return internal(true, 3, false); }, {ack(a, false)}},
        {"a write while the device's start is scheduled", [device] { device->startDelayed(1000); },
         [] { return internal(true, 3, false); }, {ack(a, true)}},
        {"once the start timer fired, as the stack says again", [device] { device->onTimer(device->getStartTimer()); },
         [] { return internal(true, 3, false); }, {ack(a, false)}},
        {"a variable without data point", nullptr, [] { return internal(false, 4, true, "01"); }, {}},
        {"a device the driver does not have", nullptr,
         [] {
             auto m = internal(false, 3, true, "01");
             m->neuronId = NeuronId("0B 00 00 00 00 01");
             return m;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        process(c.make());
        EXPECT_EQ(c.expected, takeCallbacks());
    }
    EXPECT_FALSE(device->isStartPending());
    EXPECT_EQ(0, device->getRecordedCalls().starts) << "no interface name resolves without a channel: it stays stopped";
}

TEST_F(LonDataDispatch, AnnouncedVariablesBecomeDataPointsAndAreRetypedOrDeleted)
{
    DriverDevice* device =
        putDevice(5, lonAddress(kA) + R"(,"interface":"LON1","handle":2)", lonFb({{"a", lonDp(0, 16, kPercent)}}));
    // Builds the message for a variable of device 5. Direction is 2 for an output and 1 for an
    // input, and config follows the output flag.
    auto announce = [](const std::string& name, int32_t nvIndex, int32_t snvt, int32_t length, bool output,
                       bool isStatic) {
        auto m = std::make_unique<DpCfgMessage>();
        m->uniqueId = NeuronId(kA);
        m->name = name;
        m->description = "@0|1";
        m->nvIndex = nvIndex;
        m->snvtIndex = snvt;
        m->length = length;
        m->direction = output ? 2 : 1;
        m->config = output;
        m->isStatic = isStatic;
        return m;
    };
    // Gives the data point's configuration as text, without the fields this test leaves open, such
    // as the time of the last update. A missing data point gives "none", so the same helper also
    // shows deletion.
    auto cfgOf = [this](const std::string& fb, const std::string& name) {
        DriverDp* d = dp(5, name, fb);
        if (!d) return std::string("none");
        json::Value v;
        d->getCfg()->toJson(v);
        v["cfg"].removeProperty("tag");
        v["cfg"].removeProperty("forward");
        v["cfg"].removeProperty("lastUpdate");
        v["dat"].removeProperty("lastUpdate");
        v["dat"].removeProperty("status");
        return v.stringify(0);
    };
    // The name ends in no block index, so the variable goes to the virtual block. Type index 81
    // becomes SNVT_lev_percent with its unit, and the address is 16383 less the variable's index:
    // 16383 - 5 = 16378.
    process(announce("nvoLevel", 5, 81, 2, true, false));
    driver::Fb* virtualFb = device->getFbByName(DriverDevice::virtualFbName);
    ASSERT_NE(nullptr, virtualFb);
    EXPECT_EQ(DriverDevice::virtualFbType, virtualFb->getCfg()->getMeta().getType());
    EXPECT_EQ(-2, virtualFb->getCfg()->getMeta().getHandle());
    EXPECT_EQ(R"({"dat":{"value":0.0},"cfg":{"type":"/~/type/dpCfg","valueType":")" + kPercent +
                  R"(","label":"nvoLevel","description":"@0|1","unit":"%","direction":"out","handle":5,"length":2,)"
                  R"("address":16378,"dynamicType":"dynamic","persistent":true}})",
              cfgOf(DriverDevice::virtualFbName, "nvoLevel"));
    // The same variable again, of another type: the data point is retyped, not doubled.
    process(announce("nvoLevel", 5, 79, 2, true, false));
    EXPECT_EQ(1u, virtualFb->getDps().size());
    EXPECT_EQ(kLux, dp(5, "nvoLevel", DriverDevice::virtualFbName)->getValueType());
    // A name that ends in a block's index goes to that block; an unknown type gives no value.
    process(announce("nviIn_0", 6, 9999, 3, false, true));
    EXPECT_EQ(R"({"dat":{"value":null},"cfg":{"type":"/~/type/dpCfg","label":"nviIn_0","description":"@0|1","direction":"in",)"
              R"("handle":6,"length":3,"address":16377,"dynamicType":"static","persistent":false}})",
              cfgOf("f", "nviIn_0"));
    // Gone from the stack, gone from the block.
    auto gone = std::make_unique<DpCfgMessage>();
    gone->add = false;
    gone->uniqueId = NeuronId(kA);
    gone->nvIndex = 5;
    process(std::move(gone));
    EXPECT_EQ("none", cfgOf(DriverDevice::virtualFbName, "nvoLevel"));
    // A device the driver does not have gets nothing.
    auto stranger = announce("nvoX", 7, 81, 2, true, true);
    stranger->uniqueId = NeuronId("0B 00 00 00 00 01");
    process(std::move(stranger));
    EXPECT_EQ("none", cfgOf(DriverDevice::virtualFbName, "nvoX"));
}

TEST_F(LonDataDispatch, ARefusedExpandedWriteGoesAgainInTheNextMode)
{
    DriverDevice* device = putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    DriverDp* a = dp(5, "a");
    // A refusal carries nothing but the transaction id, so the driver has to find the data point,
    // and through it the device, from the pending entry.
    auto refused = [](int32_t id) {
        auto m = std::make_unique<lon_driver::DpFailUpdateMessage>();
        m->transactionId = id;
        return m;
    };
    // A device that does not use the expanded write: the refusal changes nothing.
    expectPending(500, a, true);
    process(refused(500));
    EXPECT_TRUE(isPending(500));
    EXPECT_TRUE(takeRequests().empty());
    // One that does: the mode is cleared and the pending write goes out again, by selector.
    device->setNvByIndexSupported = true;
    host("PUT", datUrl(5, "a") + "/value", "25.0");
    drain();
    auto first = takeRequests();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(2, first[0]->mode);
    process(refused(first[0]->transactionId));
    // The refusal only sets the repeat going; the new request appears once the driver has worked
    // off its queue.
    drain();
    EXPECT_FALSE(device->isSetNvByIndexSupported());
    EXPECT_FALSE(isPending(first[0]->transactionId)) << "the refused transaction answers no more";
    auto again = takeRequests();
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(again[0]->write);
    // Mode 0 is the write by selector. It carries the same value as before: SNVT_lev_percent
    // counts in steps of 0.005, so 25.0 is 5000, or hex 13 88.
    EXPECT_EQ(0, again[0]->mode);
    EXPECT_EQ("13 88", util::BinaryUtils::toString(again[0]->data));
    // The repeat runs under a transaction of its own, so a late answer to the refused one cannot
    // end it.
    EXPECT_TRUE(isPending(again[0]->transactionId));
    // Refusals of unknown transactions are ignored.
    process(refused(999));
    EXPECT_TRUE(takeRequests().empty());
}

// The value arrives as a general bus callback and not as a LON result. The count shows that the
// type check ran once for it, and the current value that it was also stored.
TEST_F(LonDataDispatch, AValueFromTheBusHasTheDataPointCheckItsType)
{
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    DriverDp* a = dp(5, "a");
    process(std::make_unique<driver::BusCallbackMessage_valueReceived>(a->getRID(), true, new json::Value(1.0), false));
    EXPECT_EQ(1, a->getValueTypeUpdates());
    EXPECT_EQ("1.0", a->getCurrentValue().stringify(0));
}

} // namespace
