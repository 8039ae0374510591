#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"

#include <atomic>
#include <cstdint>

namespace kest {
namespace base {
class MessageQueue;
}
namespace json {
class Value;
}
namespace driver {

// A bus result on its way into the driver's queue.
class KEST_API BusCallbackMessage : public base::Message {
public:
    explicit BusCallbackMessage(int64_t rid = 0) : _rid(rid) {}
    int64_t getRID() const { return _rid; }

private:
    int64_t _rid;
};

class KEST_API BusCallbackMessage_continueCalls : public BusCallbackMessage {
public:
    explicit BusCallbackMessage_continueCalls(int64_t rid = 0) : BusCallbackMessage(rid) {}
};

class KEST_API BusCallbackMessage_writeAcknowledge : public BusCallbackMessage {
public:
    BusCallbackMessage_writeAcknowledge(int64_t rid, bool success) : BusCallbackMessage(rid), _success(success) {}
    bool getSuccess() const { return _success; }

private:
    bool _success;
};

class KEST_API BusCallbackMessage_valueReceived : public BusCallbackMessage {
public:
    // Takes ownership of the value (may be null).
    BusCallbackMessage_valueReceived(int64_t rid, bool success, json::Value* value, bool invalid);
    BusCallbackMessage_valueReceived(const BusCallbackMessage_valueReceived& other);
    BusCallbackMessage_valueReceived& operator=(const BusCallbackMessage_valueReceived& other);
    ~BusCallbackMessage_valueReceived() override;

    bool getSuccess() const { return _success; }
    bool getInvalid() const { return _invalid; }
    const json::Value* getValue() const { return _value; }
    // The caller owns the value from now on.
    json::Value* releaseValue();

private:
    bool _success;
    json::Value* _value;
    bool _invalid;
};

// The only way back from the bus's threads into the driver: each function posts a
// message into the driver's queue, once the driver has published it. Any thread.
class KEST_API BusCallbacks {
public:
    BusCallbacks() = delete;

    static void continueCalls(int64_t rid);
    static void writeAcknowledge(int64_t rid, bool success);
    // Takes ownership of the value, also when nothing can be posted.
    static void valueReceived(int64_t rid, bool success, json::Value* value, bool invalid);

    static base::MessageQueue* GetDriverMessageQueue() { return g_driverMessageQueue.load(); }
    static void setDriverMessageQueue(base::MessageQueue* queue) { g_driverMessageQueue.store(queue); }

private:
    static std::atomic<base::MessageQueue*> g_driverMessageQueue;
};

} // namespace driver
} // namespace kest
