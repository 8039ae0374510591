// Explicit messages between the host and the devices through the network interface's
// explicit-messaging block: the message-out value the host writes as it reaches a simulated
// device, the values of received messages and of outcomes, and the values the block refuses
// to send.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/ExplicitMessagingTask.h"
#include "OXA_driver/LonDriverTestSupport.h"
#include "kest/base/Buffer.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::ExplicitLonMsgOut;
using lon_driver::ExplicitMessagingFB;

namespace {

// The device 3/9 in the network interface's domain 11; it answers no application request.
constexpr const char* kExplicitNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dev39", "neuronId": "0A0000000039", "programId": "9000010203040539", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 3, "node": 9}]}
    ]
})";

// Request/response to 3/9, 3 retries of 200 ms, code 0x40 with 11 22.
const std::string kToDev39 = "00 07 03 00 03 00 C8 00 00 01 00 00 00 00 03 09 00 00 00 00 00 00 00 40 00 02 11 22";

std::vector<uint8_t> bytesOf(const std::string& hex)
{
    base::Buffer buffer;
    util::BinaryUtils::stringToBuffer(buffer, hex, 0);
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
}

std::string hexOf(const uint8_t* bytes, size_t size)
{
    std::string text;
    util::BinaryUtils::bufferToString(text, bytes, static_cast<uint32_t>(size));
    return text;
}

class ExplicitMessaging : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        driver->getTypeManager().setBaseDir(testData("OXA_driver/nvdefs"));
        holdLowLevelTask();
        startNetwork(kExplicitNet);
    }
    // The network interface /~/7 with the block "em": message out, two message-in and one
    // response data points.
    ExplicitMessagingFB* putBlock()
    {
        auto cfg = [](int handle, const std::string& type) {
            return R"({"cfg":{"type":"/~/type/dpCfg","handle":)" + std::to_string(handle) + R"(,"valueType":")" +
                   type + "\"}}";
        };
        const std::string block = R"({"em":{"meta":{"type":"/~/type/fb/LON/explicitMessaging"},"dp":{)"
                                  R"("out":)" + cfg(0, ExplicitMessagingFB::str_msgOutType) +
                                  R"(,"in":)" + cfg(1, ExplicitMessagingFB::str_msgInType) +
                                  R"(,"in2":)" + cfg(2, ExplicitMessagingFB::str_msgInType) +
                                  R"(,"resp":)" + cfg(3, ExplicitMessagingFB::str_responseType) + "}}}";
        putDevice(7, R"("interface":"LON1")", block, kLonNiType);
        dropScheduledStarts();
        driver::Device* device = driver->getDevice(7);
        return device ? dynamic_cast<ExplicitMessagingFB*>(device->getFbByName("em")) : nullptr;
    }
    // The host writes the raw value; the driver takes it and the block posts it.
    void write(const std::string& hex)
    {
        auto r = request("PUT", datUrl(7, "out", "em"), "{\"value\":\"" + hex + "\"}",
                         R"("headers":{"X-kest":{"valueType":"/~/type/value/rawHex"}})");
        driver->process(*r);
        drain();
        drain();
    }
    // The raw bytes a data point of the block holds; empty without a value.
    std::string raw(const std::string& name)
    {
        lon_driver::DriverDp* point = dp(7, name, "em");
        base::Buffer bytes;
        if (!point || point->getCurrentValue().isNull()) return "";
        point->convertToRaw(point->getCurrentValue(), bytes);
        return util::BinaryUtils::toString(bytes);
    }
    size_t rawSize(const std::string& name) { return (raw(name).size() + 1) / 3; }
    // Runs the driver's loop, and the stack's clock, until the response data point holds the
    // outcome of the message (its tracking id as text, "00 07").
    bool waitResponse(const std::string& trackingId)
    {
        return advanceUntil([&] {
            drain();
            return raw("resp").compare(0, trackingId.size(), trackingId) == 0;
        });
    }
};

