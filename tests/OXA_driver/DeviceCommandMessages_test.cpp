// The messages a LON device hands the commissioning task: the timer rule every one of them
// applies, and the snapshots built from a device.

#include "OXA_driver/DeviceApplicationDownloadMessage.h"
#include "OXA_driver/DeviceApplicationStateMessage.h"
#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceQueryBindingMessage.h"
#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/RouterCommissionMessage.h"

#include <gtest/gtest.h>

using namespace kest;
using namespace kest::testing;
using namespace kest::lon_driver;

namespace {

// Five message types take the same three inputs, so one table of cases runs through each
// constructor and a type that skips the rule shows up under its own expectation. The rule wants
// timer times retries to cover the minimum response time: it raises the retries first and, once
// they would pass 15, the timer instead.
TEST(DeviceCommandMessages, EveryTimedMessageStretchesItsTimerToTheMinimumResponseTime)
{
    // First row traced: 12 s is cut to 10 s, 10000 / 100 would be 100 retries, so the retries stop
    // at 15 and the timer becomes 10000 / 15 = 666. Fourth row: 3000 / 512 gives 5, more than the
    // 2 asked for. Last row: 1000 / 512 gives 1, and the 3 asked for stay, as the rule does not
    // lower retries.
    const struct {
        int32_t responseTime, timer, retries;
        int32_t expectedTimer, expectedRetries;
    } cases[] = {
        {12, 100, 3, 666, 15},  // 10 s at most: above 15 retries the timer grows
        {2, 512, 3, 512, 3},    // 2000 / 512 is 3: stays, below 2 s as it is
        {0, 100, 3, 100, 3},    // no minimum
        {3, 512, 2, 512, 5},    // 3000 / 512
        {5, 0, 3, 0, 3},        // no timer
        {1, 512, 3, 512, 3},    // already long enough
    };
    const NeuronId id("0A0000000021");
    for (const auto& c : cases) {
        // The trace carries the inputs because the expectations below print only the results,
        // which several rows share.
        SCOPED_TRACE(std::to_string(c.responseTime) + " s, " + std::to_string(c.timer) + " ms, " +
                     std::to_string(c.retries));
        const DeviceApplicationStateMessage state(true, false, false, id, c.timer, c.retries, c.responseTime);
        EXPECT_EQ(c.expectedTimer, state.txTimer);
        EXPECT_EQ(c.expectedRetries, state.retries);
        const DeviceApplicationDownloadMessage image(false, id, "/tmp/x.apb", c.timer, c.retries, c.responseTime);
        EXPECT_EQ(c.expectedTimer, image.txTimer);
        EXPECT_EQ(c.expectedRetries, image.retries);
        // The three values after the response time are table sizes, the address count first. They
        // have no part in the timer rule and are there only to fill the constructor.
        const DeviceQueryBindingMessage query(id, c.timer, c.retries, c.responseTime, 1, 2, 3);
        EXPECT_EQ(c.expectedTimer, query.txTimer);
        EXPECT_EQ(c.expectedRetries, query.retries);
        const DeviceCommissionMessage commission(true, id, DomainId(), base::ProgId(), 1, 2, c.timer, c.retries,
                                                 c.responseTime, 4);
        EXPECT_EQ(c.expectedTimer, commission.txTimer);
        EXPECT_EQ(c.expectedRetries, commission.retries);
        const RouterCommissionMessage router(true, id, DomainId(), 1, 2, 3, 4, c.timer, c.retries, c.responseTime,
                                             5, 6, 0);
        EXPECT_EQ(c.expectedTimer, router.txTimer);
        EXPECT_EQ(c.expectedRetries, router.retries);
    }
}

// The constructor limits the mode and the name lookup does not: 5 is stored as 3 and so reads as
// Repeater, while 4 given straight to modeName yields an empty string. Outside 0 to 3 the lookup
// returns that empty string and not null, so a caller can print it as it is.
TEST(DeviceCommandMessages, RouterModesAndTheirNames)
{
    const NeuronId id("0A0000000010");
    const struct {
        int32_t mode;
        int32_t sent;
        const char* name;
    } cases[] = {{0, 0, "Configured"}, {1, 1, "Learning"}, {2, 2, "Bridge"}, {3, 3, "Repeater"}, {5, 3, "Repeater"}};
    for (const auto& c : cases) {
        const RouterCommissionMessage message(true, id, DomainId(), 1, 2, 3, 4, 512, 3, 0, 5, 6, c.mode);
        EXPECT_EQ(c.sent, message.routerMode) << c.mode;
        EXPECT_STREQ(c.name, RouterCommissionMessage::modeName(message.routerMode));
    }
    EXPECT_STREQ("", RouterCommissionMessage::modeName(4));
    EXPECT_STREQ("", RouterCommissionMessage::modeName(-1));
}

class DeviceCommandSnapshots : public LonBusFixture {
protected:
    // Gives the snapshot tests a device with one address entry, one variable and sizes of 15, 40
    // and 4, all different, so that a swapped count cannot pass unseen. The entries sit at 2 and
    // 1, not at 0, which also shows that the index survives the copy. Returns null when the device
    // could not be put, so callers assert first.
    DriverDevice* putBoundDevice(int id)
    {
        DriverDevice* device =
            putDevice(id,
                      R"("uniqueId":"0A0000000021","programId":"9000010203040506","address":{"channelId":513,)"
                      R"("domain":[{"domainId":"1122","domainLength":2,"subnet":3,"nodeId":9}]})",
                      "");
        if (!device) return nullptr;
        device->addressTable.setMaxCount(15);
        lonstack::LtAddressConfiguration entry(2);
        entry.setAddressType(1);
        entry.setSubnet(3);
        entry.setNode(10);
        device->addressTable.addEntry(2, entry);
        device->nvConfigTable.setCounts(40, 4);
        lonstack::LtNetworkVariableConfiguration nv(1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
        nv.setSelector(0x0123);
        device->nvConfigTable.addEntry(1, nv);
        device->expandedCommands = true;
        return device;
    }
};

TEST_F(DeviceCommandSnapshots, ACommissionCopiesTheTablesADecommissionOnlyTheirSizes)
{
    DriverDevice* device = putBoundDevice(30);
    ASSERT_NE(nullptr, device);
    const DeviceCommissionMessage commission(true, *device);
    EXPECT_TRUE(commission.commission);
    EXPECT_EQ(NeuronId("0A0000000021"), commission.neuronId);
    EXPECT_EQ("11 22", commission.domain.toString());
    EXPECT_EQ("9000010203040506", commission.programId.toString());
    EXPECT_EQ(3, commission.subnet);
    EXPECT_EQ(9, commission.node);
    EXPECT_EQ(513, commission.channelId);
    EXPECT_EQ(15, commission.addressTableSize);
    EXPECT_EQ(40, commission.nvCount);
    EXPECT_EQ(4, commission.aliasCount);
    EXPECT_TRUE(commission.expandedCommands);
    EXPECT_FALSE(commission.authenticated);
    ASSERT_NE(nullptr, commission.addressTable.getEntry(2));
    EXPECT_EQ(10, commission.addressTable.getEntry(2)->getNode());
    ASSERT_NE(nullptr, commission.nvConfigTable.getEntry(1));

    // Deep copies: the device's later edits do not reach the job.
    device->nvConfigTable.addEntry(1, lonstack::LtNetworkVariableConfiguration(
                                          1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0));
    // The device's entry 1 has just been replaced by one without a selector set. A message that
    // shared the entry with the device would no longer show 0x0123 here.
    EXPECT_EQ(0x0123, commission.nvConfigTable.getEntry(1)->getSelector());

    // A decommission has nothing to write from the tables, but the task still has to know how many
    // entries to clear. That is why the sizes 15, 40 and 4 stay although both tables hold no
    // entries.
    const DeviceCommissionMessage decommission(false, *device);
    EXPECT_FALSE(decommission.commission);
    EXPECT_TRUE(decommission.addressTable.getEntries().empty());
    EXPECT_TRUE(decommission.nvConfigTable.getEntries().empty());
    EXPECT_EQ(15, decommission.addressTableSize);
    EXPECT_EQ(40, decommission.nvCount);
    EXPECT_EQ(4, decommission.aliasCount);
    EXPECT_EQ(15, decommission.addressTable.getMaxCount());

    const DeviceQueryBindingMessage query(*device);
    EXPECT_EQ(15, query.addressTableSize);
    EXPECT_EQ(40, query.nvCount);
    EXPECT_EQ(4, query.aliasCount);
    int32_t timer = 0;
    int32_t retries = 0;
    // The device fills both variables through references. The query message has to carry the same
    // pair, so the expected values are taken from the device and not written down as numbers.
    device->getTransactionTimerAndRetries(timer, retries);
    EXPECT_EQ(timer, query.txTimer);
    EXPECT_EQ(retries, query.retries);
}

// Passes null for the far side: its subnet and channel come out as 0, while the near side keeps 3,
// 9 and 513 from the device. The tables are 256 bytes, two sides of 16 rows with 8 bytes each.
TEST_F(DeviceCommandSnapshots, ARouterDecommissionIsARepeaterWithZeroTables)
{
    DriverDevice* nearSide = putBoundDevice(30);
    ASSERT_NE(nullptr, nearSide);
    const RouterCommissionMessage message(false, *nearSide, nullptr, 3);
    EXPECT_FALSE(message.commission);
    EXPECT_EQ(3, message.routerMode);
    EXPECT_EQ(256u, message.routingTables.size());
    // An assertion, not an expectation: the first byte that is not zero ends the test instead of
    // adding up to 256 failures.
    for (uint8_t byte : message.routingTables) ASSERT_EQ(0, byte);
    EXPECT_EQ(3, message.nearSubnet);
    EXPECT_EQ(9, message.nearNode);
    EXPECT_EQ(0, message.farSubnet);
    EXPECT_EQ(513, message.nearChannelId);
    EXPECT_EQ(0, message.farChannelId);
}

} // namespace
