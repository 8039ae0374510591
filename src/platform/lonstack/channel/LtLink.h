#pragma once

#include "platform/lonstack/values/LtCommParams.h"
#include "platform/lonstack/values/LtLinkStats.h"

namespace lonstack {

// A link of a logical channel to its medium.
class LtLink {
public:
    virtual ~LtLink() = default;
    virtual bool isOpen() const { return false; }
};

// The operations every link offers; the defaults are those of a link with no
// medium behind it.
class LtLinkBase : public LtLink {
public:
    virtual LtSts selfTest() { return LTSTS_OK; }
    virtual void getStatistics(LtLinkStats& stats) { stats = LtLinkStats(stats.getClear()); }
    virtual void clearStatistics() {}
    virtual LtSts setCommParams(const LtCommParams& params)
    {
        _commParams = params;
        return LTSTS_OK;
    }
    virtual LtSts getCommParams(LtCommParams& params)
    {
        params = _commParams;
        return LTSTS_OK;
    }
    // Whether a transmit buffer is free.
    virtual LtSts getTransmitStatus() { return LTSTS_OK; }
    // Gives back buffers the link holds for received packets.
    virtual void releaseNetworkBuffers() {}

private:
    LtCommParams _commParams;
};

} // namespace lonstack