TEST_F(ExplicitMessaging, TheHostsMessageReachesTheDeviceAndItsTimeOutAnswersFailed)
{
    startNi();
    ASSERT_NE(nullptr, putBlock());
    write(kToDev39);
    ASSERT_TRUE(waitReceived("dev39", 0x40));
    const auto records = received("dev39", 0x40);
    EXPECT_EQ("request", records.front().service);
    EXPECT_EQ("1122", records.front().data);

    // Nobody answers the request: after its retries the response value tells.
    ASSERT_TRUE(waitResponse("00 07"));
    EXPECT_EQ(lon_driver::ExplicitLonResponse::VALUE_SIZE, rawSize("resp"));
    EXPECT_EQ("00 07 00 00 00 00 00 00 00 00 00 00 00 00 01", raw("resp").substr(0, 44));
    // The message and its 3 retries.
    EXPECT_TRUE(waitReceived("dev39", 0x40, 4));
    EXPECT_EQ(4u, received("dev39", 0x40).size());
}

TEST_F(ExplicitMessaging, AMessageThatCannotGoOutIsAnsweredFailed)
{
    startNi();
    ASSERT_NE(nullptr, putBlock());
    // More data than a message carries: nothing goes out.
    std::string tooLong = "00 08 02 00 00 00 00 00 00 01 00 00 00 00 03 09 00 00 00 00 00 00 00 40 01 2C";
    for (int i = 0; i < 228; ++i) tooLong += " 55";
    write(tooLong);
    ASSERT_TRUE(waitResponse("00 08"));
    EXPECT_EQ("00 08 00 00 00 00 00 00 00 00 00 00 00 00 01", raw("resp").substr(0, 44));

    // An unconfigured host node sends nothing either.
    ni->goUnconfigured();
    write("00 09" + kToDev39.substr(5));
    ASSERT_TRUE(waitResponse("00 09"));
    EXPECT_EQ("00 09 00 00 00 00 00 00 00 00 00 00 00 00 01", raw("resp").substr(0, 44));
    EXPECT_TRUE(received("dev39", 0x40).empty());
}

TEST_F(ExplicitMessaging, WithoutAHostNodeTheMessageIsAnsweredFailed)
{
    ASSERT_NE(nullptr, putBlock());
    write(kToDev39);
    ASSERT_TRUE(waitResponse("00 07"));
    EXPECT_EQ("00 07 00 00 00 00 00 00 00 00 00 00 00 00 01", raw("resp").substr(0, 44));
}

TEST_F(ExplicitMessaging, AReceivedMessageUpdatesEveryMessageInDataPoint)
{
    ASSERT_NE(nullptr, putBlock());
    lonstack::LtMsgIn in;
    in.setServiceType(0);
    lonstack::LtDomain domain;
    const uint8_t id[] = {0x42};
    domain.setDomain(id, 1);
    in.getAddress().setDomain(domain);
    in.getAddress().setSource(5, 7);
    in.setCode(0x40);
    const uint8_t data[] = {0x01, 0x02};
    in.setData(data, 2);
    driver->getMessageQueue()->push(new lon_driver::ExplicitLonMessage(in));
    drain();
    for (const char* name : {"in", "in2"}) {
        EXPECT_EQ(lon_driver::ExplicitLonMessage::VALUE_SIZE, rawSize(name)) << name;
        EXPECT_EQ("00 01 42 00 00 00 00 00 05 07 40 00 02 01 02 00", raw(name).substr(0, 47)) << name;
    }
    // The response data point keeps the value it was created with.
    EXPECT_EQ(std::string(lon_driver::ExplicitLonResponse::VALUE_SIZE * 3 - 1, ' ').size(), raw("resp").size());
    EXPECT_EQ(std::string::npos, raw("resp").find_first_not_of("0 "));
}

