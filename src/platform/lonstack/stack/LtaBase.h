#pragma once

#include "platform/lonstack/stack/LtApplication.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/values/NodeDef.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lonstack {

// An application node: a device stack, its definition and its callbacks,
// with one application thread that runs eventLoop once the application is
// registered. A derived class must call stopApp in its own destructor, so
// that no callback runs into a half-destroyed object.
class LtaBase : public LtDeviceStack, public NodeDef, public LtApplication {
public:
    // [D] a report when stopApp waits longer than this for the thread.
    static constexpr int JOIN_REPORT_MS = 2000;
    // [D] a report when one callback runs longer than this.
    static constexpr int BLOCKED_REPORT_MS = 1000;

    // The numbers besides the two event-queue sizes are kept for the caller.
    LtaBase(const char* name, int p1, int p2, LtLogicalChannel* channel, int arrivalQueue, int eventQueue);
    ~LtaBase() override;

    // Wakes the loop and joins the thread. From the application thread it
    // only reports, because a thread cannot join itself.
    void stopApp();
    bool isAppRunning() const { return _thread.joinable(); }

    // Application-side state only; the engine is not reset, because an engine
    // reset calls reset again.
    void reset() override {}
    void persistenceLost() override {}

    // One program id: the stack's, as registered.
    LtProgramId& getProgramIdRef() override { return LtDeviceStack::getProgramIdRef(); }

protected:
    // The application thread's loop: waits for events and pumps them until
    // stopApp. Override to add work of the application's own.
    virtual void eventLoop();
    bool isAppStopping() const { return _stopping.load(); }

    void onRegistered() override;
    LtErrorType defineNv(int index, int type, int length, uint32_t flags, const char* name) override;
    LtErrorType undefineNv(int index) override { return removeNetworkVariable(index); }
    LtNetworkVariable* findNv(int index) const override { return networkVariableAt(index); }

private:
    void watchdog();

    std::string _appName;
    std::thread _thread;                   // touched by the owner's thread only
    std::atomic<std::thread::id> _threadId{}; // set by the application thread itself
    std::atomic<bool> _stopping{false};
    std::mutex _mutex;
    std::condition_variable _finished;
    bool _loopDone = false;
    uint64_t _watchdogTimer = 0;
    uint64_t _reportedStart = 0;
};

} // namespace lonstack
