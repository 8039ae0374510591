// The commissioning task over IP-852 on loopback: the lonsim tool serves the example
// network in a process of its own, and fcu1 behind its router gw1 is commissioned through
// the driver's host network interface. The expanded commands are the project's own forms:
// they go only to peers the description lists as simulated. A program of its own: the
// fixture sets the stack's process-wide persistence folder, unique id and report callback.

#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/HostNIUdpFixture.h"

#include <gtest/gtest.h>

namespace lonstack_test {
namespace {

using kest::lon_driver::DeviceCommissionMessage;
using kest::lon_driver::DeviceCommissionTask;
using kest::lon_driver::DomainId;
using kest::lon_driver::NeuronId;

class DeviceCommissionUdp : public HostNIUdpFixture {
protected:
    void startAnswering(bool routerIsSimPeer)
    {
        ASSERT_NO_FATAL_FAILURE(start(routerIsSimPeer));
        // The tool may still be starting: its device answers first.
        const LtUniqueId fcu1 = idOf("04A1B2C30001");
        bool answered = false;
        for (int attempt = 0; attempt < 20 && !answered; ++attempt)
            answered = whileAdvancing([&] {
                CMutexLock guard;
                HostNI* ni = HostNI::getHostNI(guard);
                LtStatus status;
                return ni && ni->queryStatus(&fcu1, 512, 3, status, false);
            });
        ASSERT_TRUE(answered);
    }
    DeviceCommissionMessage fcu1Message(bool expanded)
    {
        DeviceCommissionMessage message(true, NeuronId("04A1B2C30001"), DomainId("11"),
                                        kest::base::ProgId("9FFFFF0501840401"), 1, 21, 512, 3, 0, 1);
        message.expandedCommands = expanded;
        message.addressTableSize = 2;
        message.nvCount = 2;
        message.addressTable.setMaxCount(2);
        message.nvConfigTable.setCounts(2, 0);
        LtAddressConfiguration entry(0);
        entry.setAddressType(1);
        entry.setSubnet(1);
        entry.setNode(126);
        message.addressTable.addEntry(0, entry);
        return message;
    }
};

TEST_F(DeviceCommissionUdp, ADeviceBehindTheToolsRouterIsCommissionedThroughTheInterface)
{
    ASSERT_NO_FATAL_FAILURE(startAnswering(true));
    const DeviceCommissionMessage message = fcu1Message(false);
    int32_t state = -1;
    std::string error;
    EXPECT_TRUE(whileAdvancing([&] { return DeviceCommissionTask::commissionDevice(message, state, error); }))
        << error;
    EXPECT_EQ(LtStatus::STATE_CONFIGURED, state & LtStatus::STATE_MASK);
    // Configured in domain 11 as 1/21: it answers there now.
    const LtUniqueId fcu1 = idOf("04A1B2C30001");
    LtDomainConfiguration domain;
    EXPECT_TRUE(whileAdvancing([&] {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        return ni && ni->queryDomain(&fcu1, 512, 3, domain, false, 0);
    }));
    EXPECT_EQ(1, domain.getSubnet());
    EXPECT_EQ(21, domain.getNode());
}

TEST_F(DeviceCommissionUdp, TheExpandedFormsAreRefusedTowardsAPeerNotKnownAsSimulated)
{
    ASSERT_NO_FATAL_FAILURE(startAnswering(false));
    ReportLog::instance().clear();
    const DeviceCommissionMessage message = fcu1Message(true);
    int32_t state = -1;
    std::string error;
    EXPECT_FALSE(whileAdvancing([&] { return DeviceCommissionTask::commissionDevice(message, state, error); }));
    EXPECT_EQ("Write address table entries failed", error);
    bool refused = false;
    for (const std::string& line : ReportLog::instance().lines())
        refused = refused || line.find("Urgent: unverified LonTalk form 0x70 refused towards 127.0.0.4:") !=
                                 std::string::npos;
    EXPECT_TRUE(refused) << ::testing::PrintToString(ReportLog::instance().lines());
}

} // namespace
} // namespace lonstack_test
