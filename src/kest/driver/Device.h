#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/Device.h"

#include <string>

namespace kest {
namespace rest {
class RestRequest;
}
namespace driver {

class Channel;

// The driver's live object for one device document, addressed as "/~/<id>"; a
// plug-in derives its devices from it.
class KEST_API Device : public TDocument<schema::Device> {
public:
    static const std::string str_channel; // "channel", the meta link of the bound channel

    Device();
    ~Device() override;

    // Keeps the driver's count of devices with uncommitted changes.
    void setCfgChanged(bool changed) override;

    virtual void processRestGet(rest::RestRequest& request);
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);

    void keysUpdated() override;

    Channel* getChannel() const { return _channel; }
    void setChannel(Channel* channel);
    // The meta link "channel"; empty without one.
    std::string getChannelLink() const;
    void setChannelLink(const std::string& link);

private:
    Channel* _channel = nullptr;
};

} // namespace driver
} // namespace kest
