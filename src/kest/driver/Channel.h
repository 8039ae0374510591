#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/Channel.h"

namespace kest {
namespace rest {
class RestRequest;
}
namespace driver {

// The driver's live object for one channel document, addressed as "/~/<id>".
class KEST_API Channel : public TDocument<schema::Channel> {
public:
    Channel();
    ~Channel() override;

    virtual void processRestGet(rest::RestRequest& request);
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);

    void keysUpdated() override;
    // Unbinds the devices of the driver that sit on this channel.
    void beforeDelete() override;
    // The driver became initialised: every command of the channel runs its update hook.
    void handleDriverInited();
};

} // namespace driver
} // namespace kest
