/*
 * Keeps the outcome of a scan in step with the host's answers. Type lookups and device creations
 * become pending entries, keyed by message id and by device RID, and each also puts an anonymous
 * marker into one event queue. A matching answer removes its entry and the marker at the front,
 * passes the result to ScannerAppImpl and lets the queue advance. Completions and errors join the
 * same queue and are delivered once they stand at its front. A type request that cannot be sent
 * gets neither entry nor marker and goes straight to applyType.
 */
#include "kest/driver/app/ScannerRequestHandler.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/base/Uri.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/driver/app/ScannerAppImpl.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"
#include "kest/util/UriUtils.h"

namespace kest {
namespace driver {
namespace app {

using base::Logger;
using base::LogText;

namespace {
const std::string sDevTypePrefix = "/~/type/dev/";
} // namespace

ScannerRequestHandler::PendingMsg::~PendingMsg() = default;

ScannerRequestHandler::PendingTypeMsg::PendingTypeMsg(const std::string& identifier, schema::Device* device)
    : _identifier(identifier), _device(device)
{
}

// Deletes nothing once handleMsg has taken the document, because it leaves a null pointer behind.
ScannerRequestHandler::PendingTypeMsg::~PendingTypeMsg() { delete _device; }

ScannerRequestHandler::~ScannerRequestHandler()
{
    // Answers still on their way must not reach this handler.
    if (_client) _client->cancel(this);
    // Type entries still own their documents, so clearing the map deletes those too.
    _pendingTypes.clear();
    _pendingCreates.clear();
    _events.clear();
}

void ScannerRequestHandler::requestType(const std::string& identifier, schema::Device* device)
{
    // Owned from the first line on, so that each early return deletes the document.
    std::unique_ptr<schema::Device> owned(device);
    if (!owned) return;
    Driver* driver = _app ? _app->getDriver() : nullptr;
    if (!driver || !owned->getMeta()) return;
    const std::string& text = owned->getMeta()->getProgramId();
    const base::ProgId progId = text.empty() ? base::ProgId() : base::ProgId(text);
    base::Uri uri;
    rest::RestRequest* request = nullptr;
    if (util::UriUtils::getTypeRequestByProgId(uri, driver->getDriverType(), progId.toString())) {
        request = Driver::createMessage(rest::GET, uri, 0);
        request->setBody(json::Value(json::JT_Object));
    }
    // Kept for the destructor's cancel. When no URI could be built, request is null and takes the
    // same path as a failed send.
    _client = &driver->getRestClient();
    const int64_t msgId = request ? _client->send(request, this) : -1;
    if (msgId < 0) {
        // Waiting for an answer that never comes would hold "ready" back for good:
        // go on as if the host had named no type.
        if (Logger::debugOn())
            Logger::debug("[ScannerRequestHandler::requestType] not sent, '%s' goes on without type\n",
                          LogText::excerpt(identifier).c_str());
        applyType(identifier, std::move(owned), nullptr);
        return;
    }
    if (_pendingTypes.count(msgId)) {
        Logger::error("[ScannerRequestHandler::requestType] already pending message for msgId=%lld\n",
                      static_cast<long long>(msgId));
        return;
    }
    _pendingTypes[msgId] = std::make_unique<PendingTypeMsg>(identifier, owned.release());
    // Added only after a successful send: the unsent path above calls applyType without popping a
    // marker, so it must not leave one either.
    _events.emplace_back(EV_Request, std::string());
}

void ScannerRequestHandler::handleMsg(rest::RestRequest& answer)
{
    const int64_t msgId = answer.getMsgId();
    if (Logger::debugOn())
        Logger::debug("[ScannerRequestHandler::handleMsg] msgId=%lld\n", static_cast<long long>(msgId));
    auto it = _pendingTypes.find(msgId);
    if (it == _pendingTypes.end()) {
        if (Logger::debugOn())
            Logger::debug("[ScannerRequestHandler::handleMsg] no pending message for msgId=%lld\n",
                          static_cast<long long>(msgId));
        processScanEvents();
        return;
    }
    // Taken out of the map before other code is called, so the id no longer counts as pending
    // while detection runs.
    std::unique_ptr<PendingTypeMsg> entry = std::move(it->second);
    _pendingTypes.erase(it);
    if (!_app || !_app->getDriver()) return;
    std::unique_ptr<schema::Device> device(entry->_device);
    // The local pointer owns the document now; without this reset the entry's destructor would
    // delete it a second time.
    entry->_device = nullptr;
    // Has to precede applyType, which ends in processScanEvents and would otherwise stop at this
    // request's own marker.
    popRequestMarker();
    applyType(entry->_identifier, std::move(device), &static_cast<const rest::RestRequest&>(answer).getBody());
}

void ScannerRequestHandler::applyType(const std::string& identifier, std::unique_ptr<schema::Device> device,
                                      const json::Value* body)
{
    Driver* driver = _app ? _app->getDriver() : nullptr;
    schema::Device::Meta* meta = device ? device->getMeta() : nullptr;
    if (!driver || !meta) return;
    // With the driver type "abc", a document without a type gets "/~/type/dev/abc", and keeps it
    // and its function blocks when the body is null, empty or no string. The comparison further
    // down also clears the blocks of a document that arrived with a different type of its own.
    const std::string generic = sDevTypePrefix + driver->getDriverType();
    if (meta->getType().empty()) meta->setType(generic);
    // The status is not looked at: an error answer leaves the type as it was.
    if (body && body->isString() && !body->asString().empty()) meta->setType(body->asString());
    // A type named by the host brings its own function blocks.
    if (meta->getType() != generic) device->clearFb();
    _app->getImpl()->typeReceived(identifier, device.release());
    processScanEvents();
}

bool ScannerRequestHandler::requestCreate(const std::string& identifier, Device* device)
{
    Driver* driver = _app ? _app->getDriver() : nullptr;
    if (!device || !driver) return false;
    auto it = _pendingCreates.find(device->getRID());
    if (it != _pendingCreates.end()) {
        Logger::error("[ScannerRequestHandler::requestCreate] already pending message for device (old=%s / new=%s)\n",
                      LogText::excerpt(it->second->_identifier).c_str(), LogText::excerpt(identifier).c_str());
        return false;
    }
    // A refused device leaves no entry and no marker, so nothing waits for a confirmation and the
    // caller still owns it.
    if (driver->addDevice(device).empty()) return false;
    _pendingCreates[device->getRID()] = std::make_unique<PendingCreateMsg>(device->getRID(), identifier);
    _events.emplace_back(EV_Request, std::string());
    return true;
}

bool ScannerRequestHandler::handleDeviceCreated(Device* device)
{
    // A null device is looked up as RID 0, which normally finds no entry and ends in false.
    const int64_t rid = device ? device->getRID() : 0;
    auto it = _pendingCreates.find(rid);
    if (it == _pendingCreates.end()) {
        if (Logger::debugOn())
            Logger::debug("[ScannerRequestHandler::handleDeviceCreated] no pending message for device[%lld]\n",
                          static_cast<long long>(rid));
        return false;
    }
    std::unique_ptr<PendingCreateMsg> entry = std::move(it->second);
    _pendingCreates.erase(it);
    if (!_app || !_app->getDriver()) return false;
    popRequestMarker();
    _app->getImpl()->updateScanLog(entry->_identifier, device ? device->getCfg() : nullptr);
    processScanEvents();
    return true;
}

// Markers carry no id, so an answer removes whichever one is in front. The check is needed because
// clearScanEvents empties the queue but not the pending maps: a late answer may then find no
// marker, or a completion that must stay.
void ScannerRequestHandler::popRequestMarker()
{
    if (!_events.empty() && _events.front().first == EV_Request) _events.pop_front();
}

void ScannerRequestHandler::queueScanComplete()
{
    _events.emplace_back(EV_Complete, std::string());
    processScanEvents();
}

void ScannerRequestHandler::queueScanError(const std::string& text)
{
    _events.emplace_back(EV_Error, text);
    processScanEvents();
}

// Delivers at most one event per call, and none while a marker is in front. With two requests and
// then a completion queued, the first answer leaves one marker and the completion, and the second
// answer uncovers the completion, which is then delivered.
void ScannerRequestHandler::processScanEvents()
{
    if (_events.empty() || _events.front().first == EV_Request || !_app) return;
    // Copied and popped before the call, so that the scanner finds the queue already advanced if
    // it queues or clears events from there.
    const std::pair<EventKind, std::string> event = _events.front();
    _events.pop_front();
    if (event.first == EV_Complete)
        _app->getImpl()->internalScanComplete();
    else
        _app->getImpl()->internalScanError(event.second);
}

} // namespace app
} // namespace driver
} // namespace kest