TEST_F(ExplicitMessaging, AMessageADeviceSendsReachesTheBlock)
{
    startNi();
    ASSERT_NE(nullptr, putBlock());
    lonstack::LtDeviceStack* device = net.node("dev39")->stack();
    lonstack::LtMsgOut* message = device->msgAlloc();
    ASSERT_NE(nullptr, message);
    message->setServiceType(lonstack::LT_UNACKD);
    message->getAddress().setSubnetNode(0, 1, 126, 0, 0);
    message->setCode(0x40);
    const uint8_t data[] = {0x01, 0x02};
    message->setData(data, 2);
    device->send(message);
    EXPECT_TRUE(pumpUntil([&] { return raw("in").compare(0, 5, "02 01") == 0; }));
    EXPECT_EQ("02 01 11 00 00 00 00 00 03 09 40 00 02 01 02 00", raw("in").substr(0, 47));
}

TEST(ExplicitValues, AResponseValueCarriesTheRespondersAnswerOrOnlyTheOutcome)
{
    lonstack::LtRespIn response;
    lonstack::LtDomain domain;
    const uint8_t id[] = {0x11, 0x22, 0x33};
    domain.setDomain(id, 3);
    response.getAddress().setDomain(domain);
    response.getAddress().setSource(3, 9);
    response.setCode(0x2A);
    std::vector<uint8_t> data(228, 0xAB);
    response.setData(data.data(), 228);
    uint8_t value[lon_driver::ExplicitLonResponse::VALUE_SIZE];
    lon_driver::ExplicitLonResponse::toValue(0x1234, true, &response, value);
    EXPECT_EQ("12 34 20 03 11 22 33 00 00 00 03 09 2A 00 E4 AB", hexOf(value, 16));
    EXPECT_EQ(0xAB, value[sizeof value - 1]);
    // A failure code of the device answers unsuccessful although the transaction completed.
    response.setCode(0x0A);
    lon_driver::ExplicitLonResponse::toValue(7, true, &response, value);
    EXPECT_EQ(0, value[lon_driver::ExplicitLonResponse::SUCCESS]);
    lon_driver::ExplicitLonResponse::toValue(7, true, nullptr, value);
    EXPECT_EQ("00 07 01 00 00 00 00 00 00 00 00 00 00 00 01 00", hexOf(value, 16));
}

// The message as one line: address type, domain index, subnet, node, group and size,
// backlog, response limit, timer, retries, service, priority, authentication, code, length.
std::string describe(const lonstack::LtMsgOut& message)
{
    const lonstack::LtOutgoingAddress& a = message.getAddress();
    char text[160];
    std::snprintf(text, sizeof text, "t%d d%d s%d n%d g%d/%d b%d l%d %dms r%d svc%d p%d a%d code%02X len%d",
                  a.getAddressType(), a.getDomainIndex(), a.getSubnet(), a.getNode(), a.getGroup(), a.getGroupSize(),
                  a.getBacklog(), a.getResponseLimit(), a.getTxTimer(), a.getRetries(), message.getServiceType(),
                  message.getPriority() ? 1 : 0, message.getAuthenticated() ? 1 : 0, message.getCode(),
                  message.getDataLength());
    std::string out = text;
    if (a.getAddressType() == lonstack::LT_ADDRESS_UNIQUE_ID) out += " id " + hexOf(a.getUniqueId().getData(), 6);
    return out;
}

