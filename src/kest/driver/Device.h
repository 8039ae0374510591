#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/Device.h"

#include <map>
#include <string>

namespace kest {
namespace base {
class Uri;
}
namespace rest {
class RestRequest;
}
namespace driver {

class Channel;
class Fb;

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

    // --- function blocks and templates of the host ---
    typedef std::map<std::string, Fb*> FbMap;

    static const std::string commandRequestTemplate; // "requestTemplate"

    FbMap& getFbs() { return _fbs; }
    // The block named by the URI's function-block id; null when there is none.
    Fb* getFb(const base::Uri& uri) const;
    Fb* getFbByName(const std::string& name) const;
    // Every block runs its delete hook and goes, and so does the configuration's "fb" map.
    void deleteFbs();
    // Asks the host for the template of the device type; the command "requestTemplate"
    // is pending until the answer.
    void requestTemplate();
    // Asks the host for the type name of the device's program id.
    void requestTypeForProgId();
    // With the driver flag DF_EnableInheritFbs, before a template replaces the
    // configuration: the blocks pass their properties on to the template's.
    void inheritFbsToTemplate(schema::Device& templateCfg) const;
    virtual void onRequestTemplate();
    virtual void onRequestTypeForProgId();
    // The host had no usable answer to a type or template request.
    virtual void onNoTemplateFound();
    virtual void onAppliedRequestedTemplate();

private:
    Channel* _channel = nullptr;
    FbMap _fbs;
};

} // namespace driver
} // namespace kest
