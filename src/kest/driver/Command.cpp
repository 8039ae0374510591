/*
 * Keeps a command's fragment beside a copy of what the host was last given and sends a PUT when
 * the two differ. getCmdChangeable sets the flag that commit tests first; setCmd and
 * populateCfgOrigin make the current content the new baseline. A successful pass through commit
 * does the same, so repeating it without a change sends nothing.
 */
#include "kest/driver/Command.h"

#include "kest/base/Logger.h"
#include "kest/base/LogText.h"
#include "kest/driver/Document.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/DateTimeUtils.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/UriUtils.h"

namespace kest {
namespace driver {

using base::Logger;
using schema::fragment::Cmd;

namespace {
const std::string sCmdPrefix = "/~/cmd/";
const std::string sStatePrefix = "/state/";

Cmd* cloneCmd(const Cmd* cmd) { return cmd ? cmd->clone() : nullptr; }
} // namespace

Command::Command() = default;

// _cfgOrigin is cloned from the new _cmd, which relies on _cmd being declared first. The changed
// flag starts false, so the copy does not send edits still pending in the source.
Command::Command(const Command& other)
    : _name(other._name), _cmd(cloneCmd(other._cmd.get())), _cfgOrigin(cloneCmd(_cmd.get())),
      _masterRid(other._masterRid), _masterDoc(other._masterDoc)
{
}

Command::~Command() = default;

// Fetch the pointer anew for each round of edits: commit resets the flag, and later writes through
// an old pointer would go unnoticed.
Cmd* Command::getCmdChangeable()
{
    if (_masterDoc) _masterDoc->setCfgChanged(true);
    _changed = true;
    return _cmd.get();
}

void Command::setCmd(Cmd* cmd)
{
    _cmd.reset(cmd);
    if (_masterDoc) _masterDoc->setCfgChanged(true);
    _cfgOrigin.reset(cloneCmd(cmd));
    _changed = false;
}

Cmd* Command::releaseCmd() { return _cmd.release(); }

void Command::populateCfgOrigin()
{
    _cfgOrigin.reset(cloneCmd(_cmd.get()));
    _changed = false;
}

void Command::setMasterDoc(Document* document)
{
    _masterDoc = document;
    _masterRid = document ? document->getRID() : 0;
}

void Command::refreshMasterDoc()
{
    // Searched by id because the stored pointer may outlive its document; an id of 0 means no
    // master.
    Document* found = _masterRid != 0 ? dynamic_cast<Document*>(base::Unique::find(_masterRid)) : nullptr;
    if (!found) _masterRid = 0;
    _masterDoc = found;
}

void Command::setLastUpdateToNow(const timespec* time)
{
    if (!_cmd) return;
    timespec now{};
    if (!time) time = &util::DateTimeUtils::nowRealTime(now);
    _cmd->setLastUpdate(util::DateTimeUtils::toIsoTimeString(*time, true));
}

base::Uri Command::calculateUri(const std::string& suffix) const
{
    // The id is escaped so that a slash in it cannot add a path segment, while the suffix is
    // appended as it is and must come escaped. Id "a1" with "/state/start" gives
    // "/~/cmd/a1/state/start".
    const std::string& id = _masterDoc ? util::UriUtils::getDocumentId(_masterDoc->getUri()) : util::UriUtils::noValue;
    const std::string text = sCmdPrefix + base::Uri::escapePart(id) + suffix;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Command::calculateUri]  '%s'\n", base::LogText::excerpt(text).c_str());
    return base::Uri(text);
}

void Command::commit()
{
    if (!_cmd || !_changed) return;
    // Compared before the time is stamped below, since a fresh "lastUpdate" alone would make the
    // two differ.
    if (_cfgOrigin && util::JsonUtils::equals(_cfgOrigin.get(), _cmd.get())) {
        _changed = false;
        return;
    }
    Driver* driver = _masterDoc ? _masterDoc->getDriver() : nullptr;
    if (!driver) {
        // Kept as changed: it goes out once the command has a master with a driver.
        Logger::warning("[Command::commit] command '%s' has no master document with a driver, not sent\n",
                        base::LogText::excerpt(_name).c_str());
        return;
    }
    setLastUpdateToNow();
    rest::RestRequest* message =
        Driver::createMessage(rest::PUT, calculateUri(sStatePrefix + base::Uri::escapePart(_name)), 200);
    json::Value body;
    _cmd->toJson(body);
    message->swapBody(body);
    driver->sendMessage(message);
    _cfgOrigin.reset(_cmd->clone());
    _changed = false;
}

} // namespace driver
} // namespace kest
