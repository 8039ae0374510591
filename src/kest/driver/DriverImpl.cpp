/*
 * Keeps the driver's records and carries out work handed to it. Document kinds are held by id,
 * numeric ids come from two pools, and moves between ids are remembered so that an old id still
 * leads to its successor. Changed devices collect in a list which a commit takes over whole, so
 * changes made during the walk land in a fresh list. Bus updates and REST requests are resolved
 * step by step, from RID or URI down to the data point or stored command. Failed data point
 * requests are answered through the driver, while failed command fragments throw RestError.
 */
#include "kest/driver/DriverImpl.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Unique.h"
#include "kest/driver/AppMessage.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Device.h"
#include "kest/driver/Document.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <algorithm>
#include <memory>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::fragment::Cmd;
using util::UriUtils;

namespace {
// Held in 64 bits because the pools work with 64-bit numbers, which also have room for the negated
// smallest 32-bit id.
constexpr int64_t kMaxId = std::numeric_limits<int32_t>::max();

const std::string sNotSuchDevice = "not such device";
const std::string sNotSuchFb = "not such fb";
const std::string sFbHasNoConfig = "fb has no config";
const std::string sNoSuchRestDp = "no such rest dp";
const std::string sMethodNotSupported = "method not supported for rest dp";
const std::string sNotImplemented = "not implemented";

// Segments of "/~/cmd/<id>/state/<name>/arg" and of ".../arg/<name>".
constexpr size_t kWholePropertySegments = 6;
// Counted without the leading slash: ~, cmd, <id>, state, <name>, arg make six, and the argument's
// name is the seventh and last.
constexpr size_t kArgNameSegments = 7;

// The REST method's bit in a REST data point's "methods"; M_UNKNOWN for the others.
schema::fragment::dp::cfg::Rest::Method methodBit(rest::Method method)
{
    typedef schema::fragment::dp::cfg::Rest R;
    switch (method) {
    case rest::GET: return R::M_GET;
    case rest::POST: return R::M_POST;
    case rest::PUT: return R::M_PUT;
    case rest::DELETE: return R::M_DELETE;
    default: return R::M_UNKNOWN;
    }
}

// A text member of a command fragment; others are not a text.
const std::string& textBody(const json::Value& body)
{
    // Nothing is converted: the body "5" passes, while the number 5 and null both throw.
    if (!body.isString()) throw RestError::cannotConvert;
    return body.asString();
}

// An object whose members are all texts, numbers or booleans.
bool isTextMap(const json::Value& body)
{
    if (!body.isObject()) return false;
    // One nested object, array or null refuses the whole map, so {"a":1,"b":null} fails although
    // "a" alone would pass. An empty object passes.
    for (const auto& member : body.getPropertyMap()) {
        const json::Value& value = member.second;
        if (!value.isString() && !value.isInteger() && !value.isNumber() && !value.isBoolean()) return false;
    }
    return true;
}
} // namespace

// The message hands itself back to the implementation, which does the lookup only now, when the
// message is executed.
void AppMessage_onDpDatUpdate::execute(DriverImpl& impl) { impl.onDpDatUpdate(*this); }

// The handlers just store the pointer to this object, so they can be given it before construction
// has finished. Negative ids are pooled by magnitude starting at 2, which keeps -1 free to mean
// that no id is left.
DriverImpl::DriverImpl(Driver& driver)
    : _driver(driver), _templateHandler(this), _typeHandler(this), _positiveIds(0, kMaxId - 1, -1),
      _negativeIds(2, kMaxId, 1)
{
}

DriverImpl::~DriverImpl() = default;

// ---------------------------------------------------------------- devices to commit

void DriverImpl::listForCommit(Device& device)
{
    // The flag on the device stands for membership in the list, so repeated changes cost no search
    // and add no duplicate.
    if (device._listedForCommit) return;
    device._listedForCommit = true;
    _listedDevices.push_back(&device);
}

void DriverImpl::unlistForCommit(Device& device)
{
    device._listedForCommit = false;
    _listedDevices.erase(std::remove(_listedDevices.begin(), _listedDevices.end(), &device), _listedDevices.end());
    // Entries in a running walk are set to null instead of erased: erasing would shift the later
    // devices under the walk's index and one would be skipped.
    for (std::vector<Device*>* walk : _commitWalks)
        std::replace(walk->begin(), walk->end(), &device, static_cast<Device*>(nullptr));
}

