#include "kest/driver/BusCallbacks.h"

#include "kest/base/MessageQueue.h"
#include "kest/json/Value.h"

#include <memory>

namespace kest {
namespace driver {

std::atomic<base::MessageQueue*> BusCallbacks::g_driverMessageQueue{nullptr};

BusCallbackMessage_valueReceived::BusCallbackMessage_valueReceived(int64_t rid, bool success, json::Value* value,
                                                                   bool invalid)
    : BusCallbackMessage(rid), _success(success), _value(value), _invalid(invalid)
{
}

BusCallbackMessage_valueReceived::BusCallbackMessage_valueReceived(const BusCallbackMessage_valueReceived& other)
    : BusCallbackMessage(other), _success(other._success), _value(other._value ? new json::Value(*other._value) : nullptr),
      _invalid(other._invalid)
{
}

BusCallbackMessage_valueReceived& BusCallbackMessage_valueReceived::operator=(
    const BusCallbackMessage_valueReceived& other)
{
    if (this == &other) return *this;
    BusCallbackMessage::operator=(other);
    json::Value* copy = other._value ? new json::Value(*other._value) : nullptr;
    delete _value;
    _value = copy;
    _success = other._success;
    _invalid = other._invalid;
    return *this;
}

BusCallbackMessage_valueReceived::~BusCallbackMessage_valueReceived() { delete _value; }

json::Value* BusCallbackMessage_valueReceived::releaseValue()
{
    json::Value* value = _value;
    _value = nullptr;
    return value;
}

void BusCallbacks::continueCalls(int64_t rid)
{
    if (base::MessageQueue* queue = g_driverMessageQueue.load()) queue->push(new BusCallbackMessage_continueCalls(rid));
}

void BusCallbacks::writeAcknowledge(int64_t rid, bool success)
{
    if (base::MessageQueue* queue = g_driverMessageQueue.load())
        queue->push(new BusCallbackMessage_writeAcknowledge(rid, success));
}

void BusCallbacks::valueReceived(int64_t rid, bool success, json::Value* value, bool invalid)
{
    std::unique_ptr<json::Value> owned(value);
    if (base::MessageQueue* queue = g_driverMessageQueue.load())
        queue->push(new BusCallbackMessage_valueReceived(rid, success, owned.release(), invalid));
}

} // namespace driver
} // namespace kest
