#include "kest/database/DatabaseMsg.h"

#include "kest/database/Database.h"
#include "kest/database/DatabaseReportHandler.h"
#include "kest/rest/RestRequest.h"

#include <utility>

namespace kest {
namespace database {

namespace {
rest::RestRequest* take(rest::RestRequest*& payload) { return std::exchange(payload, nullptr); }
} // namespace

DatabaseMsg::~DatabaseMsg() = default;
DatabaseCommandMsg::~DatabaseCommandMsg() = default;
DatabaseReportMsg::~DatabaseReportMsg() = default;
DatabaseReportHandler::~DatabaseReportHandler() = default;

InitDatabaseMsg::InitDatabaseMsg(const std::string& callbackDir, base::MessageRouter* reportRouter)
    : _callbackDir(callbackDir), _reportRouter(reportRouter)
{
}
InitDatabaseMsg::~InitDatabaseMsg() = default;
void InitDatabaseMsg::execute(Database& database) { database.onInitDatabase(*this); }

CloseDatabaseMsg::~CloseDatabaseMsg() = default;
void CloseDatabaseMsg::execute(Database& database) { database.onCloseDatabase(*this); }

PersistMsg::PersistMsg(rest::RestRequest* payload, bool flag) : _flag(flag), _payload(payload) {}

PersistMsg::PersistMsg(PersistMsg&& other) noexcept
    : DatabaseCommandMsg(std::move(other)), _flag(other._flag), _payload(take(other._payload))
{
}

PersistMsg& PersistMsg::operator=(PersistMsg&& other) noexcept
{
    if (this != &other) {
        delete _payload;
        _flag = other._flag;
        _payload = take(other._payload);
    }
    return *this;
}

PersistMsg::~PersistMsg() { delete _payload; }
void PersistMsg::execute(Database& database) { database.onPersist(*this); }
rest::RestRequest* PersistMsg::releasePayload() { return take(_payload); }

FlushDatabaseMsg::FlushDatabaseMsg(base::Message* reply) : _reply(reply) {}
FlushDatabaseMsg::~FlushDatabaseMsg() { delete _reply; }
void FlushDatabaseMsg::execute(Database& database) { database.onFlushDatabase(*this); }
base::Message* FlushDatabaseMsg::releaseReply() { return std::exchange(_reply, nullptr); }

DeliveredMsg::DeliveredMsg(std::vector<int64_t> ids) : _ids(std::move(ids)) {}
DeliveredMsg::~DeliveredMsg() = default;
void DeliveredMsg::execute(Database& database) { database.onDelivered(*this); }
std::vector<int64_t> DeliveredMsg::takeIds() { return std::exchange(_ids, {}); }

DatabaseInitedMsg::~DatabaseInitedMsg() = default;
void DatabaseInitedMsg::execute(DatabaseReportHandler& handler) { handler.onDatabaseInited(*this); }

DatabaseClosedMsg::~DatabaseClosedMsg() = default;
void DatabaseClosedMsg::execute(DatabaseReportHandler& handler) { handler.onDatabaseClosed(*this); }

DelegateOutMsg::DelegateOutMsg(rest::RestRequest* payload) : _payload(payload) {}

DelegateOutMsg::DelegateOutMsg(DelegateOutMsg&& other) noexcept
    : DatabaseReportMsg(std::move(other)), _payload(take(other._payload))
{
}

DelegateOutMsg& DelegateOutMsg::operator=(DelegateOutMsg&& other) noexcept
{
    if (this != &other) {
        delete _payload;
        _payload = take(other._payload);
    }
    return *this;
}

DelegateOutMsg::~DelegateOutMsg() { delete _payload; }
void DelegateOutMsg::execute(DatabaseReportHandler& handler) { handler.onDelegateOut(*this); }
rest::RestRequest* DelegateOutMsg::releasePayload() { return take(_payload); }

} // namespace database
} // namespace kest
