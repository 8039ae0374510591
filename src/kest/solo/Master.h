#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"
#include "kest/base/Task.h"

#include <cstdint>
#include <string>

namespace kest {
namespace solo {

class Database;
class MasterImpl;

// The host of a stand-alone run, both in and out task of the driver. On start it
// replays the configuration file into its store, sends every stored document to the
// driver and tells the driver it is initialised; afterwards it applies what the
// driver sends to the same store.
class KEST_API Master : public base::Task {
public:
    explicit Master(const std::string& cfgFile);
    ~Master() override;

    // Queues the replay as the task's first message.
    void init() override;
    void process(base::Message& message) override;

    // For looking on; used on the task's thread (or while it does not run).
    const Database& getDatabase() const;
    // -1 while none is known.
    int32_t getDriverId() const;

private:
    MasterImpl* _impl;
};

// A message the host runs on its own thread.
class KEST_API MasterMsg : public base::Message {
public:
    virtual void execute(MasterImpl& impl) = 0;
};

// Replays the configuration.
class KEST_API StartMsg : public MasterMsg {
public:
    void execute(MasterImpl& impl) override;
};

} // namespace solo
} // namespace kest
