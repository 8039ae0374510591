#pragma once

// What the persistence-task tests share: a scratch folder, requests with secrets in them,
// a look into the store's file and the requests the task handed back. What the task sends
// is kept by the CapturingRouter of the driver tests.

#include "TestData.h"
#include "kest/TempDir.h"
#include "kest/base/Message.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/rest/RestRequest.h"
#include "platform/kestdb/PersistencyTask.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// A fresh folder for the store, removed at the end; file() is the store's file in it.
class ScratchDir : public TempDir {
public:
    ScratchDir() : TempDir("kestdb") {}
    using TempDir::file;
    std::string file() const { return file(db::PersistencyTask::str_fileName); }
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

// The requests of the captured hand-backs, in order, taken out of their messages; a
// message of another kind is kept as null.
inline std::vector<std::unique_ptr<rest::RestRequest>> handedBack(CapturingRouter& reports)
{
    std::vector<std::unique_ptr<rest::RestRequest>> requests;
    for (auto& message : reports.take()) {
        auto* out = dynamic_cast<database::DelegateOutMsg*>(message.get());
        requests.emplace_back(out ? out->releasePayload() : nullptr);
    }
    return requests;
}

} // namespace testing
} // namespace kest
