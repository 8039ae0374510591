/*
 * Builds a driver that supplies its own bus and database through factory overrides. Two free
 * functions create it and set its mode through the base task pointer.
 */
#include "runner/example_driver/ExampleDriver.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/DriverPlugin.h"
#include "platform/kestdb/PersistencyTask.h"
#include "runner/example_driver/RecordingBusInterface.h"

namespace kest {
namespace runner {
namespace example_driver {

using base::Logger;

const std::string ExampleDriver::sDriverType = "example";

ExampleDriver::ExampleDriver() { setDriverType(sDriverType); }

// Stops while this class's part of the object still exists; after this destructor, virtual calls
// no longer reach the overrides here.
ExampleDriver::~ExampleDriver() { stop(); }

void ExampleDriver::setDriverMode(const std::string& mode)
{
    _driverMode = mode;
    Logger::info("[ExampleDriver] driver mode '%s'\n", base::LogText::excerpt(mode).c_str());
}

driver::BusInterface* ExampleDriver::createBusInterface() { return new RecordingBusInterface(); }

database::Database* ExampleDriver::createDatabase() { return new db::PersistencyTask(); }

void ExampleDriver::onDriverInitialized()
{
    Logger::info("[ExampleDriver] initialised with %zu networks, %zu channels and %zu devices\n", getNetworks().size(),
                 getChannels().size(), getDevices().size());
}

} // namespace example_driver
} // namespace runner
} // namespace kest

kest::base::Task* createTask() { return new kest::runner::example_driver::ExampleDriver(); }

void setDriverMode(kest::base::Task* task, const char* mode)
{
    // A null task or one of another type gives null here, and the call then does nothing. A null
    // mode becomes an empty one.
    auto* driver = dynamic_cast<kest::runner::example_driver::ExampleDriver*>(task);
    if (driver) driver->setDriverMode(mode ? mode : "");
}
