#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace base {
class Buffer;
}
namespace json {
class Value;
}
namespace driver {

class Dp;
class Driver;

// Where the framework touches the field bus. The base reaches no bus: it answers
// every read and write at once.
class KEST_API BusInterface {
public:
    BusInterface() = default;
    BusInterface(const BusInterface&) = default;
    BusInterface& operator=(const BusInterface&) = default;
    virtual ~BusInterface();

    virtual void init();
    // True: accepted; the result comes later through BusCallbacks.
    virtual bool writeDp(Dp& dp, const json::Value& value);
    virtual bool readDp(Dp& dp);
    virtual bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType, const Dp& dp);
    virtual bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType, const Dp& dp);
    virtual bool checkJsonValue(const json::Value& value, const std::string& valueType, const Dp& dp);
    // True: after a refusal the interface itself posts continueCalls.
    virtual bool willCall_continueCalls();

    Driver* getDriver() const { return _driver; }
    void setDriver(Driver* driver) { _driver = driver; }

private:
    Driver* _driver = nullptr;
};

} // namespace driver
} // namespace kest
