/*
 * Takes the host's message-out values off the task's queue and sends them through the network
 * interface. The constructor copies the raw value into a fixed zero-padded array, process picks
 * out messages of that type, and send has fill translate the array into a stack message before
 * handing it over. If any step of that fails, send posts a failed response under the message's
 * tracking id.
 */
#include "OXA_driver/ExplicitMessagingTask.h"

#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/values/LtMsgIn.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <algorithm>
#include <cstring>

namespace kest {
namespace lon_driver {

using base::Logger;

ExplicitLonMsgOut::ExplicitLonMsgOut(const uint8_t* raw, size_t size)
{
    // A short value reads as zeros behind its end. With 30 bytes given, four data bytes are the
    // host's, since data starts at 26, and further ones up to the stated length are zero.
    if (raw) std::memcpy(_bytes, raw, std::min(size, VALUE_SIZE));
}

bool ExplicitLonMsgOut::fill(lonstack::LtMsgOut& message) const
{
    const int service = byteAt(SERVICE);
    // A service of 4 or more is not passed on, and the message keeps the service type it was
    // allocated with.
    if (service < 4) message.setServiceType(service);
    message.setPriority(byteAt(PRIORITY) != 0);
    message.setAuthenticated(byteAt(AUTHENTICATED) != 0);
    const int domainIndex = byteAt(DOMAIN_INDEX);
    const int timer = wordAt(TX_TIMER);
    const int retries = byteAt(RETRIES);
    lonstack::LtOutgoingAddress& address = message.getAddress();
    switch (byteAt(ADDRESS_TYPE)) {
    case ADDRESS_SUBNET_NODE:
        address.setSubnetNode(domainIndex, byteAt(SUBNET), byteAt(NODE), timer, retries);
        break;
    case ADDRESS_NEURON_ID:
        address.setUniqueId(domainIndex, byteAt(NEURON_ID_SUBNET), lonstack::LtUniqueId(_bytes + NEURON_ID), timer,
                            retries);
        break;
    case ADDRESS_BROADCAST:
        address.setBroadcast(domainIndex, byteAt(BROADCAST_SUBNET), byteAt(BROADCAST_LIMIT), timer, retries);
        break;
    case ADDRESS_BROADCAST_LIMITED:
        address.setBroadcast(domainIndex, byteAt(BROADCAST_SUBNET), byteAt(BROADCAST_LIMIT), timer, retries);
        // The same byte that setBroadcast took is also set as the response limit, which is what
        // sets this type apart from ADDRESS_BROADCAST.
        address.setResponseLimit(byteAt(BROADCAST_LIMIT));
        break;
    case ADDRESS_GROUP:
    case ADDRESS_GROUP_ACK:
        address.setGroup(domainIndex, byteAt(GROUP), byteAt(GROUP_SIZE), timer, retries);
        break;
    case ADDRESS_TURNAROUND: address.setTurnaround(); break;
    case ADDRESS_LOCAL: address.setLocal(); break;
    default: break; // the stack's default address
    }
    message.setCode(byteAt(CODE));
    // The length is the host's: beyond what follows it, bytes of nobody's would go out.
    const int length = getDataLength();
    // Data starts at 26, so 228 bytes end exactly at VALUE_SIZE, 254. A length of 229 would read
    // past the array, and the length field can hold up to 65535. The comparison must therefore
    // come before setData.
    return length <= MAX_DATA && message.setData(_bytes + DATA, length);
}

ExplicitMessagingTask::ExplicitMessagingTask() = default;

ExplicitMessagingTask::~ExplicitMessagingTask()
{
    if (!isOwnThread()) stop();
}

void ExplicitMessagingTask::process(base::Message& message)
{
    auto* out = dynamic_cast<ExplicitLonMsgOut*>(&message);
    if (!out) return;
    if (Logger::debugOn()) Logger::debug("ExplicitMessagingTask::process: ExplicitMessageOut\n");
    send(*out);
}

bool ExplicitMessagingTask::send(const ExplicitLonMsgOut& out)
{
    const int trackingId = out.getTrackingId();
    bool sent = false;
    {
        // The inner block ends the guard before the failed response is posted below, so that
        // callback does not run under it.
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        lonstack::LtMsgOut* message = ni ? ni->allocRequest() : nullptr;
        if (message && !out.fill(*message)) {
            Logger::warning("ExplicitMessagingTask::process: data length %d of message %d is above %d, not sent\n",
                            out.getDataLength(), trackingId, ExplicitLonMsgOut::MAX_DATA);
            // A refused message was never handed to sendExplicit, so it goes back to the interface
            // here.
            ni->msgFree(message);
            message = nullptr;
        }
        if (message) {
            if (Logger::debugOn()) Logger::debug("ExplicitMessagingTask::process: send request\n");
            sent = ni->sendExplicit(message, trackingId);
        }
    }
    // The host hears of a message that did not go out as of one that failed.
    if (!sent) LonLowLevelTask::ExplicitResponseArrivesCallback(trackingId, false, nullptr);
    return sent;
}

} // namespace lon_driver
} // namespace kest
