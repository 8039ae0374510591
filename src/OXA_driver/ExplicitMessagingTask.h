#pragma once

#include "kest/base/Message.h"
#include "kest/base/Task.h"

#include <cstddef>
#include <cstdint>

namespace lonstack {
class LtMsgOut;
}

namespace kest {
namespace lon_driver {

// The message-out value the host wrote, on its way to the explicit-messaging task.
// Multi-byte fields high byte first.
class ExplicitLonMsgOut : public base::Message {
public:
    static constexpr size_t VALUE_SIZE = 254;
    static constexpr size_t TRACKING_ID = 0;
    static constexpr size_t SERVICE = 2;
    static constexpr size_t DOMAIN_INDEX = 3;
    static constexpr size_t RETRIES = 4;
    static constexpr size_t TX_TIMER = 5;
    static constexpr size_t PRIORITY = 7;
    static constexpr size_t AUTHENTICATED = 8;
    static constexpr size_t ADDRESS_TYPE = 9;
    static constexpr size_t BROADCAST_SUBNET = 10;
    static constexpr size_t BROADCAST_LIMIT = 11;
    static constexpr size_t GROUP = 12;
    static constexpr size_t GROUP_SIZE = 13;
    static constexpr size_t SUBNET = 14;
    static constexpr size_t NODE = 15;
    static constexpr size_t NEURON_ID = 16;
    static constexpr size_t NEURON_ID_SUBNET = 22;
    static constexpr size_t CODE = 23;
    static constexpr size_t DATA_LENGTH = 24;
    static constexpr size_t DATA = 26;
    // What a LonTalk message carries; the value has room for more, which is refused.
    static constexpr int MAX_DATA = 228;

    // Address types of the value.
    enum AddressType : uint8_t {
        ADDRESS_NONE = 0,
        ADDRESS_SUBNET_NODE = 1,
        ADDRESS_NEURON_ID = 2,
        ADDRESS_BROADCAST = 3,
        ADDRESS_BROADCAST_LIMITED = 35,
        ADDRESS_GROUP = 128,
        ADDRESS_GROUP_ACK = 129,
        ADDRESS_TURNAROUND = 130,
        ADDRESS_LOCAL = 255,
    };

    // The first VALUE_SIZE bytes of the raw value; the rest of the value stays zero.
    ExplicitLonMsgOut(const uint8_t* raw, size_t size);

    const uint8_t* getBytes() const { return _bytes; }
    int byteAt(size_t offset) const { return _bytes[offset]; }
    int wordAt(size_t offset) const { return (_bytes[offset] << 8) | _bytes[offset + 1]; }
    int getTrackingId() const { return wordAt(TRACKING_ID); }
    int getDataLength() const { return wordAt(DATA_LENGTH); }

    // Service, priority, authentication, address, code and data into the message; false
    // (the message as it was filled so far) when the data length is more than a message holds.
    bool fill(lonstack::LtMsgOut& message) const;

private:
    uint8_t _bytes[VALUE_SIZE] = {};
};

// Sends the host's explicit messages, in the order written, so that the driver's thread
// never waits for the network. The outcome of each reaches the driver as an explicit
// response: the stack's, or a failed one when the message could not be sent.
class ExplicitMessagingTask : public base::Task {
public:
    ExplicitMessagingTask();
    ~ExplicitMessagingTask() override;

    void process(base::Message& message) override;
    // One message through the first host node; false, after the failed response was
    // posted, when it could not go out.
    static bool send(const ExplicitLonMsgOut& message);
};

} // namespace lon_driver
} // namespace kest
