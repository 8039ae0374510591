/*
 * Picks what runs a channel and its members: an installed maker, or the engine's own class when
 * none is set. The mutex covers only the storing and the copying of a maker. The maker itself runs
 * after the mutex is released, so it may install or ask for makers without locking itself out.
 */
#include "OXA_driver/lon_ltip_config_server/ChannelEngine.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"

#include <mutex>

namespace {

// Refuses each start and reports no request, so a member can use its transaction without a null
// check.
class IdleTransaction : public IDevTrans {
public:
    bool HasRequest() const override { return false; }
    bool Start(int, int) override { return false; }
    bool Restart(int) override { return false; }
    bool StartRequest(const uint8_t*, int, int, int, int) override { return false; }
    void SetAuthenticationMode(int) override {}
    void Stop() override {}
};

std::mutex g_makersMutex;

ChannelEngine::ListenerMaker& listenerMaker()
{
    static ChannelEngine::ListenerMaker maker;
    return maker;
}

ChannelEngine::TransactionMaker& transactionMaker()
{
    static ChannelEngine::TransactionMaker maker;
    return maker;
}

} // namespace

void ChannelEngine::SetListenerMaker(ListenerMaker maker)
{
    std::lock_guard<std::mutex> lock(g_makersMutex);
    listenerMaker() = std::move(maker);
}

void ChannelEngine::SetTransactionMaker(TransactionMaker maker)
{
    std::lock_guard<std::mutex> lock(g_makersMutex);
    transactionMaker() = std::move(maker);
}

std::unique_ptr<IChannelListener> ChannelEngine::MakeListener(CLtipChannel& channel)
{
    ListenerMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makersMutex);
        maker = listenerMaker();
    }
    // Unlike a transaction, a null listener from an installed maker reaches the caller as it is.
    if (!maker) return std::make_unique<CChannelListener>(&channel);
    return maker(channel);
}

std::unique_ptr<IDevTrans> ChannelEngine::MakeTransaction(CLtipDev& member)
{
    TransactionMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makersMutex);
        maker = transactionMaker();
    }
    std::unique_ptr<IDevTrans> made = maker ? maker(member) : std::make_unique<CDevTrans>(&member);
    return made ? std::move(made) : std::make_unique<IdleTransaction>();
}
