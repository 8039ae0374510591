/*
 * Answers writes and reads from a map keyed by the data point's RID and reports the result through
 * BusCallbacks before returning. Both methods return true; a read that finds nothing fails in the
 * callback.
 */
#include "runner/example_driver/RecordingBusInterface.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/Dp.h"
#include "kest/json/Value.h"

namespace kest {
namespace runner {
namespace example_driver {

using base::Logger;

RecordingBusInterface::RecordingBusInterface() = default;
// Defined here, where json::Value is complete, because the map's unique_ptr has to delete it.
RecordingBusInterface::~RecordingBusInterface() = default;

bool RecordingBusInterface::writeDp(driver::Dp& dp, const json::Value& value)
{
    ++_writes;
    Logger::info("[RecordingBusInterface] write %lld: %s\n", static_cast<long long>(dp.getRID()),
                 base::LogText::excerpt(value.stringify(0)).c_str());
    _values[dp.getRID()].reset(new json::Value(value));
    driver::BusCallbacks::writeAcknowledge(dp.getRID(), true);
    return true;
}

bool RecordingBusInterface::readDp(driver::Dp& dp)
{
    ++_reads;
    auto found = _values.find(dp.getRID());
    const bool known = found != _values.end() && found->second;
    Logger::info("[RecordingBusInterface] read %lld%s\n", static_cast<long long>(dp.getRID()),
                 known ? "" : ": nothing written yet");
    // Passes a new copy, so the stored value stays for later reads.
    driver::BusCallbacks::valueReceived(dp.getRID(), known, known ? new json::Value(*found->second) : nullptr, false);
    return true;
}

} // namespace example_driver
} // namespace runner
} // namespace kest