void DriverImpl::commitListedDevices()
{
    if (_listedDevices.empty()) return;
    std::vector<Device*> walk;
    // The swap leaves the member list empty, so devices listed while these commit go into the new
    // list and cannot disturb this walk.
    walk.swap(_listedDevices);
    // The order the whole map was walked in before.
    if (walk.size() > 1)
        std::sort(walk.begin(), walk.end(), [](const Device* a, const Device* b) {
            return util::UriUtils::getDocumentId(a->getUri()) < util::UriUtils::getDocumentId(b->getUri());
        });
    // Registering the local vector lets unlistForCommit reach it when a commit makes a device go
    // away. It has to be taken out again before the vector dies, which the guard below does on a
    // throw as well.
    _commitWalks.push_back(&walk);
    size_t next = 0;
    // Commits nest strictly, so the last registered walk is this one and pop_back removes the
    // right entry. With A, B and C listed and B's commit throwing, next is already 2 and C alone
    // goes back to the list. C's flag was not cleared yet, so flag and list still agree.
    struct Done {
        DriverImpl& impl;
        const std::vector<Device*>& walk;
        size_t& next;
        ~Done()
        {
            impl._commitWalks.pop_back();
            // A commit that failed leaves the rest to the next one.
            for (; next < walk.size(); ++next)
                if (walk[next]) impl._listedDevices.push_back(walk[next]);
        }
    } done{*this, walk, next};
    while (next < walk.size()) {
        // The index moves on before the commit, so a device whose commit throws is not among those
        // the guard puts back.
        Device* device = walk[next++];
        if (!device) continue;
        // From here on a change waits for the next commit.
        device->_listedForCommit = false;
        // The flag has to be cleared before this call: a change the device makes during its own
        // commit would otherwise find the flag set and not be listed. Devices further on in the
        // walk keep theirs, as this walk still reaches them.
        device->commit();
    }
}

void DriverImpl::addDocType(const std::string& id, DocumentType type)
{
    if (type == DT_invalid && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::addDocType] adding invalid doc-type: id=%s\n", LogText::excerpt(id).c_str());
    DocumentType& slot = _documentTypes[id];
    // A change of kind is logged but not refused; the new kind replaces the old one.
    if (slot != DT_invalid && slot != type)
        Logger::warning("[DriverImpl::addDocType] switching doc-type: id=%s, dt=%s -> %s\n",
                        LogText::excerpt(id).c_str(), toString(slot), toString(type));
    slot = type;
}

DocumentType DriverImpl::getDocType(const std::string& id) const
{
    auto it = _documentTypes.find(id);
    // An unknown id and an id stored with DT_invalid give the same answer, so callers can't tell
    // the two apart.
    return it == _documentTypes.end() ? DT_invalid : it->second;
}

void DriverImpl::removeDocType(const std::string& id) { _documentTypes.erase(id); }

void DriverImpl::moveDocType(const std::string& oldId, const std::string& newId)
{
    const DocumentType type = getDocType(oldId);
    // With no known kind there is nothing to move, and an entry under the new id stays as it is.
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
    // The range check comes before the cast, which would otherwise cut 2147483648 down to another
    // id. Printing the number and comparing it with the text refuses every other spelling: "07"
    // reads as 7, prints as "7" and does not match. The output id is left untouched on failure.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max() ||
        util::StringUtils::toString(value) != text)
        return false;
    id = static_cast<int32_t>(value);
    return true;
}

int32_t DriverImpl::takeTemporaryId()
{
    const int64_t magnitude = _negativeIds.take();
    // The pool hands out magnitudes, so 2 becomes the id -2. Its mark for an empty pool is turned
    // into -1.
    return magnitude == _negativeIds.none() ? -1 : static_cast<int32_t>(-magnitude);
}

bool DriverImpl::markIdUsed(int32_t id, Document* object)
{
    // Widened before the sign is changed, because the smallest 32-bit number has no positive
    // counterpart in 32 bits.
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
    // A later move of the same id overwrites the earlier one. The old id is given back to its
    // pool, yet its entry stays here so that findIdChange can still resolve it.
    _idChanges[from] = to;
    releaseId(from);
    markIdUsed(to, &document);
}

