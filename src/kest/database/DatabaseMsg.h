#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kest {
namespace base {
class MessageRouter;
}
namespace rest {
class RestRequest;
}
namespace database {

class Database;
class DatabaseReportHandler;

// The messages between a driver and its persistence task. Each names the one operation
// of its target that handles it (execute calls it). They are move-only: two messages
// holding the same payload would both delete it.
class KEST_API DatabaseMsg : public base::Message {
public:
    DatabaseMsg() = default;
    DatabaseMsg(const DatabaseMsg&) = delete;
    DatabaseMsg& operator=(const DatabaseMsg&) = delete;
    DatabaseMsg(DatabaseMsg&&) noexcept : base::Message() {}
    DatabaseMsg& operator=(DatabaseMsg&&) noexcept { return *this; }
    ~DatabaseMsg() override;
};

// A message for the persistence task.
class KEST_API DatabaseCommandMsg : public DatabaseMsg {
public:
    DatabaseCommandMsg() = default;
    DatabaseCommandMsg(DatabaseCommandMsg&&) = default;
    DatabaseCommandMsg& operator=(DatabaseCommandMsg&&) = default;
    ~DatabaseCommandMsg() override;
    virtual void execute(Database& database) = 0;
};

// Opens the store below the directory; the task's reports go through the router.
class KEST_API InitDatabaseMsg : public DatabaseCommandMsg {
public:
    // The router is not owned.
    InitDatabaseMsg(const std::string& callbackDir, base::MessageRouter* reportRouter);
    InitDatabaseMsg(InitDatabaseMsg&&) = default;
    InitDatabaseMsg& operator=(InitDatabaseMsg&&) = default;
    ~InitDatabaseMsg() override;
    void execute(Database& database) override;

    const std::string& getCallbackDir() const { return _callbackDir; }
    base::MessageRouter* getReportRouter() const { return _reportRouter; }

private:
    std::string _callbackDir;
    base::MessageRouter* _reportRouter;
};

class KEST_API CloseDatabaseMsg : public DatabaseCommandMsg {
public:
    CloseDatabaseMsg() = default;
    CloseDatabaseMsg(CloseDatabaseMsg&&) = default;
    CloseDatabaseMsg& operator=(CloseDatabaseMsg&&) = default;
    ~CloseDatabaseMsg() override;
    void execute(Database& database) override;
};

// One outgoing REST message to be stored and handed back.
class KEST_API PersistMsg : public DatabaseCommandMsg {
public:
    // Takes ownership of the payload (may be null).
    PersistMsg(rest::RestRequest* payload, bool flag);
    PersistMsg(PersistMsg&& other) noexcept;
    PersistMsg& operator=(PersistMsg&& other) noexcept;
    ~PersistMsg() override;
    void execute(Database& database) override;

    bool getFlag() const { return _flag; }
    rest::RestRequest* getPayload() const { return _payload; }
    // The payload, now the caller's; the message holds none afterwards.
    rest::RestRequest* releasePayload();

private:
    bool _flag;
    rest::RestRequest* _payload;
};

// Asks for the reply to be handed back through the report router once every message
// before this one has been handed on and, by a store that waits for the broker, seen
// acknowledged: a stop waits for it before the store closes.
class KEST_API FlushDatabaseMsg : public DatabaseCommandMsg {
public:
    // Takes ownership of the reply (may be null).
    explicit FlushDatabaseMsg(base::Message* reply);
    ~FlushDatabaseMsg() override;
    void execute(Database& database) override;

    // The reply, now the caller's.
    base::Message* releaseReply();

private:
    base::Message* _reply;
};

// The broker has acknowledged the publishes of these stored messages (their store ids).
class KEST_API DeliveredMsg : public DatabaseCommandMsg {
public:
    DeliveredMsg() = default;
    explicit DeliveredMsg(std::vector<int64_t> ids);
    ~DeliveredMsg() override;
    void execute(Database& database) override;

    // The ids, handed over. A sender that collects acknowledgements while the message
    // waits in the queue hands over all it has by then.
    virtual std::vector<int64_t> takeIds();

private:
    std::vector<int64_t> _ids;
};

// A report of the persistence task.
class KEST_API DatabaseReportMsg : public DatabaseMsg {
public:
    DatabaseReportMsg() = default;
    DatabaseReportMsg(DatabaseReportMsg&&) = default;
    DatabaseReportMsg& operator=(DatabaseReportMsg&&) = default;
    ~DatabaseReportMsg() override;
    virtual void execute(DatabaseReportHandler& handler) = 0;
};

class KEST_API DatabaseInitedMsg : public DatabaseReportMsg {
public:
    // False: the store could not be opened (the runner then refuses to start).
    explicit DatabaseInitedMsg(bool opened = true) : _opened(opened) {}
    DatabaseInitedMsg(DatabaseInitedMsg&&) = default;
    DatabaseInitedMsg& operator=(DatabaseInitedMsg&&) = default;
    ~DatabaseInitedMsg() override;
    void execute(DatabaseReportHandler& handler) override;

    bool isOpened() const { return _opened; }

private:
    bool _opened;
};

class KEST_API DatabaseClosedMsg : public DatabaseReportMsg {
public:
    DatabaseClosedMsg() = default;
    DatabaseClosedMsg(DatabaseClosedMsg&&) = default;
    DatabaseClosedMsg& operator=(DatabaseClosedMsg&&) = default;
    ~DatabaseClosedMsg() override;
    void execute(DatabaseReportHandler& handler) override;
};

// A stored message handed back, to be sent on.
class KEST_API DelegateOutMsg : public DatabaseReportMsg {
public:
    // Takes ownership of the payload (may be null).
    explicit DelegateOutMsg(rest::RestRequest* payload);
    DelegateOutMsg(DelegateOutMsg&& other) noexcept;
    DelegateOutMsg& operator=(DelegateOutMsg&& other) noexcept;
    ~DelegateOutMsg() override;
    void execute(DatabaseReportHandler& handler) override;

    rest::RestRequest* getPayload() const { return _payload; }
    rest::RestRequest* releasePayload();

private:
    rest::RestRequest* _payload;
};

} // namespace database
} // namespace kest
