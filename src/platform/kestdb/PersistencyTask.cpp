#include "platform/kestdb/PersistencyTask.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/DateTimeUtils.h"

#include <boost/filesystem/operations.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kest {
namespace db {

using base::Logger;
using base::LogText;

const std::string PersistencyTask::str_fileName = "persistency.sqlite";
const std::string PersistencyTask::str_tableName = "outgoing";

namespace {

const mode_t kFileMode = S_IRUSR | S_IWUSR;
const int kBusyTimeoutMs = 2000;

const char* const kCreateTable = "CREATE TABLE IF NOT EXISTS outgoing ("
                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "stored TEXT NOT NULL, "
                                 "method TEXT NOT NULL, "
                                 "url TEXT NOT NULL, "
                                 "status INTEGER NOT NULL, "
                                 "message TEXT NOT NULL)";
const char* const kInsert = "INSERT INTO outgoing (stored, method, url, status, message) VALUES (?, ?, ?, ?, ?)";

// The file exists with owner-only access before the store opens it: SQLite gives its
// journal the mode of the database file.
bool prepareFile(const std::string& directory, const std::string& path)
{
    boost::system::error_code error;
    boost::filesystem::create_directories(directory, error);
    if (error) {
        Logger::error("[PersistencyTask] cannot create directory '%s': %s\n", LogText::excerpt(directory).c_str(),
                      error.message().c_str());
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        Logger::error("[PersistencyTask] cannot open '%s': %s\n", LogText::excerpt(path).c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = ::fchmod(fd, kFileMode) == 0;
    if (!ok)
        Logger::error("[PersistencyTask] cannot restrict access to '%s': %s\n", LogText::excerpt(path).c_str(),
                      std::strerror(errno));
    ::close(fd);
    return ok;
}

// SQLite keeps a copy of its own: the texts are temporaries.
void bindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

} // namespace

PersistencyTask::PersistencyTask() = default;

PersistencyTask::~PersistencyTask()
{
    stop();
    close();
}

void PersistencyTask::onInitDatabase(database::InitDatabaseMsg& message)
{
    Database::onInitDatabase(message);
    close();
    if (open(getCallbackDir().empty() ? std::string(".") : getCallbackDir()))
        Logger::info("[PersistencyTask] storing outgoing messages in '%s'\n", LogText::excerpt(_path).c_str());
    else
        Logger::error("[PersistencyTask] no store: outgoing messages are sent without being stored\n");
    sendDatabaseInited();
}

void PersistencyTask::onCloseDatabase(database::CloseDatabaseMsg&)
{
    close();
    sendDatabaseClosed();
}

void PersistencyTask::onPersist(database::PersistMsg& message)
{
    rest::RestRequest* request = message.releasePayload();
    if (!request) return;
    const std::string url = request->getUri().toString();
    if (message.getFlag()) {
        if (!_db)
            Logger::error("[PersistencyTask::onPersist] no store, not stored: %s\n", LogText::excerpt(url).c_str());
        else
            store(*request);
    }
    if (!sendReport(new database::DelegateOutMsg(request)))
        Logger::error("[PersistencyTask::onPersist] nowhere to hand the message back, not sent: %s\n",
                      LogText::excerpt(url).c_str());
}

bool PersistencyTask::open(const std::string& directory)
{
    _path = directory + "/" + str_fileName;
    if (!prepareFile(directory, _path)) return false;
    const int rc = sqlite3_open_v2(_path.c_str(), &_db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        logFailure("cannot open the store");
        close();
        return false;
    }
    sqlite3_busy_timeout(_db, kBusyTimeoutMs);
    // Each message is on disk when its transaction ends.
    if (!exec("PRAGMA synchronous=FULL") || !exec(kCreateTable) ||
        sqlite3_prepare_v2(_db, kInsert, -1, &_insert, nullptr) != SQLITE_OK) {
        logFailure("cannot prepare the store");
        close();
        return false;
    }
    return true;
}

void PersistencyTask::close()
{
    if (_insert) sqlite3_finalize(_insert);
    _insert = nullptr;
    if (_db && sqlite3_close(_db) != SQLITE_OK) logFailure("cannot close the store");
    _db = nullptr;
}

bool PersistencyTask::store(const rest::RestRequest& request)
{
    timespec now{};
    util::DateTimeUtils::nowRealTime(now);
    if (!exec("BEGIN IMMEDIATE")) return false;
    sqlite3_reset(_insert);
    sqlite3_clear_bindings(_insert);
    bindText(_insert, 1, util::DateTimeUtils::toIsoTimeString(now, true));
    bindText(_insert, 2, rest::toString(request.getMethod()));
    bindText(_insert, 3, request.getUri().toString());
    sqlite3_bind_int(_insert, 4, request.getHttpStatus());
    bindText(_insert, 5, request.toLogString());
    const bool inserted = sqlite3_step(_insert) == SQLITE_DONE;
    sqlite3_reset(_insert);
    if (inserted && exec("COMMIT")) return true;
    logFailure("message not stored");
    sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool PersistencyTask::exec(const char* sql)
{
    return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void PersistencyTask::logFailure(const char* what) const
{
    Logger::error("[PersistencyTask] %s: %s (%s)\n", what, _db ? sqlite3_errmsg(_db) : "no store",
                  LogText::excerpt(_path).c_str());
}

} // namespace db
} // namespace kest
