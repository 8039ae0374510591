#pragma once

#include "kest/database/Database.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kest {
namespace rest {
class RestRequest;
}
namespace db {

// The persistence task of the corvex run mode. Every outgoing REST message it is given
// is written to an SQLite file in the callback directory, in a transaction of its own,
// before it is handed back for sending. Stored messages have their "password" and
// "authenticationKey" values masked. The file is readable by its owner only.
//
// A store that cannot be opened or written is reported as an error; the messages are
// handed back all the same, so that the host still gets them.
class PersistencyTask : public database::Database {
public:
    static const std::string str_fileName;  // "persistency.sqlite"
    static const std::string str_tableName; // "outgoing"

    PersistencyTask();
    ~PersistencyTask() override;
    PersistencyTask(const PersistencyTask&) = delete;
    PersistencyTask& operator=(const PersistencyTask&) = delete;

    // Opens (creating where needed) the store, then reports the database initialised.
    void onInitDatabase(database::InitDatabaseMsg& message) override;
    void onCloseDatabase(database::CloseDatabaseMsg& message) override;
    // Stores the message when its flag is set, then hands it back in a DelegateOutMsg.
    void onPersist(database::PersistMsg& message) override;

    bool isOpen() const { return _db != nullptr; }
    // The store's file; empty before the first initialisation.
    const std::string& getPath() const { return _path; }

private:
    bool open(const std::string& directory);
    void close();
    bool store(const rest::RestRequest& request);
    bool exec(const char* sql);
    void logFailure(const char* what) const;

    sqlite3* _db = nullptr;
    sqlite3_stmt* _insert = nullptr;
    std::string _path;
};

} // namespace db
} // namespace kest
