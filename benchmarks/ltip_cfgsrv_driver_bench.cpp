// The configuration server in the LON driver: 1,000 update messages of the listeners applied
// to four member documents (renames, addresses, status, server keys), beside the address-key
// writes alone that those messages make at the least.
#include "BenchSupport.h"

#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "fuzz/CfgSrvDriverProperties.h"
#include "kest/base/Logger.h"

#include <string>
#include <vector>

namespace {

using kest::lon_ltip_config_server::UpdateMsg;

constexpr int kMessages = 1000;

std::vector<UpdateMsg> mixedMessages()
{
    std::vector<UpdateMsg> messages;
    const uint32_t kinds[] = {UpdateMsg::eUpdateRouterName, UpdateMsg::eUpdateRouterIP, UpdateMsg::eUpdateDeviceStatus,
                              UpdateMsg::eUpdateRouterCS};
    for (int i = 0; i < kMessages; ++i) {
        UpdateMsg m;
        m.m_nKind = kinds[i % 4];
        m.m_nDeviceId = kest::fuzz::CfgSrvDriverRig::kFirstMember + (i / 4) % kest::fuzz::CfgSrvDriverRig::kMembers;
        m.m_strName = "Router " + std::to_string(i);
        m.m_u32IpAddress = 0x0A000100u + static_cast<uint32_t>(i % 200);
        m.m_u16Port = static_cast<uint16_t>(1628 + i % 2);
        m.m_u32CsAddress = i % 8 < 4 ? 0x0A000005u : 0;
        m.m_u32CsPort = i % 8 < 4 ? 1629u : 0u;
        messages.push_back(m);
    }
    return messages;
}

void BM_ApplyUpdateMessages1000(benchmark::State& state)
{
    kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    kest::fuzz::CfgSrvDriverRig rig;
    const std::vector<UpdateMsg> messages = mixedMessages();
    for (auto _ : state) {
        for (const UpdateMsg& m : messages) rig.driver->getCfgSrvDriver().processUpdateMessage(m);
        kest::fuzz::drain(*rig.driver);
    }
}
KEST_BENCH(BM_ApplyUpdateMessages1000)->Unit(benchmark::kMillisecond);

// The reference: per message one address key written to its document, nothing else.
void BM_WriteAddressKeys1000(benchmark::State& state)
{
    kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    kest::fuzz::CfgSrvDriverRig rig;
    const std::vector<UpdateMsg> messages = mixedMessages();
    for (auto _ : state) {
        for (const UpdateMsg& m : messages)
            if (auto* device = rig.member(m.m_nDeviceId)) device->setAddressInt("ipPort", m.m_u16Port);
        kest::fuzz::drain(*rig.driver);
    }
}
KEST_BENCH(BM_WriteAddressKeys1000)->Unit(benchmark::kMillisecond);

} // namespace
