#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace database {

class DatabaseClosedMsg;
class DatabaseInitedMsg;
class DelegateOutMsg;

// Receives the reports of a persistence task (the driver does).
class KEST_API DatabaseReportHandler {
public:
    virtual ~DatabaseReportHandler();
    virtual void onDatabaseInited(DatabaseInitedMsg& message) = 0;
    virtual void onDatabaseClosed(DatabaseClosedMsg& message) = 0;
    virtual void onDelegateOut(DelegateOutMsg& message) = 0;
};

} // namespace database
} // namespace kest
