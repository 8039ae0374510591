// The rules a LON device's settings are brought into line with: its IP port, its subnet and
// node, and the exchange for the physical device a replacement id names.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_driver::NeuronId;

class DriverDeviceValidation : public LonBusFixture {
protected:
    void SetUp() override
    {
        LonBusFixture::SetUp();
        cacheLocalHost(R"(,"address":"127.0.0.1")");
        host("PUT", "/~/21", docText("/~/type/channel/LON/IP-852", 21, R"("hardwareType":"Ethernet")"));
        drain();
    }
    // A device the driver runs on the IP-852 channel, with what its address holds.
    DriverDevice* ipDevice(int id, const std::string& address)
    {
        std::string meta = R"("link":{"channel":"/~/21","host":"/~/40"},"uniqueId":"0A 00 00 00 00 )" +
                           std::to_string(id) + "\"";
        if (!address.empty()) meta += R"(,"address":{)" + address + "}";
        return putDevice(id, meta, "");
    }
};

TEST_F(DriverDeviceValidation, AnIpDeviceGetsAFreePortOrShowsItsConflict)
{
    const struct {
        int id;
        const char* address;
        int port;
        bool conflict;
    } cases[] = {
        {11, R"("ipPort":"1700")", 1700, false}, // a decimal text
        {12, R"("ipPort":1701)", 1701, true},    // beyond the range
        {13, "", 1628, false},                   // none: the highest free one
        {14, "", 1627, false},                   // the next device the next one down
        {15, R"("ipPort":1700)", 1700, true},    // another device has it
        {16, R"("ipPort":1499)", 1499, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        DriverDevice* d = ipDevice(c.id, c.address);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.port, d->getIpPort());
        EXPECT_EQ(c.conflict, hasStatus(*d, DriverDevice::statusPortConflict));
        EXPECT_EQ(c.conflict, d->hasMaintenanceStatus());
    }
    // A device that needs no port: on a native channel.
    DriverDevice* native = putDevice(17, R"("link":{"channel":"/~/20","host":"/~/40"},"address":{"ipPort":1701})", "");
    ASSERT_NE(nullptr, native);
    EXPECT_FALSE(hasStatus(*native, DriverDevice::statusPortConflict));
    // The conflict goes when the other device goes.
    host("DELETE", "/~/11");
    drain();
    DriverDevice* again = dynamic_cast<DriverDevice*>(driver->getDevice(15));
    again->validatePort();
    EXPECT_FALSE(hasStatus(*again, DriverDevice::statusPortConflict));
}

TEST_F(DriverDeviceValidation, WithoutAnAddressADeviceIsGivenOneAndItsBindingsMove)
{
    DriverDevice* ni = putDevice(2, R"("interface":"LON1","link":{"channel":"/~/20","host":"/~/40"})", "", kLonNiType);
    ASSERT_NE(nullptr, ni);
    ni->validateSubnetNode();
    EXPECT_EQ(223, ni->getSubnet(0));
    EXPECT_EQ(125, ni->getNodeId(0));

    DriverDevice* field = putDevice(5, lonAddress("0A 00 00 00 00 05"), "");
    ASSERT_NE(nullptr, field);
    field->validateSubnetNode();
    EXPECT_GT(field->getSubnet(0), 0);
    EXPECT_GT(field->getNodeId(0), 0);
    ASSERT_EQ(1u, field->getRecordedCalls().bindingMoves.size());
    EXPECT_EQ(std::make_pair(0, 0), field->getRecordedCalls().bindingMoves[0]) << "from the old address";
    // Once it has one, a second run keeps it.
    const int subnet = field->getSubnet(0);
    const int node = field->getNodeId(0);
    field->validateSubnetNode();
    EXPECT_EQ(subnet, field->getSubnet(0));
    EXPECT_EQ(node, field->getNodeId(0));
    EXPECT_EQ(1u, field->getRecordedCalls().bindingMoves.size());
    // A second device with the same pair loses it and gets another.
    DriverDevice* twin = putDevice(6, lonAddress("0A 00 00 00 00 06", subnet, node), "");
    ASSERT_NE(nullptr, twin);
    twin->validateSubnetNode();
    EXPECT_FALSE(twin->getSubnet(0) == subnet && twin->getNodeId(0) == node);
    EXPECT_EQ(1, twin->getRecordedCalls().bindingResets);
}

