#pragma once

// Reports of the configuration server: each goes to debug channel 0 and to the process log,
// errors always at ERROR, debug and info reports at DEBUG when that level is on. A report is
// cut to 2079 characters.
void CSReportDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CSReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CSReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The printf format of an event text (252 to 414); "" for an unknown id.
const char* IdsToFormat(unsigned int id);
