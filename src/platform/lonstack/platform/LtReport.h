#pragma once

namespace lonstack {

using LtReportCallback = void (*)(const char* text);

// One process-wide receiver of the stack's reports; null removes it. Once this
// returns, the old receiver is no longer called.
void vxlSetReportCallback(LtReportCallback callback);
// 1: only reports that begin with "Urgent:"; 2: all of them.
void vxlSetReportEventLevel(int level);
int vxlGetReportEventLevel();
// Formats and delivers one report. Callers never hold a stack lock here, and
// never pass a key or a secret.
void vxlReportEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace lonstack
