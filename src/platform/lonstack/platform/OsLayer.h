#pragma once

#include <cstdint>

namespace lonstack {

// Binary semaphores, ticks and one-shot watchdog timers in the form the
// callers use them. One tick is one millisecond of the platform clock.
constexpr int WAIT_FOREVER = -1;
constexpr int NO_WAIT = 0;
constexpr int SEM_Q_FIFO = 0;
constexpr int SEM_Q_PRIORITY = 1;
constexpr int SEM_EMPTY = 0;
constexpr int SEM_FULL = 1;

struct LtBinarySemaphore;
struct LtWatchdog;
using SEM_ID = LtBinarySemaphore*;
using WDOG_ID = LtWatchdog*;
using LtWdRoutine = void (*)(void* arg);

SEM_ID semBCreatez(int options, int initialState);
// 0 when taken, -1 when ticks passed first (WAIT_FOREVER: no limit). Returns
// early only when given.
int semTake(SEM_ID semaphore, int ticks);
int semGive(SEM_ID semaphore);
int semDelete(SEM_ID semaphore);

int msToTicksX(int ms);
// Milliseconds of the monotonic clock; wraps.
uint32_t tickGet();
void taskDelay(int ticks);
void OsalSleep(int ms);

WDOG_ID wdCreate();
// Runs routine(arg) once after ticks on the watchdog routines' own thread,
// so that a routine that blocks stops no timer of the stack; a pending start
// is replaced.
int wdStart(WDOG_ID watchdog, int ticks, LtWdRoutine routine, void* arg);
// Waits when the routine is running on another thread.
int wdCancel(WDOG_ID watchdog);
int wdDelete(WDOG_ID watchdog);
// Threads waiting in wdCancel for the routine to return, for tests.
int wdCancelsWaiting(WDOG_ID watchdog);

} // namespace lonstack
