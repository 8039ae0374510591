#include "kest/driver/BusCommunicationStrategy.h"

#include "kest/driver/BusInterface.h"

namespace kest {
namespace driver {

BusCommunicationStrategy::~BusCommunicationStrategy() = default;

void BusCommunicationStrategy::init() {}
void BusCommunicationStrategy::removeForRID(int64_t) {}
void BusCommunicationStrategy::removeReadsForRID(int64_t) {}
void BusCommunicationStrategy::continueCalls() {}

void BusCommunicationStrategy::writeToBus(Dp& dp, bool, int32_t, const json::Value& value)
{
    if (_busInterface) _busInterface->writeDp(dp, value);
}

void BusCommunicationStrategy::readFromBus(Dp& dp, bool)
{
    if (_busInterface) _busInterface->readDp(dp);
}

} // namespace driver
} // namespace kest
