/*
 * Runs database commands on a task and sends their results back as messages. A command message
 * executes itself against this object. Two routes lead out: the task's own router carries the word
 * that the database is open, the report router set by the init message carries replies and the
 * closing notice.
 */
#include "kest/database/Database.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageRouter.h"
#include "kest/database/DatabaseMsg.h"

namespace kest {
namespace database {

using base::Logger;

Database::Database() = default;

Database::~Database()
{
    // The loop works on the derived task's state: it ends before that goes.
    stop();
    _reportRouter = nullptr;
}

void Database::process(base::Message& message)
{
    // Other message types are ignored.
    if (auto* command = dynamic_cast<DatabaseCommandMsg*>(&message)) command->execute(*this);
}

void Database::onInitDatabase(InitDatabaseMsg& message)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Database::onInitDatabase] rtr=%p  cbDir='%s'\n", static_cast<void*>(message.getReportRouter()),
                      base::LogText::excerpt(message.getCallbackDir()).c_str());
    _callbackDir = message.getCallbackDir();
    // Until this is set, sendReport() deletes what it is given.
    _reportRouter = message.getReportRouter();
}

void Database::onFlushDatabase(FlushDatabaseMsg& message)
{
    // Released from the message, so the reply is now this object's to send or delete.
    if (base::Message* reply = message.releaseReply()) sendReport(reply);
}

void Database::onDelivered(DeliveredMsg&) {}

void Database::sendDatabaseInited(bool opened)
{
    base::MessageRouter* router = getMessageRouter();
    if (!router) {
        Logger::warning("Database: nowhere to send DatabaseInited\n");
        return;
    }
    auto* report = new DatabaseInitedMsg(opened);
    // A router that refuses the report leaves it with the sender.
    if (!router->send(report)) delete report;
}

void Database::sendDatabaseClosed()
{
    if (!_reportRouter) {
        Logger::warning("Database: nowhere to send DatabaseClosed\n");
        return;
    }
    sendReport(new DatabaseClosedMsg());
}

// Consumes the message either way: callers must not touch it afterwards, even on false.
bool Database::sendReport(base::Message* message)
{
    if (_reportRouter && _reportRouter->send(message)) return true;
    delete message;
    return false;
}

} // namespace database
} // namespace kest
