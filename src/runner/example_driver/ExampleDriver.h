#pragma once

#include "kest/driver/Driver.h"

#include <string>

namespace kest {
namespace runner {
namespace example_driver {

// A driver without a field bus: the framework's documents, commands and service commands,
// a bus that only remembers what was written, and in the corvex run mode the persistence
// task of the system.
class ExampleDriver : public driver::Driver {
public:
    static const std::string sDriverType; // "example"

    ExampleDriver();
    ~ExampleDriver() override;

    void setDriverMode(const std::string& mode);
    const std::string& getDriverMode() const { return _driverMode; }

    driver::BusInterface* createBusInterface() override;
    database::Database* createDatabase() override;
    void onDriverInitialized() override;

private:
    std::string _driverMode;
};

} // namespace example_driver
} // namespace runner
} // namespace kest
