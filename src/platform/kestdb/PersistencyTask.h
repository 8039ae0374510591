#pragma once

#include "kest/database/Database.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kest {
namespace database {
class PersistMsg;
}
namespace rest {
class RestRequest;
}
namespace db {

// The persistence task of the corvex run mode: store and forward. Every outgoing REST
// message it is given is written to an SQLite file in the callback directory before it
// is handed back for sending; the messages waiting in the task's queue are written in
// one transaction. A row stays until the broker has acknowledged its publish
// (DeliveredMsg), then it is removed, so the file holds only what the host may not have.
// What a previous run left is handed on first, oldest first, before anything new.
//
// At most a window of messages is handed on unacknowledged; the rest wait in the file,
// so a broker that is away costs disk, not memory. The file is readable by its owner
// only, and removed rows are overwritten: a message, secrets and all, is kept only until
// it was delivered.
class PersistencyTask : public database::Database {
public:
    static const std::string str_fileName;  // "persistency.sqlite"
    static const std::string str_tableName; // "outgoing"
    static constexpr size_t defaultWindow = 1024;
    // Messages written in one transaction at most.
    static constexpr size_t maxBatch = 1024;

    PersistencyTask();
    ~PersistencyTask() override;
    PersistencyTask(const PersistencyTask&) = delete;
    PersistencyTask& operator=(const PersistencyTask&) = delete;

    // Takes the persist and delivered messages that wait behind this one into the same
    // transaction.
    void process(base::Message& message) override;

    // Opens (creating where needed) the store, hands on what it holds, then reports the
    // database initialised, or not opened.
    void onInitDatabase(database::InitDatabaseMsg& message) override;
    void onCloseDatabase(database::CloseDatabaseMsg& message) override;
    // Stores the message when its flag is set, then hands it back in a DelegateOutMsg.
    void onPersist(database::PersistMsg& message) override;
    // The reply goes back once nothing is waiting and nothing is unacknowledged.
    void onFlushDatabase(database::FlushDatabaseMsg& message) override;
    void onDelivered(database::DeliveredMsg& message) override;

    bool isOpen() const { return _db != nullptr; }
    // The store's file; empty before the first initialisation.
    const std::string& getPath() const { return _path; }
    void setWindow(size_t window) { _window = window > 0 ? window : 1; }
    // Stored messages not yet acknowledged: handed on or waiting.
    size_t getUnsentCount() const { return _unacked + _waiting; }
    // Messages written per transaction, for the benchmark: transactions and rows.
    uint64_t getTransactions() const { return _transactions; }
    uint64_t getStoredRows() const { return _storedRows; }

private:
    using Batch = std::vector<database::PersistMsg*>;

    bool open(const std::string& directory);
    bool prepare();
    void close();
    void writeBatch(const Batch& persist, const std::vector<int64_t>& delivered);
    // Hands on the rows the file holds beyond what was handed on, as far as the window
    // allows.
    void feedFromFile();
    void handOn(rest::RestRequest* request);
    void releaseFlushes();
    bool exec(const char* sql);
    void logFailure(const char* what) const;

    sqlite3* _db = nullptr;
    sqlite3_stmt* _insert = nullptr;
    sqlite3_stmt* _delete = nullptr;
    sqlite3_stmt* _next = nullptr;
    std::string _path;
    size_t _window = defaultWindow;
    // Handed on and not yet acknowledged.
    size_t _unacked = 0;
    // Rows in the file beyond _handedUpTo.
    size_t _waiting = 0;
    int64_t _handedUpTo = 0;
    std::vector<std::unique_ptr<base::Message>> _heldFlushReplies;
    uint64_t _transactions = 0;
    uint64_t _storedRows = 0;
};

} // namespace db
} // namespace kest
