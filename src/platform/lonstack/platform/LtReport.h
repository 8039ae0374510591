#pragma once

namespace lonstack {

using LtReportCallback = void (*)(const char* text);

// One process-wide receiver of the stack's reports; null removes it. It is
// called with no lock of the stack held, on any thread, perhaps on several at
// once. Once this returns, the old receiver is no longer called and no call of
// it is running (but one of the caller's own, when it replaces itself).
void vxlSetReportCallback(LtReportCallback callback);
// Threads in vxlSetReportCallback waiting for calls of a receiver they
// replaced, for tests.
int vxlReportReplacementsWaiting();
// 1: only reports that begin with "Urgent:"; 2: all of them.
void vxlSetReportEventLevel(int level);
int vxlGetReportEventLevel();
// Formats and delivers one report. Callers never hold a stack lock here, and
// never pass a key or a secret.
void vxlReportEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace lonstack