class DriverDeviceReplacement : public LonDriverFixture {
protected:
    DriverDevice* add(int id, const std::string& uniqueId, const std::string& more = std::string())
    {
        DriverDevice* d = addDevice(id, R"("uniqueId":")" + uniqueId + "\"" + more);
        addCommand(*d, DriverDevice::cmdCommission, schema::fragment::Cmd::PS_Done);
        return d;
    }
    static std::string replacement(const DriverDevice& d)
    {
        const auto* meta = d.getCfg()->getMeta();
        return meta->getReplacementId() ? *meta->getReplacementId() : "none";
    }
};

TEST_F(DriverDeviceReplacement, AReplacementIdExchangesTheDevicesNeuronIds)
{
    driver->SetManagementService(true);
    const std::string a = "0A 00 00 00 00 01";
    const std::string b = "0A 00 00 00 00 02";
    const std::string free = "0A 00 00 00 00 09";
    const std::string p1 = R"(,"programId":"9000010203040501")";
    const std::string p2 = R"(,"programId":"9000010203040502")";
    const struct {
        const char* what;
        std::string meta;       // of device 10; device 11 holds b with program id p1
        std::string uniqueId;   // of device 10 afterwards
        std::string kept;       // its "replacementId" afterwards
        std::string holderId;   // device 11's Neuron ID afterwards
        std::string commission; // device 10's "commission" afterwards
    } cases[] = {
        {"the same id", R"(,"replacementId":")" + a + "\"" + p1, a, a, b, "done"},
        {"an empty text names none", R"(,"replacementId":"")" + p1, a, "", b, "done"},
        {"a holder of another program", R"(,"replacementId":")" + b + "\"" + p2, a, "none", b, "done"},
        {"a holder of the same program", R"(,"replacementId":")" + b + "\"" + p1, b, "none", a, "request"},
        {"a free id", R"(,"replacementId":")" + free + "\"" + p1, free, "none", b, "request"},
        {"all zero unassigns", R"(,"replacementId":"000000000000")" + p1, "00 00 00 00 00 00", "000000000000", b,
         "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int id : {10, 11}) {
            auto it = driver->getDevices().find(std::to_string(id));
            if (it == driver->getDevices().end()) continue;
            delete it->second;
            driver->getDevices().erase(it);
        }
        DriverDevice* device = add(10, a, c.meta);
        DriverDevice* holder = add(11, b, p1);
        device->validateReplacementId();
        EXPECT_EQ(c.uniqueId, device->getUniqueId().toString());
        EXPECT_EQ(c.kept, replacement(*device));
        EXPECT_EQ(c.holderId, holder->getUniqueId().toString());
        EXPECT_EQ(c.commission, commandState(*device, DriverDevice::cmdCommission));
        // A second run changes nothing more.
        device->validateReplacementId();
        EXPECT_EQ(c.uniqueId, device->getUniqueId().toString());
    }
}

} // namespace
} // namespace testing
} // namespace kest

namespace kest {
namespace testing {
namespace {

// Handed out by the driver, except when an NSS database gives the handles.
TEST_F(DriverDeviceReplacement, AHandleIsHandedOutUnlessTheNssDatabaseGivesThem)
{
    DriverDevice* first = add(10, "0A 00 00 00 00 01");
    first->validateHandle();
    EXPECT_EQ(1, first->getHandle());
    driver->setDriverMode("nss");
    DriverDevice* second = add(11, "0A 00 00 00 00 02");
    second->validateHandle();
    EXPECT_FALSE(second->hasHandle());
    DriverDevice* third = add(12, "0A 00 00 00 00 03", R"(,"handle":7)");
    third->validateHandle();
    EXPECT_EQ(7, third->getHandle());
    EXPECT_EQ(1u, driver->getDeviceNumberRange().getUsed().count(7));
}

} // namespace
} // namespace testing
} // namespace kest
