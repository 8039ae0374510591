#pragma once

// What the persistence-task tests share: a scratch directory, a router that keeps what
// it is sent, requests with secrets in them, and a look into the store's file.

#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/rest/RestRequest.h"
#include "platform/kestdb/PersistencyTask.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace kest {
namespace testing {

// A fresh directory below the system's temporary one, removed at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestdb_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = ::mkdtemp(buffer.data());
        EXPECT_NE(nullptr, made);
        _path = made ? made : "";
    }
    ~ScratchDir()
    {
        boost::system::error_code ignored;
        if (!_path.empty()) boost::filesystem::remove_all(_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return _path; }
    std::string file() const { return _path + "/" + db::PersistencyTask::str_fileName; }

private:
    std::string _path;
};

// Keeps every message; thread-safe, with a bounded wait.
class KeepingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (refuse) return false;
        _kept.emplace_back(message);
        return true;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _kept.size();
    }
    bool waitFor(size_t count)
    {
        for (int i = 0; i < 500 && size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return size() >= count;
    }
    std::vector<std::unique_ptr<base::Message>> take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::unique_ptr<base::Message>> out;
        out.swap(_kept);
        return out;
    }
    bool refuse = false;

private:
    std::mutex _mutex;
    std::vector<std::unique_ptr<base::Message>> _kept;
};

// A PUT whose body carries a password and a key.
inline rest::RestRequest* secretRequest(int n)
{
    auto* request = new rest::RestRequest();
    EXPECT_TRUE(request->parse("{\"method\":\"PUT\",\"url\":\"/~/cmd/" + std::to_string(n) +
                               "/service/authenticate\",\"body\":{\"arg\":{\"user\":\"u\",\"password\":\"secret" +
                               std::to_string(n) + "\",\"authenticationKey\":\"k3y\"}}}"));
    request->setHttpStatus(200);
    return request;
}

// The rows of the store's table as "method url status message", in order.
inline std::vector<std::string> storedRows(const std::string& file)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT method, url, status, message, stored FROM outgoing ORDER BY id", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < 4; ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                row += (column ? " " : "") + std::string(text ? reinterpret_cast<const char*>(text) : "(null)");
            }
            EXPECT_NE(nullptr, sqlite3_column_text(statement, 4)) << "every row has its time";
            rows.push_back(row);
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

inline std::string fileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace testing
} // namespace kest
