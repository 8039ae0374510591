#include "kest/driver/DriverImpl.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Unique.h"
#include "kest/driver/AppMessage.h"
#include "kest/driver/Command.h"
#include "kest/driver/Document.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/RestError.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/StringUtils.h"

#include <memory>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

namespace {
constexpr int64_t kMaxId = std::numeric_limits<int32_t>::max();
} // namespace

void AppMessage_onDpDatUpdate::execute(DriverImpl& impl) { impl.onDpDatUpdate(*this); }

DriverImpl::DriverImpl(Driver& driver)
    : _driver(driver), _positiveIds(0, kMaxId - 1, -1), _negativeIds(2, kMaxId, 1)
{
}

void DriverImpl::addDocType(const std::string& id, DocumentType type)
{
    if (type == DT_invalid && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::addDocType] adding invalid doc-type: id=%s\n", LogText::excerpt(id).c_str());
    DocumentType& slot = _documentTypes[id];
    if (slot != DT_invalid && slot != type)
        Logger::warning("[DriverImpl::addDocType] switching doc-type: id=%s, dt=%s -> %s\n",
                        LogText::excerpt(id).c_str(), toString(slot), toString(type));
    slot = type;
}

DocumentType DriverImpl::getDocType(const std::string& id) const
{
    auto it = _documentTypes.find(id);
    return it == _documentTypes.end() ? DT_invalid : it->second;
}

void DriverImpl::removeDocType(const std::string& id) { _documentTypes.erase(id); }

void DriverImpl::moveDocType(const std::string& oldId, const std::string& newId)
{
    const DocumentType type = getDocType(oldId);
    if (type == DT_invalid) return;
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::moveDocType] move doctype: %d from %s to %s\n", static_cast<int>(type),
                      LogText::excerpt(oldId).c_str(), LogText::excerpt(newId).c_str());
    addDocType(newId, type);
    _documentTypes.erase(oldId);
}

// ---------------------------------------------------------------- ids

bool DriverImpl::readId(const std::string& text, int32_t& id)
{
    if (text.empty()) return false;
    const int64_t value = util::StringUtils::toInt64(text);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max() ||
        util::StringUtils::toString(value) != text)
        return false;
    id = static_cast<int32_t>(value);
    return true;
}

int32_t DriverImpl::takeTemporaryId()
{
    const int64_t magnitude = _negativeIds.take();
    return magnitude == _negativeIds.none() ? -1 : static_cast<int32_t>(-magnitude);
}

bool DriverImpl::markIdUsed(int32_t id, Document* object)
{
    if (id < 0) return _negativeIds.markUsed(-static_cast<int64_t>(id), object);
    return _positiveIds.markUsed(id, object);
}

bool DriverImpl::releaseId(int32_t id)
{
    if (id < 0) return _negativeIds.release(-static_cast<int64_t>(id));
    return _positiveIds.release(id);
}

Document* DriverImpl::idUser(int32_t id) const
{
    return id < 0 ? _negativeIds.user(-static_cast<int64_t>(id)) : _positiveIds.user(id);
}

void DriverImpl::recordIdChange(int32_t from, int32_t to, Document& document)
{
    _idChanges[from] = to;
    releaseId(from);
    markIdUsed(to, &document);
}

bool DriverImpl::findIdChange(int32_t id, int32_t& to) const
{
    auto it = _idChanges.find(id);
    if (it == _idChanges.end()) return false;
    to = it->second;
    // Later moves of the new id count too; a move that came back ends where it began.
    for (size_t steps = 0; steps < _idChanges.size(); ++steps) {
        if (to == id) return false;
        auto next = _idChanges.find(to);
        if (next == _idChanges.end()) break;
        to = next->second;
    }
    return to != id;
}

// ---------------------------------------------------------------- work handed on

void DriverImpl::onDpDatUpdate(AppMessage_onDpDatUpdate& message)
{
    auto* fb = dynamic_cast<Fb*>(base::Unique::find(message.getFbRid()));
    if (!fb) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[DriverImpl::onDpDatUpdate] fb not existing for RID %lld (maybe deleted)\n",
                          static_cast<long long>(message.getFbRid()));
        return;
    }
    Dp* dp = fb->getDpByName(message.getDpId());
    if (!dp) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[DriverImpl::onDpDatUpdate] dp '%s' not existing (maybe deleted)\n",
                          LogText::excerpt(message.getDpId()).c_str());
        return;
    }
    fb->onDpDatUpdate(message.getDpId(), *dp);
}

void DriverImpl::readFromBus(Dp& dp, bool lowPrio) { _driver.readFromBus(dp, lowPrio); }

void DriverImpl::writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value)
{
    _driver.writeToBus(dp, lowPrio, timeLimit, value);
}

void DriverImpl::processRestDpRequest(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::processRestDpRequest] %s %s [reqID=%ld]\n",
                      rest::toString(request.getMethod()).c_str(),
                      LogText::excerpt(request.getUri().toString()).c_str(), static_cast<long>(request.getReqId()));
}

void DriverImpl::processRestPutCommandFragment(Document* document, rest::RestRequest&)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DriverImpl::processRestPutCommandFragment]\n");
    if (!document) throw RestError::noMasterDoc;
}

void DriverImpl::handleServiceCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& document)
{
    std::unique_ptr<schema::fragment::Cmd> owned(fragment);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::handleServiceCommand] '%s'\n", LogText::excerpt(name).c_str());
    std::unique_ptr<Command> command(_driver.createCommand(name, owned.get()));
    if (!command) return;
    command->setName(name);
    command->setCmd(owned.release());
    command->setMasterDoc(&document);
    if (!command->getCmd()->hasLastUpdate()) command->setLastUpdateToNow();
    // Never stored: the command lives for this call only.
    document.afterServiceCommand(*command);
}

} // namespace driver
} // namespace kest
