#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"

#include <string>

namespace kest {
namespace base {
class MessageRouter;
}
namespace database {

class CloseDatabaseMsg;
class DeliveredMsg;
class FlushDatabaseMsg;
class InitDatabaseMsg;
class PersistMsg;

// The base of a persistence task: it carries out the database commands on its own
// thread and reports back. Its DatabaseInited report goes through the task's own
// router, the others through the report router it was given at initialisation.
class KEST_API Database : public base::Task {
public:
    Database();
    ~Database() override;

    // Database commands are executed against this task; other messages are ignored.
    void process(base::Message& message) override;

    // Keeps the directory and the report router; reports nothing.
    virtual void onInitDatabase(InitDatabaseMsg& message);
    virtual void onCloseDatabase(CloseDatabaseMsg& message) = 0;
    virtual void onPersist(PersistMsg& message) = 0;
    // Hands the reply back at once: this base stores nothing that could still be waiting.
    virtual void onFlushDatabase(FlushDatabaseMsg& message);
    // Nothing to do for a store that does not wait for acknowledgements.
    virtual void onDelivered(DeliveredMsg& message);

    const std::string& getCallbackDir() const { return _callbackDir; }
    base::MessageRouter* getReportRouter() const { return _reportRouter; }

protected:
    // Opened false: the store is unusable.
    void sendDatabaseInited(bool opened = true);
    void sendDatabaseClosed();
    // Through the report router; false (and the message deleted) when none takes it.
    bool sendReport(base::Message* message);

private:
    std::string _callbackDir;
    base::MessageRouter* _reportRouter = nullptr;
};

} // namespace database
} // namespace kest
