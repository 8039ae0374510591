/*
 * Owns a document's commands by name and offers wrappers for working on them. CmdTableWrapper
 * finds a command, creating it on first use, and returns a CmdWrapper whose setters edit the
 * fragment through getCmdChangeable, which marks the command and its master document. Edits only
 * collect until commit, where each command decides for itself whether there is something to send.
 */
#include "kest/driver/CommandTable.h"

#include "kest/driver/Command.h"
#include "kest/driver/Document.h"
#include "kest/json/Value.h"

namespace kest {
namespace driver {

using schema::fragment::Cmd;

// ---------------------------------------------------------------- CommandTable

CommandTable::CommandTable(Document* masterDoc) : _masterDoc(masterDoc) {}

CommandTable::~CommandTable()
{
    for (auto& entry : _commands) delete entry.second;
}

void CommandTable::markMasterChanged()
{
    if (_masterDoc) _masterDoc->setCfgChanged(true);
}

const Command* CommandTable::getCommand(const std::string& name) const
{
    Map::const_iterator it = _commands.find(name);
    return it == _commands.end() ? nullptr : it->second;
}

// The lookup itself marks the master, whether or not the caller then changes anything; getCommand
// is the way to read only. An unknown name marks nothing.
Command* CommandTable::getCommandChangeable(const std::string& name)
{
    Map::iterator it = _commands.find(name);
    if (it == _commands.end()) return nullptr;
    markMasterChanged();
    return it->second;
}

void CommandTable::setCommand(const std::string& name, Command* command)
{
    // A new name first gets a null slot, which is harmless to delete. Setting the same pointer
    // again keeps the object, and a null command removes the entry, including a slot just made.
    Command*& slot = _commands[name];
    if (slot != command) delete slot;
    if (command)
        slot = command;
    else
        _commands.erase(name);
    markMasterChanged();
}

void CommandTable::deleteCommand(const std::string& name)
{
    Map::iterator it = _commands.find(name);
    if (it != _commands.end()) {
        delete it->second;
        _commands.erase(it);
    }
    markMasterChanged();
}

void CommandTable::deleteAllCommands()
{
    for (auto& entry : _commands) delete entry.second;
    _commands.clear();
    markMasterChanged();
}

void CommandTable::commit()
{
    for (auto& entry : _commands)
        if (entry.second) entry.second->commit();
}

void CommandTable::getCommandNameSet(std::set<std::string>& names) const
{
    for (const auto& entry : _commands) names.insert(entry.first);
}

// ---------------------------------------------------------------- CmdWrapper

const std::string CmdWrapper::str_error = "error";

// Read access: the fragment is only taken for change when something changes.
const Cmd* CmdWrapper::fragment() const { return _command ? _command->getCmd() : nullptr; }

// Without a fragment the answer is PS_Error, whereas isCommandState is then false for every state,
// PS_Error included.
CmdWrapper::State CmdWrapper::getCommandState() const
{
    const Cmd* cmd = fragment();
    return cmd ? cmd->getProcessingState() : Cmd::PS_Error;
}

bool CmdWrapper::isCommandState(State state) const
{
    const Cmd* cmd = fragment();
    return cmd && cmd->getProcessingState() == state;
}

bool CmdWrapper::setCommandState(State state)
{
    const Cmd* cmd = fragment();
    if (!cmd) return false;
    // Setting the current state again succeeds without touching the flag or the time stamp, so it
    // gives commit no reason to send.
    if (cmd->getProcessingState() == state) return true;
    _command->getCmdChangeable()->setProcessingState(state);
    _command->setLastUpdateToNow();
    return true;
}

bool CmdWrapper::clearResult()
{
    const Cmd* cmd = fragment();
    if (!cmd) return false;
    if (cmd->hasResult()) _command->getCmdChangeable()->clearResult();
    return true;
}

// Both edits wait for the same commit, so the host does not get the new state beside the old
// result.
bool CmdWrapper::setWithoutResult(State state)
{
    if (!clearResult()) return false;
    return setCommandState(state);
}

// The text "timeout" replaces any earlier result with {"error": "timeout"}; an empty text removes
// the result. Hence setError with an empty text leaves PS_Error and no result.
bool CmdWrapper::setResultError(const std::string& text)
{
    if (!fragment()) return false;
    if (text.empty()) return clearResult();
    json::Value result(json::JT_Object);
    result[str_error] = text;
    _command->getCmdChangeable()->setResult(result);
    return true;
}

bool CmdWrapper::setError(const std::string& text)
{
    if (!setResultError(text)) return false;
    return setCommandState(Cmd::PS_Error);
}

// ---------------------------------------------------------------- CmdTableWrapper

CmdWrapper& CmdTableWrapper::operator[](const std::string& name)
{
    // Without a table the caller gets an empty wrapper, whose setters return false, so chained
    // calls need no null check.
    if (!_table) {
        _last = CmdWrapper();
        return _last;
    }
    Command* command = _table->getCommandChangeable(name);
    if (!command) {
        command = new Command();
        command->setName(name);
        command->setMasterDoc(_table->getMasterDoc());
        command->setCmd(new Cmd());
        // Must follow setCmd, which clears the changed flag; the other way round, the first commit
        // would not send the new command.
        command->getCmdChangeable()->setProcessingState(Cmd::PS_Error);
        _table->setCommand(name, command);
    }
    // One wrapper serves all lookups: a reference kept from table["a"] acts on "b" after
    // table["b"]. Copy the wrapper to work on two commands at once.
    _last = CmdWrapper(command);
    return _last;
}

bool CmdTableWrapper::hasCommand(const std::string& name) const
{
    return _table && _table->getCommand(name) != nullptr;
}

void CmdTableWrapper::deleteCommand(const std::string& name)
{
    if (_table) _table->deleteCommand(name);
}

} // namespace driver
} // namespace kest
