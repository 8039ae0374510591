#include "kest/driver/Device.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/Driver.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Fb.h"
#include "kest/driver/FieldRest.h"
#include "kest/driver/RestError.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/UriUtils.h"

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using util::UriUtils;

const std::string Device::str_channel = "channel";

namespace {
const std::string sNoLabel = "No Label";
const std::string sNull = "NULL";

const std::string& labelOf(const schema::Object::Meta* meta)
{
    const std::string* label = meta ? meta->getLabel() : nullptr;
    return label ? *label : sNoLabel;
}
} // namespace

Device::Device() = default;

Device::~Device()
{
    for (auto& entry : _fbs) delete entry.second;
}

void Device::setCfgChanged(bool changed)
{
    if (Driver* driver = getDriver()) {
        if (changed && !getCfgChanged())
            driver->getImpl()->incDirtyDeviceCount();
        else if (!changed && getCfgChanged())
            driver->getImpl()->decDirtyDeviceCount();
    }
    Document::setCfgChanged(changed);
}

void Device::processRestGet(rest::RestRequest& request) { FieldRest::get(*this, request); }

void Device::processRestPutFragment(rest::RestRequest& request)
{
    if (FieldRest::putMeta(*this, request, DT_Device, "Device")) return;
    const base::Uri& uri = request.getUri();
    if (UriUtils::isExtension(uri)) {
        getImpl()->processRestPutExtension(request);
        return;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Device::processRestPutFragment] cannot handle uri: %s\n",
                      LogText::excerpt(uri.toString()).c_str());
    throw RestError::unexpectedUri;
}

void Device::processRestDeleteFragment(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (UriUtils::isMetaStatus(uri)) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Device::processRestDeleteFragment] status\n");
        processRestDeleteStatus(request);
    } else if (UriUtils::isMeta(uri) && uri.getParts().size() == 3) {
        Logger::warning("cannot delete device's meta object %s\n", LogText::excerpt(uri.toString()).c_str());
        throw RestError::cannotProcessFragment;
    } else if (UriUtils::isMeta(uri)) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Device::processRestDeleteFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isExtension(uri)) {
        getImpl()->processRestDeleteExtension(request);
    } else {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Device::processRestDeleteFragment] cannot handle uri: %s\n",
                          LogText::excerpt(uri.toString()).c_str());
        throw RestError::unexpectedUri;
    }
}

void Device::keysUpdated() {}

void Device::setChannel(Channel* channel)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Device::setChannel] Set channel: %s for Dev: %s\n",
                      LogText::excerpt(channel ? labelOf(channel->getMeta()) : sNull).c_str(),
                      LogText::excerpt(labelOf(getMeta())).c_str());
    _channel = channel;
}

std::string Device::getChannelLink() const
{
    std::string link;
    getLink(str_channel, link);
    return link;
}

void Device::setChannelLink(const std::string& link)
{
    schema::Object::Meta* meta = getMetaChangeable();
    if (meta) meta->getLink()[str_channel] = link;
}

// ---------------------------------------------------------------- function blocks and templates

const std::string Device::commandRequestTemplate = "requestTemplate";

Fb* Device::getFb(const base::Uri& uri) const { return getFbByName(UriUtils::getFbId(uri)); }

Fb* Device::getFbByName(const std::string& name) const
{
    auto it = _fbs.find(name);
    return it == _fbs.end() ? nullptr : it->second;
}

void Device::deleteFbs()
{
    if (!getCfg()) return;
    for (auto& entry : _fbs) entry.second->beforeDelete();
    for (auto& entry : _fbs) delete entry.second;
    _fbs.clear();
    getCfgChangeable()->clearFb();
}

void Device::requestTemplate()
{
    Driver* driver = getDriver();
    if (!driver) return;
    driver->getImpl()->requestTemplate(*this);
    CmdTableWrapper commands(&getCommandTable());
    commands[commandRequestTemplate].setPending();
}

void Device::requestTypeForProgId()
{
    if (Driver* driver = getDriver()) driver->getImpl()->requestTypeForProgId(*this);
}

void Device::inheritFbsToTemplate(schema::Device&) const {}
void Device::onRequestTemplate() {}
void Device::onRequestTypeForProgId() {}
void Device::onNoTemplateFound() {}
void Device::onAppliedRequestedTemplate() {}

} // namespace driver
} // namespace kest
