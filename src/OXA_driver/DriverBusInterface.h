#pragma once

#include "kest/driver/BusInterface.h"

namespace kest {
namespace lon_driver {

// The LON driver's bus: data points are read and written through the low-level bus task.
// Until that road exists the framework's answers stand.
class DriverBusInterface : public driver::BusInterface {
public:
    DriverBusInterface();
    ~DriverBusInterface() override;
};

} // namespace lon_driver
} // namespace kest
