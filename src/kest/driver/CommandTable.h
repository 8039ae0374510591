#pragma once

#include "kest/base/KestApi.h"
#include "kest/schema/fragment/Cmd.h"

#include <map>
#include <set>
#include <string>

namespace kest {
namespace driver {

class Command;
class Document;

// The named commands of one document. The table owns its commands: replacing,
// deleting or destroying the table deletes them. Every change marks the master
// document changed, so that its next commit sends the commands that differ.
class KEST_API CommandTable {
public:
    typedef std::map<std::string, Command*> Map;

    explicit CommandTable(Document* masterDoc = nullptr);
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    const Command* getCommand(const std::string& name) const;
    // Null when absent; a found command marks the master changed first.
    Command* getCommandChangeable(const std::string& name);
    // Stores the command (null removes the entry); a different command held under the
    // name is deleted. The same command again is kept.
    void setCommand(const std::string& name, Command* command);
    void deleteCommand(const std::string& name);
    void deleteAllCommands();
    // Commits every command, in name order.
    void commit();

    const Map& getCommands() const { return _commands; }
    void getCommandNameSet(std::set<std::string>& names) const;
    Document* getMasterDoc() const { return _masterDoc; }
    void setMasterDoc(Document* document) { _masterDoc = document; }

private:
    void markMasterChanged();

    Document* _masterDoc;
    Map _commands;
};

// A handle on one command that reads and moves its processing state. Without a
// command (or fragment) every operation answers false, getCommandState PS_Error.
class KEST_API CmdWrapper {
public:
    typedef schema::fragment::Cmd::E_ProcessingState State;

    static const std::string str_error; // "error", the member of an error result

    explicit CmdWrapper(Command* command = nullptr) : _command(command) {}

    Command* getCommand() const { return _command; }

    State getCommandState() const;
    bool isCommandState(State state) const;
    bool isRequest() const { return isCommandState(schema::fragment::Cmd::PS_Request); }
    bool isPending() const { return isCommandState(schema::fragment::Cmd::PS_Pending); }
    bool isCancel() const { return isCommandState(schema::fragment::Cmd::PS_Cancel); }
    bool isDone() const { return isCommandState(schema::fragment::Cmd::PS_Done); }
    bool isError() const { return isCommandState(schema::fragment::Cmd::PS_Error); }

    // Sets the state and stamps "lastUpdate"; the state already held changes nothing.
    bool setCommandState(State state);
    bool setRequest() { return setCommandState(schema::fragment::Cmd::PS_Request); }
    // These drop the result first.
    bool setPending() { return setWithoutResult(schema::fragment::Cmd::PS_Pending); }
    bool setCancel() { return setWithoutResult(schema::fragment::Cmd::PS_Cancel); }
    bool setDone() { return setWithoutResult(schema::fragment::Cmd::PS_Done); }
    bool setError() { return setWithoutResult(schema::fragment::Cmd::PS_Error); }
    // The result becomes {"error": text} (removed for an empty text), then state error.
    bool setError(const std::string& text);
    bool setResultError(const std::string& text);
    bool clearResult();

private:
    bool setWithoutResult(State state);
    const schema::fragment::Cmd* fragment() const;

    Command* _command;
};

// Name-indexed access to a table that creates missing commands (in state error).
class KEST_API CmdTableWrapper {
public:
    explicit CmdTableWrapper(CommandTable* table = nullptr) : _table(table) {}

    CommandTable* getCommandTable() const { return _table; }
    // The wrapper stays valid until the next look-up.
    CmdWrapper& operator[](const std::string& name);
    bool hasCommand(const std::string& name) const;
    void deleteCommand(const std::string& name);

private:
    CommandTable* _table;
    CmdWrapper _last;
};

} // namespace driver
} // namespace kest
