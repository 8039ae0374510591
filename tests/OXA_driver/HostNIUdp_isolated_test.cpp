// The host network interface on an IP-852 channel of its own, over UDP on loopback, asks a
// device behind lonsim's router for its status. A program of its own: the fixture sets the
// stack's process-wide persistence folder, unique id and report callback.

#include "OXA_driver/HostNIUdpFixture.h"

#include <gtest/gtest.h>

namespace lonstack_test {
namespace {

using HostNIUdp = HostNIUdpFixture;

TEST_F(HostNIUdp, ADeviceBehindTheToolsRouterAnswersWithItsStatus)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const LtUniqueId fcu1 = idOf("04A1B2C30001");
    LtStatus status;
    bool answered = false;
    // The tool may still be starting: a few tries, each within its retries.
    for (int attempt = 0; attempt < 20 && !answered; ++attempt)
        answered = whileAdvancing([&] {
            CMutexLock guard;
            HostNI* ni = HostNI::getHostNI(guard);
            return ni && ni->queryStatus(&fcu1, 512, 3, status, false);
        });
    ASSERT_TRUE(answered);
    // The tool's device is unconfigured, of model 36 and version 19.
    EXPECT_EQ(LtStatus::STATE_UNCONFIGURED, status.getNodeState() & LtStatus::STATE_MASK);
    EXPECT_EQ(36, status.getModelNumber());
    EXPECT_EQ(19, status.getVersionNumber());
    // Every byte of the answer was read: it gives the same 15 bytes back.
    byte bytes[LtStatus::WIRE_SIZE];
    EXPECT_EQ(LtStatus::WIRE_SIZE, status.toLonTalk(bytes, sizeof(bytes)));
}

} // namespace
} // namespace lonstack_test