bool DriverImpl::findIdChange(int32_t id, int32_t& to) const
{
    // With the moves -2 to 5 and 5 to 9, asking for -2 gives 9. The output may have been written
    // even when the result is false, so it counts only on true.
    auto it = _idChanges.find(id);
    if (it == _idChanges.end()) return false;
    to = it->second;
    // Later moves of the new id count too; a move that came back ends where it began.
    for (size_t steps = 0; steps < _idChanges.size(); ++steps) {
        // With 5 to 9 and 9 to 5 the chain returns to its start, which counts as not moved. The
        // bound on the steps ends chains that run into a circle without the starting id, since a
        // chain without repeats cannot be longer than the map.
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
    // The message carries a RID and a name instead of pointers, as the block or data point may be
    // gone by the time it is handled. The cast also gives null when the RID belongs to an object
    // of another kind.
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

// ---------------------------------------------------------------- REST data points

void DriverImpl::processRestDpRequest(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (Logger::debugOn())
        Logger::debug("[DriverImpl::processRestDpRequest] %s %s [reqID=%ld]\n", rest::toString(request.getMethod()).c_str(),
                      LogText::excerpt(uri.toString()).c_str(), static_cast<long>(request.getReqId()));
    if (!UriUtils::isRestDpRequest(uri)) return;
    Device* device = _driver.getDevice(uri);
    if (!device) return _driver.respondError(request, sNotSuchDevice, 404);
    Fb* fb = device->getFb(uri);
    if (!fb) return _driver.respondError(request, sNotSuchFb, 404);
    const schema::fragment::DeviceFb* cfg = fb->getCfg();
    if (!cfg) return _driver.respondError(request, sFbHasNoConfig, 500);
    const std::string& endpoint = UriUtils::getRestDp(uri);
    auto entry = cfg->getRest().find(endpoint);
    // An endpoint listed without a configuration object counts as missing; the check also protects
    // the access to it below.
    if (entry == cfg->getRest().end() || !entry->second) return _driver.respondError(request, sNoSuchRestDp, 404);
    const auto bit = methodBit(request.getMethod());
    // The unknown bit is refused before the configuration is asked, so a method outside the four
    // gets the same 404 as a PUT on a data point that offers just GET.
    if (bit == schema::fragment::dp::cfg::Rest::M_UNKNOWN || !entry->second->getCfg().hasMethod(bit))
        return _driver.respondError(request, sMethodNotSupported, 404);
    // A block that takes the request answers it itself.
    if (!fb->onRestDp(endpoint, request)) _driver.respondError(request, sNotImplemented, 501);
}

// ---------------------------------------------------------------- command fragments

void DriverImpl::processRestPutCommandFragment(Document* document, rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[DriverImpl::processRestPutCommandFragment]\n");
    if (!document) throw RestError::noMasterDoc;
    const base::Uri& uri = request.getUri();
    const std::string& name = UriUtils::getCmdId(uri);
    if (Logger::debugOn())
        Logger::debug("[DriverImpl::processRestPutCommand] fragment of '%s'\n", LogText::excerpt(name).c_str());
    if (name.empty()) throw RestError::unexpectedUri;
    CmdTableWrapper commands(&document->getCommandTable());
    Command* stored = commands[name].getCommand();
    if (!stored) throw RestError::noConfig;
    // The change is made on a copy: a handler that throws leaves the stored command as it was.
    Command working;
    working.setName(name);
    working.setMasterDoc(document);
    // A stored command without a fragment gets an empty one here, so the handlers below always
    // have a fragment to change.
    working.setCmd(stored->getCmd() ? stored->getCmd()->clone() : new Cmd());
    if (UriUtils::isCmdProcessingState(uri))
        processRestPutCommandFragment_processingState(working, request, *stored);
    else if (UriUtils::isCmdLastUpdate(uri))
        processRestPutCommandFragment_lastUpdate(working, request);
    else if (UriUtils::isCmdArg(uri))
        processRestPutCommandFragment_arg(working, request);
    else if (UriUtils::isCmdResult(uri))
        processRestPutCommandFragment_result(working, request);
    // The hook sees the new state in the working copy and the old one in the stored command. If it
    // throws, the stored command has not been touched; only after it returns does the fragment
    // change owner, and the second hook then sees the stored command updated.
    document->beforeCommandUpdate(working, stored);
    stored->setCmd(working.releaseCmd());
    document->afterCommandUpdate(*stored);
}

void DriverImpl::processRestPutCommandFragment_processingState(Command& working, rest::RestRequest& request,
                                                               const Command& stored)
{
    // The state is a single text, so a longer path below it is refused.
    if (request.getUri().getParts().size() != kWholePropertySegments) throw RestError::unexpectedUri;
    const Cmd::E_ProcessingState state = Cmd::toProcessingState(textBody(request.getBody()));
    if (Logger::debugOn()) {
        const std::string& before = stored.getCmd() ? Cmd::toString(stored.getCmd()->getProcessingState()) : UriUtils::noValue;
        Logger::debug("[DriverImpl::processRestPutCommandFragment_processingState] new processingState %s -> %s\n",
                      before.c_str(), Cmd::toString(state).c_str());
    }
    working.getCmdChangeable()->setProcessingState(state);
}

void DriverImpl::processRestPutCommandFragment_lastUpdate(Command& working, rest::RestRequest& request)
{
    if (request.getUri().getParts().size() != kWholePropertySegments) throw RestError::unexpectedUri;
    working.getCmdChangeable()->setLastUpdate(textBody(request.getBody()));
}

void DriverImpl::processRestPutCommandFragment_arg(Command& working, rest::RestRequest& request)
{
    const size_t segments = request.getUri().getParts().size();
    const json::Value& body = request.getBody();
    Cmd::Arg& arg = working.getCmdChangeable()->getArg();
    if (segments == kWholePropertySegments) {
        // A PUT on the whole map replaces it, so old arguments must go before the new ones are
        // read; an empty object leaves none. Clearing ahead of the check loses nothing on failure,
        // since this is the working copy.
        arg.clear();
        base::JsonParsingStack stack;
        if (!isTextMap(body) || !arg.fromJson(body, stack)) {
            Logger::warning("[DriverImpl::processRestPutCommandFragment_arg] failed to parse command args: %s\n",
                            request.bodyToLogExcerpt().c_str());
            throw RestError::cannotConvert;
        }
        return;
    }
    if (segments != kArgNameSegments) throw RestError::unexpectedUri;
    const std::string& argName = request.getUri().getParts().back();
    // A null body removes the named argument, whereas null is refused inside a whole map and for
    // the state and last update.
    if (body.isNull())
        arg.erase(argName);
    else
        arg[argName] = textBody(body);
}

void DriverImpl::processRestPutCommandFragment_result(Command& working, rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const json::Value& body = request.getBody();
    Cmd& cmd = *working.getCmdChangeable();
    if (uri.getParts().size() == kWholePropertySegments) {
        if (body.isNull())
            cmd.clearResult();
        else
            cmd.setResult(body);
        return;
    }
    // Below the result: the members on the path are made where missing, the rest of
    // the result stays.
    base::Uri path;
    // Drops the six leading segments: for /~/cmd/1/state/x/result/a/b the path left is a/b.
    UriUtils::getSubPath(uri, kWholePropertySegments, path);
    // An absent result starts out as a null value, which gives getChild a root to build the path
    // in.
    if (!cmd.hasResult()) cmd.setResult(new json::Value());
    json::Value* target = util::JsonUtils::getChild(*cmd.getResult(), path, true);
    // Null means the path could not be followed or made. On success the body is assigned as it is,
    // so a null body below the result stores null there and does not remove the member, unlike
    // null for the whole result.
    if (!target) throw RestError::cannotConvert;
    *target = body;
}

void DriverImpl::handleServiceCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& document)
{
    // Ownership is taken first, so the fragment is freed when no command is created or something
    // throws.
    std::unique_ptr<schema::fragment::Cmd> owned(fragment);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::handleServiceCommand] '%s'\n", LogText::excerpt(name).c_str());
    // The fragment is only lent to createCommand; it passes to the command at setCmd below.
    std::unique_ptr<Command> command(_driver.createCommand(name, owned.get()));
    if (!command) return;
    command->setName(name);
    command->setCmd(owned.release());
    command->setMasterDoc(&document);
    // Has to follow setCmd, since it reads the fragment through the command. A time sent with the
    // fragment is kept.
    if (!command->getCmd()->hasLastUpdate()) command->setLastUpdateToNow();
    // Never stored: the command lives for this call only.
    document.afterServiceCommand(*command);
}

} // namespace driver
} // namespace kest