TEST(ExplicitValues, AMessageOutValueAddressesAndFillsTheMessage)
{
    const struct {
        const char* name;
        std::string value;
        bool filled;
        const char* expect;
    } cases[] = {
        {"subnet/node", kToDev39, true, "t1 d0 s3 n9 g0/0 b0 l0 200ms r3 svc3 p0 a0 code40 len2"},
        {"neuron id", "00 01 00 01 02 01 F4 01 01 02 00 00 00 00 00 00 0A 00 00 00 00 39 04 41 00 00", true,
         "t2 d1 s4 n0 g0/0 b0 l0 500ms r2 svc0 p1 a1 code41 len0 id 0A 00 00 00 00 39"},
        {"broadcast", "00 01 01 00 01 00 40 00 00 03 05 02 00 00 00 00 00 00 00 00 00 00 00 42 00 00", true,
         "t3 d0 s5 n0 g0/0 b2 l0 64ms r1 svc1 p0 a0 code42 len0"},
        {"broadcast with a response limit",
         "00 01 03 00 01 00 40 00 00 23 05 02 00 00 00 00 00 00 00 00 00 00 00 42 00 00", true,
         "t35 d0 s5 n0 g0/0 b2 l2 64ms r1 svc3 p0 a0 code42 len0"},
        {"group", "00 01 00 00 03 00 40 00 00 80 00 00 07 04 00 00 00 00 00 00 00 00 00 43 00 01 99", true,
         "t128 d0 s0 n0 g7/4 b0 l0 64ms r3 svc0 p0 a0 code43 len1"},
        {"group acknowledged", "00 01 00 00 03 00 40 00 00 81 00 00 07 04 00 00 00 00 00 00 00 00 00 43 00 00",
         true, "t128 d0 s0 n0 g7/4 b0 l0 64ms r3 svc0 p0 a0 code43 len0"},
        {"turnaround", "00 01 02 00 03 00 40 00 00 82 00 00 00 00 03 09 00 00 00 00 00 00 00 44 00 00", true,
         "t130 d0 s0 n0 g0/0 b0 l0 0ms r0 svc2 p0 a0 code44 len0"},
        {"local", "00 01 02 00 03 00 40 00 00 FF 00 00 00 00 03 09 00 00 00 00 00 00 00 44 00 00", true,
         "t255 d0 s0 n0 g0/0 b0 l0 0ms r0 svc2 p0 a0 code44 len0"},
        // No address: the stack's default; an unknown service type leaves its default too.
        {"no address", "00 01 09 00 03 00 40 00 00 00 00 00 00 00 03 09 00 00 00 00 00 00 00 44 00 00", true,
         "t0 d0 s0 n0 g0/0 b0 l0 0ms r0 svc0 p0 a0 code44 len0"},
        {"228 bytes", "00 01 02 00 00 00 00 00 00 01 00 00 00 00 03 09 00 00 00 00 00 00 00 45 00 E4", true,
         "t1 d0 s3 n9 g0/0 b0 l0 0ms r0 svc2 p0 a0 code45 len228"},
        {"229 bytes", "00 01 02 00 00 00 00 00 00 01 00 00 00 00 03 09 00 00 00 00 00 00 00 45 00 E5", false, ""},
        {"65535 bytes", "00 01 02 00 00 00 00 00 00 01 00 00 00 00 03 09 00 00 00 00 00 00 00 45 FF FF", false, ""},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = bytesOf(c.value);
        const ExplicitLonMsgOut out(bytes.data(), bytes.size());
        lonstack::LtMsgOut message;
        EXPECT_EQ(c.filled, out.fill(message)) << c.name;
        if (c.filled) {
            EXPECT_EQ(c.expect, describe(message)) << c.name;
        }
    }
    // Longer than the value: the rest is cut; shorter: the rest is zero.
    std::vector<uint8_t> longer(300, 0x01);
    const ExplicitLonMsgOut cut(longer.data(), longer.size());
    EXPECT_EQ(0x0101, cut.getTrackingId());
    EXPECT_EQ(0x01, cut.getBytes()[ExplicitLonMsgOut::VALUE_SIZE - 1]);
    const uint8_t two[] = {0x00, 0x05};
    const ExplicitLonMsgOut shorter(two, 2);
    EXPECT_EQ(5, shorter.getTrackingId());
    EXPECT_EQ(0, shorter.getDataLength());
}

} // namespace
