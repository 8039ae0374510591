// The service commands of the driver document and the reports of the persistence task.

#include "kest/driver/DriverImpl.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/Command.h"
#include "kest/driver/Document.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <map>
#include <string>

namespace kest {
namespace driver {

using base::Logger;
using schema::fragment::Cmd;
using util::UriUtils;

namespace {

// The handlers compare these names exactly, case included. A handler returns false for a command
// that is not its own, so its caller can go on to the next, and true once it has answered.
const std::string sPing = "ping";
const std::string sGetDoc = "getDoc";
const std::string sGetStateCmd = "getStateCmd";
const std::string sGetRelated = "getRelated";
const std::string sSetLogLevel = "setLogLevel";
const std::string sDriverInited = "driverInited";
const std::string sDebugMem = "debugMem";

const std::string sArgId = "id";
const std::string sArgCmd = "cmd";
const std::string sArgLevel = "level";
const std::string sArgThreads = "threads";
const std::string sArgEnable = "enable";
const std::string sTrue = "true";
const std::string sFalse = "false";
const std::string sNote = "note";
const std::string sEnabledTracking = "enabled tracking memory";
const std::string sDisabledTracking = "disabled tracking memory";
const std::string sIgnoredValue = "ignored unrecognized value";
const std::string sStatisticsPrinted = "memory statistics printed to console";

// The argument's text, or null when the command has no such argument.
const std::string* argument(const Command& command, const std::string& name)
{
    // The returned pointer leads into the command's own argument map, so it holds only as long as
    // that map is left unchanged.
    const Cmd* cmd = command.getCmd();
    if (!cmd) return nullptr;
    auto it = cmd->getArg().find(name);
    return it == cmd->getArg().end() ? nullptr : &it->second;
}

const std::string& argumentOrEmpty(const Command& command, const std::string& name)
{
    // The function returns a reference, so the fallback has to be an object that outlives the
    // call; a temporary string would not.
    const std::string* text = argument(command, name);
    return text ? *text : UriUtils::noValue;
}

// The command is done; the host hears of it.
void answerDone(Driver& driver, Command& command)
{
    // The state is set before the response goes out, so the command that is sent already says
    // done. A command without a Cmd is still answered.
    if (Cmd* cmd = command.getCmdChangeable()) cmd->setProcessingState(Cmd::PS_Done);
    driver.sendServiceCommandResponse(command);
}

void setResult(Command& command, const json::Value& result)
{
    // Without a Cmd there is nowhere to keep the result, and it is dropped.
    if (Cmd* cmd = command.getCmdChangeable()) cmd->setResult(result);
}

void setResult(Command& command, const base::JsonSchema& result)
{
    json::Value body;
    result.toJson(body);
    setResult(command, body);
}

// No memory tracking exists in this system; the hooks keep the command's answer.
void trackMemory(bool) {}
void printMemoryStatistics() {}

} // namespace

// The plainest of the handlers and the pattern for the others: check the name, do the work,
// answer, return true.
bool DriverImpl::handlePing(Command& command)
{
    if (command.getName() != sPing) return false;
    answerDone(_driver, command);
    return true;
}

bool DriverImpl::handleGetDoc(Command& command)
{
    if (command.getName() != sGetDoc) return false;
    if (Logger::debugOn()) Logger::debug("[Driver::getDoc]\n");
    // An empty id selects the driver's own document, as Driver::getDocument does for it.
    const Document* document = _driver.getDocument(argumentOrEmpty(command, sArgId));
    // An unknown id is no error to the sender: the command is answered as done, only without a
    // result.
    if (document && document->getCfg()) setResult(command, *document->getCfg());
    answerDone(_driver, command);
    return true;
}

bool DriverImpl::handleGetStateCmd(Command& command)
{
    if (command.getName() != sGetStateCmd) return false;
    if (Logger::debugOn()) Logger::debug("[Driver::getCommand]\n");
    const Document* document = _driver.getDocument(argumentOrEmpty(command, sArgId));
    // Both the document and the command within it can be missing. Either way no result is set and
    // the command is still answered as done.
    const Command* found = document ? document->getCommandTable().getCommand(argumentOrEmpty(command, sArgCmd)) : nullptr;
    if (found && found->getCmd()) setResult(command, *found->getCmd());
    answerDone(_driver, command);
    return true;
}

bool DriverImpl::handleGetRelated(Command& command)
{
    if (command.getName() != sGetRelated) return false;
    if (Logger::debugOn()) Logger::debug("[Driver::getRelated]\n");
    const std::string& id = argumentOrEmpty(command, sArgId);
    const std::map<std::string, base::JsonSchema*>& cache = _driver.getRelatedObjectCache();
    // Starts as an empty object and is set as the result even if nothing matches, so the sender
    // gets an object in every case, unlike with getDoc.
    json::Value result(json::JT_Object);
    auto add = [&result](const std::string& url, const base::JsonSchema* document) {
        // result[url] creates the member, so it is touched only for entries that have a document;
        // a null entry leaves no trace.
        if (document) document->toJson(result[url]);
    };
    // The id selects in three ways. Empty takes the whole cache, a leading slash means an exact
    // cache key and gives at most one entry, and anything else is compared with the document id of
    // every key. An id of 12 thus can bring several documents, one for each url whose document id
    // is 12.
    if (id.empty()) {
        for (const auto& entry : cache) add(entry.first, entry.second);
    } else if (id[0] == '/') {
        auto it = cache.find(id);
        if (it != cache.end()) add(it->first, it->second);
    } else {
        for (const auto& entry : cache)
            if (UriUtils::getDocumentId(base::Uri(entry.first)) == id) add(entry.first, entry.second);
    }
    setResult(command, result);
    answerDone(_driver, command);
    return true;
}

bool DriverImpl::handleSetLogLevel(Command& command)
{
    if (Logger::debugOn()) Logger::debug("[DriverImpl::handleSetLogLevel]\n");
    if (command.getName() != sSetLogLevel) return false;
    // The two arguments are independent, and a missing one leaves its setting as it was.
    if (const std::string* level = argument(command, sArgLevel)) Logger::setLogLevel(level->c_str());
    if (const std::string* threads = argument(command, sArgThreads))
        Logger::setShowThreads(util::StringUtils::isPositive(*threads));
    answerDone(_driver, command);
    return true;
}

bool DriverImpl::handleDriverInited(Command& command)
{
    if (Logger::debugOn()) Logger::debug("[DriverImpl::handleDriverInited]\n");
    if (command.getName() != sDriverInited) return false;
    // Must be read before answerDone, which overwrites the processing state with PS_Done; read
    // afterwards, a cancelled command would look like any other.
    const bool cancel = command.getCmd() && command.getCmd()->getProcessingState() == Cmd::PS_Cancel;
    // The answer is sent first, so the host has the response before the driver's state changes.
    answerDone(_driver, command);
    // A cancelled one marks the driver initialised without the notifications.
    if (cancel)
        _driver.resetDriverInited();
    else
        _driver.setDriverInited();
    return true;
}

bool DriverImpl::handleDebugMem(Command& command)
{
    if (Logger::debugOn()) Logger::debug("[DriverImpl::handleDebugMem]\n");
    if (command.getName() != sDebugMem) return false;
    json::Value result(json::JT_Object);
    // Without this argument the result holds only the note.
    if (const std::string* enable = argument(command, sArgEnable)) {
        // Compared exactly: "true" and "false" are taken, while "True" or "1" get the text for an
        // unrecognized value. The command is answered as done in each case.
        if (*enable == sTrue) {
            trackMemory(true);
            result[sArgEnable] = sEnabledTracking;
        } else if (*enable == sFalse) {
            trackMemory(false);
            result[sArgEnable] = sDisabledTracking;
        } else {
            result[sArgEnable] = sIgnoredValue;
        }
    }
    printMemoryStatistics();
    result[sNote] = sStatisticsPrinted;
    setResult(command, result);
    answerDone(_driver, command);
    return true;
}

// ---------------------------------------------------------------- persistence task

void DriverImpl::onDatabaseInited(database::DatabaseInitedMsg&)
{
    // The second way to the initialised state: the driverInited command, when not cancelled, ends
    // in the same call.
    Logger::info("[DriverImpl::onDatabaseInited] \n");
    _driver.setDriverInited();
}

// Closing is only logged; the driver's initialised state is left alone.
void DriverImpl::onDatabaseClosed(database::DatabaseClosedMsg&) { Logger::info("[DriverImpl::onDatabaseClosed] \n"); }

// Handed-back messages go to the out task through the runner's router, not here.
void DriverImpl::onDelegateOut(database::DelegateOutMsg&) {}

} // namespace driver
} // namespace kest
