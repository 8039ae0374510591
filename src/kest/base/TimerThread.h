#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "kest/base/Thread.h"

namespace kest {
namespace base {

class MessageQueue;

// The one scheduler thread ("~Ti"): sleeps until the earliest due entry, then posts a
// TimerEventMessage with the entry's id into the entry's queue.
class TimerThread : public Thread {
public:
    TimerThread() = default;
    // Ends and joins the thread, then frees the entries.
    ~TimerThread() override;

    // Schedules `period` ms from now; a null queue schedules nothing.
    void addTimer(uint32_t id, MessageQueue* queue, int32_t period, bool recurrent);
    void removeTimer(uint32_t id);
    // Drops every entry aimed at `queue`; returns their ids.
    std::vector<uint32_t> removeTimersFor(MessageQueue* queue);

    // Creates the thread once and enables posting; after stop() it only re-enables, and
    // every entry that became due in between fires once at once.
    void start();
    // Pauses posting; entries stay.
    void stop();

    bool isEnabled();
    size_t getEntryCount();

protected:
    void run() override;

private:
    struct Entry {
        int64_t due;
        uint32_t id;
        MessageQueue* queue;
        int32_t period;
        bool recurrent;
    };

    // Fires what is due; returns the milliseconds until the next entry (mutex held).
    int64_t processDueTimers();
    void fireTimer(int64_t now, const Entry& entry);

    std::mutex _mutex;
    std::condition_variable _condition;
    std::multimap<int64_t, Entry> _entries; // equal due times keep insertion order
    bool _enabled = false;
    bool _quit = false;
};

} // namespace base
} // namespace kest
