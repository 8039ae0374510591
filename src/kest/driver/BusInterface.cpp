/*
 * Answers each read and write on the spot with success and no value, so a driver can run without a
 * bus, and reports failure for the conversions between JSON and raw bytes.
 */
#include "kest/driver/BusInterface.h"

#include "kest/base/Buffer.h"
#include "kest/driver/Dp.h"
#include "kest/json/Value.h"

namespace kest {
namespace driver {

BusInterface::~BusInterface() = default;

void BusInterface::init() {}

bool BusInterface::writeDp(Dp& dp, const json::Value&)
{
    dp.busWriteAcknowledge(true);
    return true;
}

bool BusInterface::readDp(Dp& dp)
{
    dp.busValueReceived(true, nullptr, false);
    return true;
}

bool BusInterface::rawToJson(json::Value&, const base::Buffer&, const std::string&, const Dp&) { return false; }

bool BusInterface::jsonToRaw(base::Buffer&, const json::Value&, const std::string&, const Dp&) { return false; }

bool BusInterface::checkJsonValue(const json::Value& value, const std::string& valueType, const Dp& dp)
{
    // Only the success of the conversion counts and the bytes are dropped, so no value passes
    // until jsonToRaw is overridden.
    base::Buffer raw;
    return jsonToRaw(raw, value, valueType, dp);
}

bool BusInterface::willCall_continueCalls() { return false; }

} // namespace driver
} // namespace kest
