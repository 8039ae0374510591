// The driver's requests to the host on behalf of devices: the device template of a
// type and the type name of a program id, and the merging of their answers.

#include "kest/driver/DriverImpl.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/base/Unique.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"
#include "kest/util/UriUtils.h"

#include <memory>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

namespace {

// Appended as plain text to the device's type in requestTemplate: a type of /types/a is requested
// as /types/a?responseFormat=instance. The suffix opens the query itself, so the type must come
// without one.
const std::string sResponseFormatInstance = "?responseFormat=instance";

// A GET of the host with an empty object as body; the caller owns it.
rest::RestRequest* newGet(const base::Uri& uri)
{
    rest::RestRequest* request = Driver::createMessage(rest::GET, uri, 0);
    request->setBody(json::Value(json::JT_Object));
    return request;
}

void logAnswer(const char* handler, const rest::RestRequest& answer)
{
    // Leaves before the excerpt of the answer is built, so that text costs nothing outside debug
    // logging.
    if (!Logger::debugOn()) return;
    Logger::debug("DriverImpl::%s::handleMsg: Response: %s, BodyType: %d\n", handler, answer.toLogExcerpt().c_str(),
                  static_cast<int>(answer.getBody().getType()));
}

} // namespace

// ---------------------------------------------------------------- pending tables

Device* DriverImpl::RestObjectResponseHandler::takeDevice(int64_t msgId)
{
    // The entry goes before the device is looked up, so a second answer with the same message id
    // finds nobody. The table holds the device's RID and not a pointer; the cast gives null when
    // the RID belongs to an object that is not a Device, and an RID of 0 is not looked up at all.
    auto it = _pending.find(msgId);
    if (it == _pending.end()) return nullptr;
    const int64_t rid = it->second;
    _pending.erase(it);
    return rid != 0 ? dynamic_cast<Device*>(base::Unique::find(rid)) : nullptr;
}

void DriverImpl::RestObjectResponseHandler::prune(const PendingRestRequestHandler& client)
{
    for (auto it = _pending.begin(); it != _pending.end();) {
        // erase hands back the next iterator, so the loop advances by itself only when the entry
        // stays.
        if (!client.isPending(it->first))
            it = _pending.erase(it);
        else
            ++it;
    }
}

// Besides the device's own entries this drops those the client no longer waits for, so it does the
// work of prune as well.
void DriverImpl::RestObjectResponseHandler::forget(int64_t rid, const PendingRestRequestHandler& client)
{
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it->second == rid || !client.isPending(it->first))
            it = _pending.erase(it);
        else
            ++it;
    }
}

// Called by Driver::removeObject before the device is deleted. A device can have entries in both
// tables, so both are cleared of its RID.
void DriverImpl::forgetDevice(const Device& device)
{
    PendingRestRequestHandler& client = _driver.getPendingRequests();
    _templateHandler.forget(device.getRID(), client);
    _typeHandler.forget(device.getRID(), client);
}

// ---------------------------------------------------------------- requests

void DriverImpl::requestTemplate(Device& device)
{
    device.onRequestTemplate();
    rest::RestRequest* request = newGet(base::Uri(device.getType() + sResponseFormatInstance));
    if (Logger::debugOn()) Logger::debug("[DriverImpl::requestTemplate] GET %s\n", request->toLogExcerpt().c_str());
    // Entries whose answer will never come (dropped by the client) go first.
    _templateHandler.prune(_driver.getPendingRequests());
    // The message id is known only once send returns, so the entry is made afterwards. A negative
    // id leaves no entry, and takeDevice would then return null for it.
    const int64_t msgId = _driver.getRestClient().send(request, &_templateHandler);
    if (msgId >= 0) _templateHandler.getPending()[msgId] = device.getRID();
}

// First of two steps for a device that is known by its program id: the answer brings a type name,
// and with that type the template is requested.
void DriverImpl::requestTypeForProgId(Device& device)
{
    device.onRequestTypeForProgId();
    const schema::Device* cfg = device.getCfg();
    // A device without document or meta gives an empty text, and the request is then made with a
    // default ProgId instead of being dropped.
    const std::string text = cfg && cfg->getMeta() ? cfg->getMeta()->getProgramId() : std::string();
    const base::ProgId progId = text.empty() ? base::ProgId() : base::ProgId(text);
    base::Uri uri;
    util::UriUtils::getTypeRequestByProgId(uri, _driver.getDriverType(), progId.toString());
    rest::RestRequest* request = newGet(uri);
    if (Logger::debugOn())
        Logger::debug("[DriverImpl::requestTypeForProgId] GET %s\n", request->toLogExcerpt().c_str());
    _typeHandler.prune(_driver.getPendingRequests());
    const int64_t msgId = _driver.getRestClient().send(request, &_typeHandler);
    if (msgId >= 0) _typeHandler.getPending()[msgId] = device.getRID();
}

