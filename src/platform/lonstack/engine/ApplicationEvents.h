#pragma once

#include "platform/lonstack/values/LtMsgIn.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <vector>

namespace lonstack {

class LtNetworkVariable;
class Strand;

// One callback of the application, as the engine posts it.
struct AppEvent {
    enum Kind : int {
        RESET, OFFLINE, ONLINE, MSG_ARRIVES, MSG_COMPLETES, RESP_ARRIVES, NV_UPDATE, NV_COMPLETES,
        NV_ADDED, NV_CHANGED, NV_DELETED, PERSISTENCE_LOST, MEMORY_READ, MEMORY_WRITE, CALL,
    };
    Kind kind = RESET;
    LtMsgTag* tag = nullptr;
    bool success = false;
    LtMsgIn* msgIn = nullptr;
    LtRespIn* respIn = nullptr;
    LtNetworkVariable* nv = nullptr;
    std::shared_ptr<LtNetworkVariable> retired; // a deleted variable, freed once the application was told
    int arrayIndex = 0;
    int changeKind = 0;
    std::vector<byte> data;
    LtIncomingAddress address;
    int memoryAddress = 0;
    uint64_t memoryRequest = 0;
    bool outstandingPriority = false; // a completion gives back a priority message slot
    bool countsOutstanding = false;
    std::function<void()> call;
};

// The application's event queue of one node: what the engine tells the
// application, in the order told, until the application's thread pumps it.
// What the network brings counts against a bound while the application does
// not take it: arrivals against one, answers, memory-window requests and
// state changes against the other. Completions are never refused, so that
// every tag gets its one completion; the outstanding maximum bounds them.
// Its state is under its own mutex; any thread may post, one thread pumps.
class ApplicationEvents {
public:
    enum Posted : int {
        QUEUED,
        REFUSED,       // the bound of its kind is reached
        FIRST_REFUSAL, // the first refusal since the application last took its events
    };

    ApplicationEvents();
    ~ApplicationEvents();
    ApplicationEvents(const ApplicationEvents&) = delete;
    ApplicationEvents& operator=(const ApplicationEvents&) = delete;

    void setLimits(int arrivals, int others);
    // Where posts come from: on this strand, a waiter is woken at the end
    // of the strand's turn, so a run of events costs it one wake.
    void setStrand(std::shared_ptr<Strand> strand) { _strand = std::move(strand); }
    // Takes the event unless its bound is reached; a refused event is left
    // to the caller. A refused state change is not lost: the next pump adds
    // the state the node is in then.
    Posted post(AppEvent& event);
    // Takes the queued events; where the first refused state change stood,
    // a reset refused and the state now (offline tells it), so that what was
    // posted after the refusal still comes after it. The caller runs them.
    std::deque<AppEvent> take(const std::function<bool()>& offline);
    // True when an event is waiting, false after ms (-1: until one comes,
    // or until wake).
    bool wait(int ms);
    void wake();
    bool woken() const;
    void resetWake();
    // The node stops: what is queued is handed back, and waiters are woken.
    std::deque<AppEvent> close();
    // A callback running now and since when (0: none).
    void callbackStarted(uint64_t nowMs) { _callbackStartedMs.store(nowMs == 0 ? 1 : nowMs); }
    void callbackEnded() { _callbackStartedMs.store(0); }
    uint64_t callbackStartedMs() const { return _callbackStartedMs.load(); }

private:
    // What a wake has to signal, decided with _mutex held and done after.
    struct Wakes {
        int posts = 0;       // untimed sleepers, through the semaphore
        bool notify = false; // a timed waiter, through the condition
    };
    // With _mutex held: a sleeping waiter that no signal is on its way to,
    // when an event waits (all of them: every sleeper).
    Wakes wakeWaiterLocked(bool all = false);
    void signal(const Wakes& wakes);
    static void endOfTurn(void* events);

    std::shared_ptr<Strand> _strand;
    mutable std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<AppEvent> _events;
    int _arrivals = 0;
    int _others = 0;
    int _arrivalLimit = 200;
    int _otherLimit = 200;
    bool _stateLost = false; // a state change was refused: the application hears the current state
    bool _resetLost = false;
    size_t _stateLostAt = 0; // where in the queue the first refused state change stood
    bool _wake = false;
    bool _refusing = false;
    int _waiters = 0;           // threads asleep in a timed wait
    bool _signalled = false;    // a notify is on its way to one of them
    // An untimed wait sleeps on a semaphore: a wake costs one system call on
    // each side, where a condition costs the waiter a second one.
    sem_t _sleep;
    int _sleepers = 0; // threads asleep in an untimed wait
    int _posted = 0;   // posts on their way to them
    bool _wakeDeferred = false; // the end of the strand's turn wakes them
    std::atomic<uint64_t> _callbackStartedMs{0};
};

} // namespace lonstack
