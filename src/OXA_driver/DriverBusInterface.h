#pragma once

#include "kest/driver/BusInterface.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

class DpDataMessage;
class DriverDevice;
class DriverDp;
class LonDriver;

// The LON driver's bus: reads and writes of data points become numbered transactions for
// the low-level bus task, one waiting in its queue at a time; requests that need no bus
// traffic are answered at once. Values convert through the type manager of the process's
// driver.
class DriverBusInterface : public driver::BusInterface {
public:
    DriverBusInterface();
    ~DriverBusInterface() override;

    // False only while a request waits in the low-level queue (the strategy tries again).
    bool writeDp(driver::Dp& dp, const json::Value& value) override;
    bool readDp(driver::Dp& dp) override;
    bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType,
                   const driver::Dp& dp) override;
    bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                   const driver::Dp& dp) override;
    bool checkJsonValue(const json::Value& value, const std::string& valueType, const driver::Dp& dp) override;

    // The three router kinds: RouterLt, RouterLtIp, RouterIp70.
    static bool isRouterDevice(const DriverDevice& device);
    // The configured "length"; -1 without configuration.
    static int32_t getDpLength(const DriverDp& dp);
    static void fillDeviceData(const DriverDevice& device, DpDataMessage& message);
    static void fillDpData(const DriverDp& dp, DpDataMessage& message);

private:
    bool isLowLevelQueueBusy(unsigned limit) const;
    LonDriver* getLonDriver() const;
    // Enters the request as pending and hands it to the low-level task; false (nothing
    // left behind) when the task's queue refuses it.
    bool send(LonDriver& driver, DpDataMessage* message, int64_t rid, bool write);
    // Configuration properties that live in a file of the device.
    bool readFileCp(DriverDp& dp);
    bool writeFileCp(DriverDp& dp, const json::Value& value);
};

} // namespace lon_driver
} // namespace kest
