#pragma once

#include "kest/base/SourceLog.h"

namespace kest {
namespace lon_driver {

// The plug-in's log lines that say where they were written.
using LonLog = base::SourceLog;

} // namespace lon_driver
} // namespace kest
