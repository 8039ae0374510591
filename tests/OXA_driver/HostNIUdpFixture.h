#pragma once

// The host network interface on an IP-852 channel of its own, over UDP on loopback: the
// lonsim tool serves the example network (its router gw1 on 127.0.0.4, the interface's
// channel its static member) in a process of its own, and the driver's node takes the
// fixture's own application's place on the channel, configured in domain 11 as 1/126.

#include "platform/lonstack_udp/UdpFixture.h"

#include "OXA_driver/HostNI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace lonstack_test {

class HostNIUdpFixture : public UdpFixture {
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
    void start(bool routerIsSimPeer = true)
    {
        _lonsim = startLonsimExample(LONSIM_PATH, LONSIM_IP852_EXAMPLE, routerIsSimPeer);
        ASSERT_GT(_lonsim, 0);
        _host.reset();
        _ni = std::make_unique<HostNI>(kHostIndex, _channel.get(), nullptr);
        ASSERT_EQ(LT_NO_ERROR, _ni->getRegistrationResult());
        _ni->updateDomainConfiguration(0, domainEntry(0, "11", 1, 126), false, false);
        _ni->goConfigured();
        _ni->setOffline(false);
    }
    // The call on a thread of its own; its retries run on the stack's clock, slowly enough for
    // the answers to come over UDP.
    bool whileAdvancing(const std::function<bool()>& call)
    {
        std::atomic<bool> done{false};
        bool answer = false;
        std::thread caller([&] {
            answer = call();
            done = true;
        });
        for (int step = 0; step < 20000 && !done.load(); ++step) {
            _clock.clock().advance(16);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        caller.join();
        return answer;
    }

    pid_t _lonsim = -1;
    std::unique_ptr<HostNI> _ni;
};

} // namespace lonstack_test
