// What the driver reads of a device a scan found, on the virtual network: the channel it lands
// on by its channel id or its media, its type from its program id, its temporary id, and its
// transceiver from its communication parameters.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtCommParams.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <gtest/gtest.h>

#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

constexpr int kFttXcvr = 4;

std::string commParamsHex(int xcvrId)
{
    lonstack::LtCommParams params;
    if (!lonstack::LtXcvrId::getCommParams(xcvrId, params)) return std::string();
    std::string hex;
    util::BinaryUtils::bufferToString(hex, params.getData(), lonstack::LtCommParams::SIZE, "");
    return hex;
}

// On the segment of LON1: a device that names channel handle 5 and carries the FTT
// transceiver's parameters, one without channel id, and two routers of either family.
std::string network()
{
    return R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "c5", "neuronId": "0A0000000021", "programId": "9000010203040401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 2, "node": 21}], "channelId": 5,
         "commParams": ")" + commParamsHex(kFttXcvr) + R"("},
        {"name": "c0", "neuronId": "0A0000000022", "programId": "9000010203040401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 2, "node": 22}]},
        {"name": "lt", "neuronId": "0A0000000023", "programId": "8000010101000401", "attach": {"segment": "tp1"},
         "state": 2},
        {"name": "ip", "neuronId": "0A0000000024", "programId": "8000010101009A01", "attach": {"segment": "tp1"},
         "state": 2}
    ]
})";
}

class LonDriverDiscovery : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        ASSERT_FALSE(commParamsHex(kFttXcvr).empty());
        startHeldWithNi(network());
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("handle":1)"));
        host("PUT", "/~/21", docText(kLonChannelType, 21, R"("handle":5)"));
        drain();
    }
    int32_t transceiver(const lon_driver::NeuronId& id)
    {
        int32_t xcvrId = -2;
        withClockRunning([&] { xcvrId = driver->queryTransceiverId(id, false); });
        return xcvrId;
    }
    json::Value found(const std::string& neuronId, const std::string& programId)
    {
        lon_driver::DriverDevice device;
        device.setDriver(driver.get());
        const lon_driver::NeuronId id(neuronId);
        // A silent device's requests run out their retries on the stack's clock.
        withClockRunning([&] { driver->createDevice(id, base::ProgId(programId), device, id); });
        json::Value meta;
        device.getCfg()->getMeta()->toJson(meta);
        return meta;
    }
};

TEST_F(LonDriverDiscovery, AFoundDeviceIsFilledFromWhatItAnswers)
{
    const struct {
        const char* what;
        const char* neuronId;
        const char* programId;
        const char* channel; // its link "channel"
        const char* type;
        int nodeId;          // of domain entry 0, -1 without one
        int channelId;       // -1 without one
    } cases[] = {
        {"its channel id names a handle", "0A 00 00 00 00 21", "9000010203040401", "/~/21", "/~/type/dev/LON", 21, 5},
        {"channel id 0: the first channel of its media", "0A 00 00 00 00 22", "9000010203040401", "/~/20",
         "/~/type/dev/LON", 22, 0},
        {"a router of the LON family", "0A 00 00 00 00 23", "8000010101000401", "/~/20", "/~/type/dev/LON/RouterLt",
         0, 0},
        {"a router of the IP family", "0A 00 00 00 00 24", "8000010101009A01", "", "/~/type/dev/LON/RouterLtIp", 0, 0},
        // Nothing on the bus answers: only what its program id says.
        {"a device that does not answer", "0A 00 00 00 00 77", "9000010203040401", "/~/20", "/~/type/dev/LON", -1,
         -1},
    };
    int expectedId = -2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const json::Value meta = found(c.neuronId, c.programId);
        EXPECT_EQ(c.neuronId, meta["label"].asString());
        EXPECT_EQ(c.neuronId, meta["uniqueId"].asString());
        EXPECT_EQ(c.programId, meta["programId"].asString());
        EXPECT_EQ(c.type, meta["type"].asString());
        EXPECT_EQ(c.channel, meta["link"]["channel"].asString()) << meta.stringify(0);
        EXPECT_EQ(expectedId--, meta["id"].asInt32()) << "temporary ids count down from -2";
        const json::Value& address = meta["address"];
        if (c.nodeId < 0) {
            EXPECT_FALSE(address["domain"].isObject()) << address.stringify(0);
        } else {
            EXPECT_EQ(c.nodeId, address["domain"]["0"]["nodeId"].asInt32()) << address.stringify(0);
        }
        if (c.channelId < 0)
            EXPECT_EQ(nullptr, address.findProperty("channelId")) << address.stringify(0);
        else
            EXPECT_EQ(c.channelId, address["channelId"].asInt32()) << address.stringify(0);
    }
}

TEST_F(LonDriverDiscovery, TheTransceiverIsTheOneWhoseParametersTheDeviceHolds)
{
    EXPECT_EQ(kFttXcvr, transceiver(lon_driver::NeuronId("0A0000000021")));
    EXPECT_FALSE(received("c5", 0x6D).empty());
    // Parameters of no transceiver, no answer, no Neuron ID.
    EXPECT_EQ(-1, transceiver(lon_driver::NeuronId("0A0000000022")));
    EXPECT_EQ(-1, transceiver(lon_driver::NeuronId("0A0000000077")));
    EXPECT_EQ(-1, transceiver(lon_driver::NeuronId()));
    ni.reset();
    EXPECT_EQ(-1, transceiver(lon_driver::NeuronId("0A0000000021"))) << "without a host node";
}

} // namespace
