#pragma once

// A fixture that runs a channel listener for a channel on 127.0.0.10, on a port the system
// chose, with the stack's manual clock, and the members the tests play (ListenerPeers.h).

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace cs_test {

// A channel "CS1" on 127.0.0.10 in standard mode, served by its listener on a port the
// system chose, with an orphan channel for routers that register from unknown addresses.
class ListenerFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kServer = kServerAddress;
    static constexpr uint32_t kChannelId = 7;

    ListenerFixture()
    {
        orphans = std::make_unique<CLtipChannel>();
        orphans->m_strName = "Orphans";
        orphans->m_nNodeType = CLtipNode::TYPE_ORPHANS;
        channel = std::make_unique<CLtipChannel>();
        channel->m_strName = "CS1";
        channel->m_nNodeType = CLtipNode::TYPE_CHANNEL;
        channel->m_u32IpAddress = kServer;
        channel->m_u32PortFlag = 1;
        channel->m_bStandardMode = 1;
        channel->m_nChannelId = kChannelId;
        channel->m_nChannelTimeout = 1200;
    }

    void start(bool withOrphans = true)
    {
        CChannelListener* l = listener();
        ASSERT_NE(l, nullptr);
        l->m_pMessageSink = &sink;
        if (withOrphans) l->m_pNewMemberChannel = orphans.get();
        ASSERT_TRUE(l->SetupListener(channel.get()));
        port = locked([&] { return channel->m_u16Port; });
        ASSERT_NE(port, 0);
        // The announcement of the new port is the fixture's business, not the test's.
        locked([&] {
            channel->m_u32BroadcastDeadline = 0;
            return 0;
        });
    }

    CChannelListener* listener() { return dynamic_cast<CChannelListener*>(channel->m_pListener.get()); }

    template <class F>
    auto locked(F f) -> decltype(f())
    {
        channel->Lock();
        struct Unlock {
            CLtipChannel& c;
            ~Unlock() { c.Unlock(); }
        } unlock{*channel};
        return f();
    }

    // A member of the channel, enabled unless said otherwise.
    CLtipDev* member(const char* name, uint32_t address, uint16_t memberPort, bool enabled = true)
    {
        return locked([&] {
            CLtipDev* d = new CLtipDev(channel.get());
            d->m_strName = name;
            d->m_u32IpAddress = address;
            d->m_u16Port = memberPort;
            d->m_bDisabled = enabled ? 0 : 1;
            d->m_nDeviceId = static_cast<uint32_t>(100 + channel->m_members.GetSize());
            channel->m_members.Add(d);
            if (!enabled) channel->m_disabledRouters.Add(d);
            return d;
        });
    }
    CLtipDev* member(const char* name, const UdpPeer& peer, bool enabled = true)
    {
        return member(name, peer.address(), peer.port(), enabled);
    }

    // Lets the listener run a pass now.
    void wake() { listener()->Socket().Event().Unlock(); }
    // Moves the stack's clock on and waits until the listener has seen it in a whole pass.
    void advance(uint64_t ms)
    {
        // A pass under way may have sent what the test saw and not yet taken its time: it
        // ends on the old clock first.
        const uint64_t running = listener()->Passes();
        eventually([&] {
            wake();
            return listener()->Passes() >= running + 1;
        });
        const uint64_t passes = listener()->Passes();
        clock.clock().advance(ms);
        eventually([&] {
            wake();
            return listener()->Passes() >= passes + 2;
        });
    }

    bool send(const UdpPeer& from, const Bytes& bytes) { return from.send(bytes, kServer, port); }

    static bool eventually(const std::function<bool()>& check, int ms = 3000)
    {
        return kest::testing::eventually(check, ms);
    }
    // True when the condition holds all along ms.
    static bool stays(const std::function<bool()>& check, int ms = 400)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (!check()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return check();
    }
    bool logged(const std::string& text, size_t n = 1, int ms = 3000)
    {
        return eventually([&] { return debug.count(0, text) >= n; }, ms);
    }

    lonstack_test::ManualClockScope clock;
    DebugLines debug;
    UpdateSink sink;
    std::unique_ptr<CLtipChannel> orphans;
    std::unique_ptr<CLtipChannel> channel;
    uint16_t port = 0;
};

} // namespace cs_test
