#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/Network.h"

namespace kest {
namespace rest {
class RestRequest;
}
namespace driver {

// The driver's live object for one network document, addressed as "/~/<id>"; a
// plug-in derives its networks from it.
class KEST_API Network : public TDocument<schema::Network> {
public:
    Network();
    ~Network() override;

    // GET of the meta asks for it at the next commit; GET of the whole document sends
    // the origin.
    virtual void processRestGet(rest::RestRequest& request);
    // A whole meta must name a network, else 400 and "Object has already different type".
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);

    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    void beforeDelete() override;

    // Once the driver is initialised.
    void handleDriverInited();
};

} // namespace driver
} // namespace kest
