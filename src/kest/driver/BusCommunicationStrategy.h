#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>

namespace kest {
namespace json {
class Value;
}
namespace driver {

class BusInterface;
class Dp;
class Driver;

// What stands between the data points and the bus interface. The base passes every
// call straight on.
class KEST_API BusCommunicationStrategy {
public:
    BusCommunicationStrategy() = default;
    BusCommunicationStrategy(const BusCommunicationStrategy&) = default;
    BusCommunicationStrategy& operator=(const BusCommunicationStrategy&) = default;
    virtual ~BusCommunicationStrategy();

    virtual void init();
    virtual void removeForRID(int64_t rid);
    virtual void removeReadsForRID(int64_t rid);
    virtual void continueCalls();
    virtual void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);
    virtual void readFromBus(Dp& dp, bool lowPrio);

    Driver* getDriver() const { return _driver; }
    void setDriver(Driver* driver) { _driver = driver; }
    BusInterface* getBusInterface() const { return _busInterface; }
    void setBusInterface(BusInterface* busInterface) { _busInterface = busInterface; }

private:
    Driver* _driver = nullptr;
    BusInterface* _busInterface = nullptr;
};

} // namespace driver
} // namespace kest
