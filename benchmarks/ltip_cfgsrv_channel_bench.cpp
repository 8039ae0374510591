// The configuration server's channel glue: saving a channel of 256 members as the
// "configurationDump" text, beside storing the same model into an archive alone.
#include "BenchSupport.h"
#include "DiscardRouter.h"

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CFile.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "kest/base/Logger.h"

#include <arpa/inet.h>

#include <memory>

namespace {

using namespace kest;

const int kMembers = 256;

// A LON driver without documents, and its server's channel on 127.0.0.10 with 256 members
// holding the packet copies a registered member has.
struct Site {
    Site()
    {
        base::Logger::_logLevel = base::Logger::WARN;
        driver.setMessageRouter(&router);
        channel = std::make_unique<lon_ltip_config_server::CfgSrvDriverChannel>(
            &driver, &driver.getCfgSrvDriver().getOrphanChannel(), htonl(0x7F00000Au));
        channel->onCreate();
        CLtipChannel* model = channel->getModel();
        for (uint8_t& b : model->m_authenticationKey) b = 0x5A;
        model->m_bAuthentication = 1;
        model->Lock();
        for (int i = 0; i < kMembers; ++i) {
            auto* d = new CLtipDev(model);
            d->m_strName.Format("Router %d", i);
            d->m_u32IpAddress = 0x0A000000u + static_cast<uint32_t>(i);
            d->m_u16Port = 1628;
            d->m_nDeviceId = static_cast<uint32_t>(100 + i);
            d->m_u32RoutingDateTime = 3900000000u + static_cast<uint32_t>(i);
            d->m_registration.assign(120, 3);
            d->m_nRegistrationLength = 120;
            d->m_routing.assign(80, 8);
            d->m_iChnlRoutingPktSize = 80;
            d->m_nRoutingSizeValue = 12;
            model->m_members.Add(d);
        }
        model->Unlock();
    }
    ~Site() { channel->onDelete(); }
    bench::DiscardRouter router;
    lon_driver::LonDriver driver;
    std::unique_ptr<lon_ltip_config_server::CfgSrvDriverChannel> channel;
};

Site& site()
{
    static Site s;
    return s;
}

void BM_SaveConfig256(benchmark::State& state)
{
    Site& s = site();
    for (auto _ : state) s.channel->saveConfig();
}
KEST_BENCH(BM_SaveConfig256)->Unit(benchmark::kMicrosecond);

// The reference: the model's archive alone, without the text or the key kept out.
void BM_StoreModelOnly256(benchmark::State& state)
{
    CLtipChannel* model = site().channel->getModel();
    size_t bytes = 0;
    for (auto _ : state) {
        CFile file;
        CArchive ar(file, true);
        model->Lock();
        model->Serialize(ar);
        model->Unlock();
        bytes = file.GetLength();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["archive_bytes"] = static_cast<double>(bytes);
}
KEST_BENCH(BM_StoreModelOnly256)->Unit(benchmark::kMicrosecond);

} // namespace
