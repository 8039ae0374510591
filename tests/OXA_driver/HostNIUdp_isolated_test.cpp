// The host network interface on an IP-852 channel of its own, over UDP on loopback: the
// lonsim tool serves the example network (its router gw1 on 127.0.0.4, the interface's
// channel its static member) in a process of its own, and the interface asks a device
// behind the router for its status. A program of its own: the fixture sets the stack's
// process-wide persistence folder, unique id and report callback.

#include "platform/lonstack_udp/UdpFixture.h"

#include "OXA_driver/HostNI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace lonstack_test {
namespace {

class HostNIUdp : public UdpFixture {
protected:
    void TearDown() override
    {
        _ni.reset();
        if (_lonsim > 0) {
            kill(_lonsim, SIGTERM);
            EXPECT_EQ(0, waitExit(_lonsim, 10000));
        }
        UdpFixture::TearDown();
    }
    // The example served by the tool, with the driver's node on the channel in place of
    // the fixture's own application, configured in domain 11 as 1/126.
    void start()
    {
        _lonsim = startLonsimExample(LONSIM_PATH, LONSIM_IP852_EXAMPLE);
        ASSERT_GT(_lonsim, 0);
        _host.reset();
        _ni = std::make_unique<HostNI>(kHostIndex, _channel.get(), nullptr);
        ASSERT_EQ(LT_NO_ERROR, _ni->getRegistrationResult());
        _ni->updateDomainConfiguration(0, domainEntry(0, "11", 1, 126), false, false);
        _ni->goConfigured();
        _ni->setOffline(false);
    }

    pid_t _lonsim = -1;
    std::unique_ptr<HostNI> _ni;
};

TEST_F(HostNIUdp, ADeviceBehindTheToolsRouterAnswersWithItsStatus)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const LtUniqueId fcu1 = idOf("04A1B2C30001");
    LtStatus status;
    bool answered = false;
    // The tool may still be starting: a few tries, each within its retries.
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            CMutexLock guard;
            HostNI* ni = HostNI::getHostNI(guard);
            answered = ni && ni->queryStatus(&fcu1, 512, 3, status, false);
            done = true;
        });
        // The retries run on the stack's clock, slowly enough for the answers to come over UDP.
        for (int step = 0; step < 2000 && !done.load(); ++step) {
            _clock.clock().advance(16);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        caller.join();
    }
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
