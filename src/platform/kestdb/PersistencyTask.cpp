/*
 * Keeps outgoing messages in an SQLite table until they are reported as delivered, and hands them
 * on as DelegateOutMsg, with a limit of _window on the stored ones under way. process() gathers
 * queued messages into a batch, writeBatch() deletes and inserts rows in one transaction, and
 * feedFromFile() hands on, in id order, the rows that had to wait. _unacked counts stored messages
 * handed on but not yet reported, _waiting those only in the file, and _handedUpTo is the last id
 * handed on. onInitDatabase() has to open the store first; without it messages pass through
 * unstored.
 */
#include "platform/kestdb/PersistencyTask.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Uri.h"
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
constexpr size_t PersistencyTask::defaultWindow;
constexpr size_t PersistencyTask::maxBatch;

namespace {

const mode_t kFileMode = S_IRUSR | S_IWUSR;
const int kBusyTimeoutMs = 2000;
// The layout with the wire form of each message, which can be sent again.
const int kLayoutVersion = 2;

// AUTOINCREMENT keeps SQLite from using an id again after its row is deleted. feedFromFile()
// relies on this, as it reads only ids above _handedUpTo: if an emptied table started again at 1
// while _handedUpTo is 5, the new rows would not be found.
const char* const kCreateTable = "CREATE TABLE IF NOT EXISTS outgoing ("
                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "stored TEXT NOT NULL, "
                                 "method TEXT NOT NULL, "
                                 "url TEXT NOT NULL, "
                                 "status INTEGER NOT NULL, "
                                 "message TEXT NOT NULL, "
                                 "error TEXT NOT NULL DEFAULT '', "
                                 "topic TEXT NOT NULL DEFAULT '')";
const char* const kInsert =
    "INSERT INTO outgoing (stored, method, url, status, message, error, topic) VALUES (?, ?, ?, ?, ?, ?, ?)";
const char* const kDelete = "DELETE FROM outgoing WHERE id = ?";
const char* const kNext = "SELECT id, url, status, message, error, topic FROM outgoing WHERE id > ? ORDER BY id LIMIT ?";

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
    // The mode given to open() applies only to a file it creates, and the umask can reduce it,
    // hence the fchmod() below for a file that already exists. SQLite takes the empty file for an
    // empty database.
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

std::string columnText(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length, since the fetch may convert the value and so change
    // the byte count. The result is copied because SQLite's pointer is valid only until the next
    // step or reset. NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

int64_t queryInt(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    // Stays -1 when the statement cannot be prepared or gives no row; onInitDatabase() takes that
    // as nothing waiting.
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

} // namespace

PersistencyTask::PersistencyTask() = default;

PersistencyTask::~PersistencyTask()
{
    if (!isOwnThread()) stop();
    close();
}

void PersistencyTask::process(base::Message& message)
{
    auto* first = dynamic_cast<database::PersistMsg*>(&message);
    auto* firstDelivered = dynamic_cast<database::DeliveredMsg*>(&message);
    if (!first && !firstDelivered) {
        Database::process(message);
        return;
    }
    Batch persist;
    std::vector<int64_t> delivered;
    if (first) persist.push_back(first);
    if (firstDelivered) delivered = firstDelivered->takeIds();
    // What waits behind goes into the same transaction; the queue has only this consumer.
    std::vector<std::unique_ptr<base::Message>> taken;
    std::unique_ptr<base::Message> after;
    base::MessageQueue* queue = getMessageQueue();
    // The limit counts messages to store; delivered ids come on top. On a thread other than the
    // task's own the queue is left alone and the batch holds just the one message.
    while (isOwnThread() && persist.size() < maxBatch && queue->getSize() > 0) {
        std::unique_ptr<base::Message> next(queue->pop());
        // A null only wakes the loop, which looks at its stop flag after this returns.
        if (!next) continue;
        if (auto* more = dynamic_cast<database::PersistMsg*>(next.get())) {
            persist.push_back(more);
        } else if (auto* acknowledged = dynamic_cast<database::DeliveredMsg*>(next.get())) {
            for (int64_t id : acknowledged->takeIds()) delivered.push_back(id);
        } else {
            // A message of another type ends the batch and is processed after it, so it does not
            // overtake what was queued before it.
            after = std::move(next);
            break;
        }
        // persist holds plain pointers, so the popped messages must stay alive until writeBatch()
        // has returned.
        taken.push_back(std::move(next));
    }
    writeBatch(persist, delivered);
    if (after) Database::process(*after);
}

void PersistencyTask::onInitDatabase(database::InitDatabaseMsg& message)
{
    Database::onInitDatabase(message);
    close();
    _unacked = 0;
    _waiting = 0;
    // Starting again from 0 makes feedFromFile() read the rows left by an earlier run from the
    // first one on.
    _handedUpTo = 0;
    if (!open(getCallbackDir().empty() ? std::string(".") : getCallbackDir())) {
        Logger::error("[PersistencyTask] no store in '%s'\n", LogText::excerpt(_path).c_str());
        sendDatabaseInited(false);
        return;
    }
    const int64_t left = queryInt(_db, "SELECT COUNT(*) FROM outgoing");
    _waiting = left > 0 ? static_cast<size_t>(left) : 0;
    if (_waiting > 0)
        Logger::info("[PersistencyTask] %zu stored messages were not delivered: sending them first\n", _waiting);
    Logger::info("[PersistencyTask] storing outgoing messages in '%s'\n", LogText::excerpt(_path).c_str());
    feedFromFile();
    sendDatabaseInited(true);
}

void PersistencyTask::onCloseDatabase(database::CloseDatabaseMsg&)
{
    if (_db && _transactions > 0)
        Logger::info("[PersistencyTask] stored %llu messages in %llu transactions\n",
                     static_cast<unsigned long long>(_storedRows), static_cast<unsigned long long>(_transactions));
    if (_db && getUnsentCount() > 0)
        Logger::warning("[PersistencyTask] closing with %zu messages not acknowledged by the broker: they are sent "
                        "at the next start\n",
                        getUnsentCount());
    close();
    // Must follow close(): with _db null, releaseFlushes() answers every held flush, even if
    // messages are still unacknowledged.
    releaseFlushes();
    sendDatabaseClosed();
}

void PersistencyTask::onPersist(database::PersistMsg& message) { writeBatch({&message}, {}); }

void PersistencyTask::onDelivered(database::DeliveredMsg& message) { writeBatch({}, message.takeIds()); }

void PersistencyTask::onFlushDatabase(database::FlushDatabaseMsg& message)
{
    std::unique_ptr<base::Message> reply(message.releaseReply());
    if (!reply) return;
    // The reply is held until nothing is unsent, so whoever asked for the flush learns when the
    // messages are delivered, not just stored.
    _heldFlushReplies.push_back(std::move(reply));
    releaseFlushes();
}

void PersistencyTask::releaseFlushes()
{
    if (_db && getUnsentCount() > 0) return;
    for (auto& reply : _heldFlushReplies) sendReport(reply.release());
    _heldFlushReplies.clear();
}

void PersistencyTask::writeBatch(const Batch& persist, const std::vector<int64_t>& delivered)
{
    // The row id for each message of the batch, with 0 for "not stored"; SQLite's automatic ids
    // start at 1.
    std::vector<int64_t> rows(persist.size(), 0);
    bool anyStored = false;
    for (const database::PersistMsg* message : persist) anyStored = anyStored || (message->getFlag() && message->getPayload());
    if (_db && (anyStored || !delivered.empty())) {
        timespec now{};
        util::DateTimeUtils::nowRealTime(now);
        const std::string stored = util::DateTimeUtils::toIsoTimeString(now, true);
        // IMMEDIATE takes the write lock here, so a wait for another writer happens before the
        // first change and not halfway through the batch.
        bool ok = exec("BEGIN IMMEDIATE");
        for (int64_t id : delivered) {
            if (!ok) break;
            sqlite3_bind_int64(_delete, 1, id);
            ok = sqlite3_step(_delete) == SQLITE_DONE;
            sqlite3_reset(_delete);
        }
        for (size_t i = 0; ok && i < persist.size(); ++i) {
            const rest::RestRequest* request = persist[i]->getPayload();
            if (!persist[i]->getFlag() || !request) continue;
            bindText(_insert, 1, stored);
            bindText(_insert, 2, rest::toString(request->getMethod()));
            bindText(_insert, 3, request->getUri().toString());
            sqlite3_bind_int(_insert, 4, request->getHttpStatus());
            bindText(_insert, 5, request->toString());
            bindText(_insert, 6, request->getError());
            bindText(_insert, 7, request->getTopic());
            ok = sqlite3_step(_insert) == SQLITE_DONE;
            sqlite3_reset(_insert);
            if (ok) rows[i] = sqlite3_last_insert_rowid(_db);
        }
        if (ok && exec("COMMIT")) {
            ++_transactions;
            for (int64_t row : rows) _storedRows += row != 0 ? 1 : 0;
        } else {
            // Logged before the ROLLBACK, because sqlite3_errmsg() describes the latest call on
            // the connection.
            logFailure(delivered.empty() ? "messages not stored" : "messages not stored, delivered rows not removed");
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            // The rollback has undone all inserts, so the ids are void and the loop below treats
            // the messages as not stored.
            std::fill(rows.begin(), rows.end(), 0);
        }
    }
    // The places in the window become free even if the rows could not be deleted. Such rows stay
    // in the file and are sent again after the next onInitDatabase(). The minimum keeps the
    // unsigned count from wrapping.
    _unacked -= std::min(_unacked, delivered.size());

    for (size_t i = 0; i < persist.size(); ++i) {
        rest::RestRequest* request = persist[i]->releasePayload();
        if (!request) continue;
        if (rows[i] == 0) {
            // Not stored: it goes on at once all the same, so that the host still gets it.
            if (persist[i]->getFlag())
                Logger::error("[PersistencyTask::onPersist] no store, not stored: %s\n",
                              LogText::excerpt(request->getUri().toString()).c_str());
            // Goes out without a store id and takes no place in the window, as there is no row to
            // delete later.
            handOn(request);
            continue;
        }
        // Handed on directly only while nothing waits; otherwise it would overtake older rows, and
        // _handedUpTo would jump past them. With _window 2 and new rows 5, 6 and 7, the first two
        // go out and 7 waits; after one delivery feedFromFile() asks for one row above 6 and finds
        // 7.
        if (_waiting == 0 && _unacked < _window) {
            request->setStoreId(rows[i]);
            _handedUpTo = rows[i];
            ++_unacked;
            handOn(request);
        } else {
            // It waits in the file behind the others.
            ++_waiting;
            delete request;
        }
    }
    feedFromFile();
    releaseFlushes();
}

void PersistencyTask::feedFromFile()
{
    while (_db && _waiting > 0 && _unacked < _window) {
        sqlite3_bind_int64(_next, 1, _handedUpTo);
        // Asks for as many rows as there are free places. With _window 4, _unacked 1 and _waiting
        // 10 that is 3; if one of them is dropped, _unacked becomes 3 and _waiting 7, and the next
        // round asks for 1 more.
        sqlite3_bind_int64(_next, 2, static_cast<sqlite3_int64>(_window - _unacked));
        size_t read = 0;
        int rc;
        while ((rc = sqlite3_step(_next)) == SQLITE_ROW) {
            ++read;
            const int64_t id = sqlite3_column_int64(_next, 0);
            // Moved on before the row is parsed, so a dropped row is not read again even if its
            // delete fails.
            _handedUpTo = id;
            auto* request = new rest::RestRequest();
            request->setUri(base::Uri(columnText(_next, 1)));
            if (!request->parse(columnText(_next, 3), true)) {
                // Not a message that can go out again: it is given up, not resent for ever.
                Logger::error("[PersistencyTask] stored message %lld cannot be read, dropped: %s\n",
                              static_cast<long long>(id), LogText::excerpt(request->getUri().toString()).c_str());
                delete request;
                sqlite3_stmt* drop = _delete;
                sqlite3_bind_int64(drop, 1, id);
                sqlite3_step(drop);
                sqlite3_reset(drop);
                continue;
            }
            request->setHttpStatus(sqlite3_column_int(_next, 2));
            request->setError(columnText(_next, 4));
            request->setTopic(columnText(_next, 5));
            request->setStoreId(id);
            ++_unacked;
            handOn(request);
        }
        // Ends the read transaction as well; left open, it would keep checkpoints from finishing
        // and the log would grow.
        sqlite3_reset(_next);
        if (rc != SQLITE_DONE) logFailure("stored messages cannot be read");
        // Rows may have gone meanwhile (dropped above); nothing more is there.
        if (read == 0 || rc != SQLITE_DONE) {
            // Cleared so that writeBatch() hands new messages on directly again instead of
            // queueing them behind rows that do not come. Rows still in the file after a read
            // error wait for the next onInitDatabase().
            _waiting = 0;
            break;
        }
        _waiting -= std::min(_waiting, read);
    }
}

void PersistencyTask::handOn(rest::RestRequest* request)
{
    // Copied first: the request belongs to the DelegateOutMsg from the next line on and may be
    // gone when the error is logged.
    const std::string url = request->getUri().toString();
    if (!sendReport(new database::DelegateOutMsg(request)))
        Logger::error("[PersistencyTask::onPersist] nowhere to hand the message back, not sent: %s\n",
                      LogText::excerpt(url).c_str());
}

bool PersistencyTask::open(const std::string& directory)
{
    _path = directory + "/" + str_fileName;
    // Opens and closes its own descriptor before SQLite opens the file. Closing one later would
    // drop the POSIX locks SQLite holds on that file in this process. As the file exists by then,
    // SQLITE_OPEN_CREATE is not needed.
    if (!prepareFile(directory, _path)) return false;
    const int rc = sqlite3_open_v2(_path.c_str(), &_db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        logFailure("cannot open the store");
        // SQLite usually gives a connection even when opening fails, and it has to be closed too.
        close();
        return false;
    }
    sqlite3_busy_timeout(_db, kBusyTimeoutMs);
    if (!prepare()) {
        logFailure("cannot prepare the store");
        close();
        return false;
    }
    return true;
}

bool PersistencyTask::prepare()
{
    // A committed transaction outlives the process (it is in the log the system holds), and
    // the log is synced at each checkpoint: a sync per commit would cost most of the runner's
    // speed. Readers may look in meanwhile.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA secure_delete=ON"))
        return false;
    const int64_t version = queryInt(_db, "PRAGMA user_version");
    const bool hadTable = queryInt(_db, "SELECT COUNT(*) FROM sqlite_master WHERE name='outgoing'") > 0;
    if (hadTable && version < kLayoutVersion) {
        // An earlier layout kept a masked copy of messages that were all sent at once.
        const int64_t old = queryInt(_db, "SELECT COUNT(*) FROM outgoing");
        // The new version number is part of the transaction, so an upgrade that is cut short
        // leaves the old layout with its old number and runs again at the next start. The number
        // has to match kLayoutVersion.
        if (!exec("BEGIN IMMEDIATE") || !exec("DELETE FROM outgoing") ||
            !exec("ALTER TABLE outgoing ADD COLUMN error TEXT NOT NULL DEFAULT ''") ||
            !exec("ALTER TABLE outgoing ADD COLUMN topic TEXT NOT NULL DEFAULT ''") ||
            !exec("PRAGMA user_version=2") || !exec("COMMIT")) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        Logger::info("[PersistencyTask] store upgraded; its %lld messages of an earlier version had been sent\n",
                     static_cast<long long>(old));
    }
    if (!exec(kCreateTable) || !exec("PRAGMA user_version=2")) return false;
    // Possible only now that the table has all its columns. If one statement fails, open() calls
    // close(), which finalizes those already prepared.
    return sqlite3_prepare_v2(_db, kInsert, -1, &_insert, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(_db, kDelete, -1, &_delete, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(_db, kNext, -1, &_next, nullptr) == SQLITE_OK;
}

void PersistencyTask::close()
{
    // Statements go first, since sqlite3_close() refuses with SQLITE_BUSY while one is left. Null
    // pointers make a second call harmless.
    for (sqlite3_stmt** statement : {&_insert, &_delete, &_next}) {
        if (*statement) sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (_db && sqlite3_close(_db) != SQLITE_OK) logFailure("cannot close the store");
    _db = nullptr;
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
