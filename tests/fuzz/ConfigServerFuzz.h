#pragma once

// The configuration server's parsers of outside input: the channel archive, which the host can
// write ("configurationDump"), and the protocol viewer, which shows received datagrams. The
// seeded fuzz tests and the libFuzzer entries share the seeds and the properties.

#include "fuzz/FuzzSeeds.h"

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/ModelTestSupport.h"
#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

inline std::string storedChannel(CLtipChannel& channel)
{
    const std::vector<uint8_t> bytes = cs_test::storeChannel(channel);
    return std::string(bytes.begin(), bytes.end());
}

inline std::unique_ptr<CLtipChannel> loadedChannel(std::string_view bytes)
{
    return cs_test::loadChannel(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline const FuzzInputs& channelArchiveInputs()
{
    static const FuzzInputs inputs = [] {
        FuzzInputs made;
        CLtipChannel plain;
        plain.m_nNodeType = 1;
        plain.m_strName = "CS";
        plain.m_strDescription = "This could be your channel";
        plain.m_pConfigServer = new CLtipConfigServer(&plain, nullptr);
        made.seeds.push_back(storedChannel(plain));

        CLtipChannel full;
        full.m_strName = "Full";
        full.m_membersPacket.assign(24, 4);
        full.m_nMembersPacketLength = 24;
        auto* nat = new CLtipNATDevice(&full);
        nat->m_strName = "N";
        nat->m_u32IpAddress = 0x0A000001;
        full.m_natDevices.push_back(nat);
        full.m_pConfigServer = new CLtipConfigServer(&full, nat);
        for (int i = 0; i < 3; ++i) {
            auto* d = new CLtipDev(&full);
            d->m_strName = i == 0 ? "R1" : "R2";
            d->m_u32IpAddress = 0xC0A80114u + static_cast<uint32_t>(i);
            d->m_u16Port = 1628;
            d->m_routing.assign(12, 8);
            d->m_iChnlRoutingPktSize = 12;
            d->m_nRoutingSizeValue = 3;
            d->m_registration.assign(40, 3);
            d->m_nRegistrationLength = 40;
            if (i == 1) {
                d->m_pNatDevice = nat;
                nat->m_members.Add(d);
            }
            full.m_members.Add(d);
        }
        made.seeds.push_back(storedChannel(full));
        made.tokens = {std::string("\x00\x00\x00\x00", 4), std::string("\x01\x00\x00\x00", 4),
                       std::string("\x03\x00\x00\x00", 4), std::string("\xFF\xFF\xFF\xFF", 4),
                       std::string("\xFF\xFF\xFF\x7F", 4), std::string("\x00\x00\x01\x00", 4), "R1",
                       std::string("\x05\x00\x00\x00", 4)};
        made.alphabet = std::string("\x00\x01\x02\x03\x05\x0C\x10\x40\x7B\x7F\x80\xFE\xFF", 13) + "ACRSN";
        return made;
    }();
    return inputs;
}

// Whatever is loaded is a whole model, and storing it is stable: what was stored loads and
// stores to the same bytes.
inline std::string channelArchiveFault(std::string_view bytes)
{
    const std::unique_ptr<CLtipChannel> channel = loadedChannel(bytes);
    for (int i = 0; CLtipDev* d = channel->m_members.GetAt(i); ++i) {
        if (d->m_pChannel != channel.get()) return "a member of another channel";
        if (d->m_pNatDevice != nullptr && !d->m_pNatDevice->m_members.Contains(d))
            return "a member behind a box that does not list it";
        if (d->m_registration.size() != d->m_nRegistrationLength) return "a registration copy of the wrong length";
        if (d->m_routing.size() != d->m_iChnlRoutingPktSize) return "a routing copy of the wrong length";
        if (d->m_nRoutingSizeValue == 3) return "a routing size value of 3";
    }
    if (channel->m_pConfigServer != nullptr && channel->m_pConfigServer->m_pNatDevice != nullptr &&
        std::find(channel->m_natDevices.begin(), channel->m_natDevices.end(),
                  channel->m_pConfigServer->m_pNatDevice) == channel->m_natDevices.end())
        return "a server behind a box the channel does not have";
    if (channel->m_u32VendorModeDeadline != 0 || channel->m_u32BroadcastDeadline != 0 || channel->m_u32PerfDeadline != 0)
        return "a deadline was loaded";
    const std::string once = storedChannel(*channel);
    const std::string twice = storedChannel(*loadedChannel(once));
    if (once != twice) return "storing again gives other bytes";
    return std::string();
}

// A viewer that keeps only what the property needs.
class CountingViewer : public LtIpProtocolViewer {
public:
    size_t lines = 0;
    size_t borders = 0;
    size_t longest = 0;
    bool sizeShown = false;
    std::string sizeLine;

protected:
    void Show(const char* line) override
    {
        const std::string text(line);
        ++lines;
        if (text.size() == 82 && (text[0] == '/' || text[0] == '\\')) ++borders;
        if (text == sizeLine) sizeShown = true;
        // Hex and byte lists are as long as the packet lets them be.
        if (text.find("bytes: ") == std::string::npos && text.find("addresses: ") == std::string::npos &&
            !(text.size() > 2 && text[2] == ' ' && std::isxdigit(static_cast<unsigned char>(text[0]))))
            longest = std::max(longest, text.size());
    }
};

// Any datagram is shown inside its two borders with its size, in lines of at most 127
// characters, and never read past its end.
inline std::string protocolViewerFault(std::string_view bytes)
{
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    CountingViewer viewer;
    viewer.sizeLine = "Size: " + std::to_string(bytes.size());
    viewer.ShowPacket(!bytes.empty() && (bytes[0] & 1) != 0, nullptr, static_cast<uint32_t>(exact.size()),
                      exact.empty() ? nullptr : exact.data());
    if (viewer.borders != 2) return "not two borders";
    if (!viewer.sizeShown) return "no size line";
    if (viewer.longest > 127) return "a line longer than 127 characters";
    if (viewer.lines > 400 + bytes.size() / 4) return "more lines than the packet holds";
    return std::string();
}

inline const FuzzInputs& protocolViewerInputs()
{
    static const FuzzInputs inputs = [] {
        FuzzInputs made;
        auto packet = [](int type, const std::string& body, int extended = 0) {
            std::string p;
            p += '\0';
            p += static_cast<char>(20 + body.size());
            p += '\x01';
            p += static_cast<char>(type);
            p += static_cast<char>(extended);
            p += std::string(15, '\0');
            p += std::string(static_cast<size_t>(4 * extended), '\x0A');
            return p + body;
        };
        made.seeds = {packet(4, std::string(12, '\0') + std::string("\x00\x02\x00\x00", 4) + std::string(24, '\x7F')),
                      packet(8, std::string(28, '\x01') + std::string("\x00\x06\x00\x00\x00\x02\x00\x03", 8) +
                                    std::string(11, '\x33')),
                      packet(113, std::string(60, '\x02') + std::string("\x02R1", 3), 3),
                      packet(243, std::string(24, '\0') + "CET-1CEST"),
                      packet(246, std::string(4, '\0') + "product name 16!" + std::string(8, '\x01')),
                      packet(242, std::string(16, '\x55')),
                      packet(99, std::string(16, '\x08')),
                      packet(104, std::string(16, '\x04')),
                      packet(7, std::string(8, '\x03')),
                      packet(200, "")};
        made.tokens = {std::string("\xFF\xFF", 2), std::string("\x00\x00", 2), std::string("\x03", 1),
                       std::string("\xC8", 1), std::string("\x83\x00\x00\x00", 4)};
        made.alphabet = std::string("\x00\x01\x03\x04\x07\x08\x63\x64\x68\x71\x7F\xC8\xF2\xF3\xF6\xFF", 16);
        return made;
    }();
    return inputs;
}

} // namespace fuzz
} // namespace kest