// ---------------------------------------------------------------- answers

void DriverImpl::GetTypeForProgIdResponseHandler::handleMsg(rest::RestRequest& answer)
{
    logAnswer("GetTypeForProgIdResponseHandler", answer);
    // Null when the handler has no driver implementation behind it or when no waiting device
    // belongs to the message id; the answer is then dropped.
    Device* device = _impl ? takeDevice(answer.getMsgId()) : nullptr;
    if (!device) return;
    const json::Value& body = static_cast<const rest::RestRequest&>(answer).getBody();
    if (body.isString() && !body.asString().empty()) {
        // The type is stored before the template is requested, because DriverImpl::requestTemplate
        // forms its address from the device's type.
        schema::Object::Meta* meta = device->getMetaChangeable();
        if (meta) meta->setType(body.asString());
        device->requestTemplate();
    } else {
        device->onNoTemplateFound();
    }
}

void DriverImpl::GetTemplateResponseHandler::handleMsg(rest::RestRequest& answer)
{
    logAnswer("GetTemplateResponseHandler", answer);
    Device* device = _impl ? takeDevice(answer.getMsgId()) : nullptr;
    if (!device) return;
    const json::Value& body = static_cast<const rest::RestRequest&>(answer).getBody();
    if (body.isObject()) {
        _impl->applyTemplate(*device, body);
        device->commit();
        device->onAppliedRequestedTemplate();
    } else {
        // An answer that is no object means there is no template: the device loses its Fbs and is
        // told so.
        device->deleteFbs();
        device->onNoTemplateFound();
    }
    // Reached for both kinds of answer, so the command ends as done with or without a template.
    // Only an answer without a device leaves earlier.
    CmdTableWrapper commands(&device->getCommandTable());
    commands[Device::commandRequestTemplate].setDone();
}

// Builds the new document apart from the device and hands it over at the end. For device 7 with
// description "a" and a template with description "b", the result has id 7 and description "b"; if
// the template has none, the result has none either, since the device's own is cleared first.
bool DriverImpl::applyTemplate(Device& device, const json::Value& body)
{
    // Read first: an answer that does not read leaves the device as it was.
    std::unique_ptr<schema::Device> templ(new schema::Device());
    base::JsonParsingStack stack;
    if (!templ->fromJson(body, stack) || !device.getCfg() || !device.getCfg()->getMeta()) {
        Logger::warning("[DriverImpl::applyTemplate] template for device %d does not read (%s), device unchanged\n",
                        device.getId(), LogText::excerpt(stack.toString()).c_str());
        return false;
    }
    // Both references point into documents that change below. offered is the template's meta,
    // which assign overwrites with the device's, so its description and program id have to be read
    // before that call.
    schema::Device::Meta& meta = *device.getCfgChangeable()->getMeta();
    const schema::Device::Meta& offered = *templ->getMeta();
    // The device keeps its own meta, with the description and program id of the template.
    meta.clearDescription();
    meta.clearProgramId();
    if (offered.getDescription() && !offered.getDescription()->empty()) meta.setDescription(*offered.getDescription());
    if (!offered.getProgramId().empty()) meta.setProgramId(offered.getProgramId());
    templ->getMeta()->assign(meta);
    if (!templ->hasExtension()) templ->addExtension();
    device.inheritPropertiesToTemplate(*templ);
    // Set once more after the properties are inherited, so the result bears the device's id
    // whatever that step did to the meta.
    templ->getMeta()->setId(device.getId());
    // Has to run while the device still has its Fbs, that is before deleteFbs.
    if (_driver.hasDriverFlag(Driver::DF_EnableInheritFbs)) device.inheritFbsToTemplate(*templ);
    device.deleteFbs();
    // release ends the unique_ptr's ownership, so the template is not deleted on return.
    device.setCfg(templ.release(), false);
    return true;
}

} // namespace driver
} // namespace kest
