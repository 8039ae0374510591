#pragma once

// What the tests of the file-transfer client share: the reports the engine hands out while
// a test watches.

#include "OXA_driver/CLWFileTransfer.h"

#include <mutex>
#include <vector>

namespace kest {
namespace testing {

// Collects every report of the engine from any thread while it lives.
class TransferReports {
public:
    using Report = lon_driver::CLWFileTransfer::Report;

    explicit TransferReports(lon_driver::CLWFileTransfer& engine) : _engine(engine)
    {
        engine.setReportListener([this](const Report& r) {
            std::lock_guard<std::mutex> lock(_mutex);
            _reports.push_back(r);
        });
    }
    ~TransferReports() { _engine.setReportListener(nullptr); }
    TransferReports(const TransferReports&) = delete;
    TransferReports& operator=(const TransferReports&) = delete;

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports.size();
    }
    std::vector<Report> all() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }
    // An empty report when there is none.
    Report first() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports.empty() ? Report() : _reports.front();
    }

private:
    lon_driver::CLWFileTransfer& _engine;
    mutable std::mutex _mutex;
    std::vector<Report> _reports;
};

} // namespace testing
} // namespace kest
