/*
 * Builds a channel with member devices and NAT boxes under a manual clock, and turns channels into
 * archive bytes and back. What storeChannel() returns can go to loadChannel(), whole or cut short.
 * Addresses are kept in host order in the model, as ip() gives them; inAddr() swaps them for
 * socket structures.
 */
#pragma once

// A channel with members built in a few lines, for the tests of the channel model.

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

namespace cs_test {

inline std::vector<uint8_t> storeChannel(CLtipChannel& channel)
{
    CFile file;
    CArchive ar(file, true);
    channel.Serialize(ar);
    return file.GetData();
}

// Loads into a new channel; broken tells whether the archive came up short.
inline std::unique_ptr<CLtipChannel> loadChannel(const uint8_t* bytes, size_t length, bool* broken = nullptr)
{
    CFile file;
    file.Write(bytes, static_cast<uint32_t>(length));
    CArchive ar(file, false);
    auto channel = std::make_unique<CLtipChannel>();
    channel->Serialize(ar);
    // The channel is returned even if the bytes ran out, so a test with cut data has to look at
    // broken.
    if (broken != nullptr) *broken = ar.IsBroken();
    return channel;
}

inline in_addr inAddr(uint32_t hostOrder)
{
    in_addr a;
    a.s_addr = htonl(hostOrder);
    return a;
}

// "a.b.c.d" in host order.
inline uint32_t ip(const char* dotted)
{
    return ntohl(::inet_addr(dotted));
}

class ChannelFixture {
public:
    ChannelFixture() : clock(1000000, 1700000000000ull)
    {
        channel = std::make_unique<CLtipChannel>();
        channel->m_strName = "CS";
        channel->m_u32IpAddress = ip("192.168.1.10");
        channel->m_u16Port = 1629;
    }

    CLtipDev* member(const char* name, const char* address, uint16_t port, CLtipNATDevice* nat = nullptr)
    {
        CLtipDev* d = new CLtipDev(channel.get());
        d->m_strName = name;
        d->m_u32IpAddress = ip(address);
        d->m_u16Port = port;
        d->m_pNatDevice = nat;
        channel->m_members.Add(d);
        // The link goes both ways: the device points to its NAT box and the box lists the device.
        // Setting only one side would leave the model inconsistent.
        if (nat != nullptr) nat->m_members.Add(d);
        return d;
    }
    CLtipNATDevice* natBox(const char* name, const char* address)
    {
        CLtipNATDevice* nat = new CLtipNATDevice(channel.get());
        nat->m_strName = name;
        nat->m_u32IpAddress = ip(address);
        channel->m_natDevices.push_back(nat);
        return nat;
    }

    // Declared before the channel, so it is set up first and torn down last, and the channel sees
    // only the manual clock.
    lonstack_test::ManualClockScope clock;
    std::unique_ptr<CLtipChannel> channel;
};

} // namespace cs_test
