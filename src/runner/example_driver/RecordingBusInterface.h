#pragma once

#include "kest/driver/BusInterface.h"

#include <cstdint>
#include <map>
#include <memory>

namespace kest {
namespace json {
class Value;
}
namespace runner {
namespace example_driver {

// A bus that is only memory: every write is logged, kept and acknowledged; a read answers
// the value last written to that data point (a failed read when there is none yet).
class RecordingBusInterface : public driver::BusInterface {
public:
    RecordingBusInterface();
    ~RecordingBusInterface() override;

    bool writeDp(driver::Dp& dp, const json::Value& value) override;
    bool readDp(driver::Dp& dp) override;

    long getWrites() const { return _writes; }
    long getReads() const { return _reads; }

private:
    std::map<int64_t, std::unique_ptr<json::Value>> _values;
    long _writes = 0;
    long _reads = 0;
};

} // namespace example_driver
} // namespace runner
} // namespace kest
