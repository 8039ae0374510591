/*
 * Carries explicit messages between the host's data points and the network interface. A value
 * written to a message-out point is converted to raw bytes, wrapped in a message object and queued
 * for the block's task, so the write returns without sending. In the other direction, an incoming
 * message or the outcome of a sent one is laid out as a fixed-size byte record by a toValue
 * function. The record then goes to report, which updates the points whose value type matches.
 * Only the message-out path depends on the task.
 */
#include "OXA_driver/ExplicitMessagingFB.h"

#include "OXA_driver/DriverDp.h"
#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/ExplicitMessagingTask.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kest {
namespace lon_driver {

using base::Logger;

const std::string ExplicitMessagingFB::str_msgOutType = "/~/type/value/LON/8001030000000000-3/UCPTmsgOut";
const std::string ExplicitMessagingFB::str_msgInType = "/~/type/value/LON/8001030000000000-3/UCPTmsgIn";
const std::string ExplicitMessagingFB::str_responseType = "/~/type/value/LON/8001030000000000-3/UCPTresponse";

namespace {

// High byte first, cut to 16 bits: 300 is stored as 0x01, 0x2C.
void putWord(uint8_t* at, int value)
{
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

// Domain length and id of an incoming address.
void putDomain(const lonstack::LtIncomingAddress& address, uint8_t* length, uint8_t* id)
{
    const lonstack::LtDomain& domain = address.getDomain();
    *length = static_cast<uint8_t>(domain.getLength());
    // The copy has a fixed size whatever the domain's length, so a reader must take only the first
    // *length bytes of the id as meaningful.
    std::memcpy(id, domain.getData(), lonstack::LtDomain::MAX_LENGTH);
}

// The data of the message, at most max bytes, and its length (the cut one).
void putData(const lonstack::LtApdu& apdu, uint8_t* lengthAt, uint8_t* data, size_t max)
{
    // The count that getData returns is what goes into the length field, so the field matches the
    // bytes in the record and not the length the message had on the wire.
    const int copied = apdu.getData(data, static_cast<int>(max));
    putWord(lengthAt, copied);
}

} // namespace

void ExplicitLonMessage::toValue(const lonstack::LtMsgIn& in, uint8_t (&value)[VALUE_SIZE])
{
    // The callers pass an uninitialised array. Without this, the bytes behind short data would be
    // leftovers of the stack.
    std::memset(value, 0, VALUE_SIZE);
    value[SERVICE] = static_cast<uint8_t>(in.getServiceType());
    putDomain(in.getAddress(), value + DOMAIN_LENGTH, value + DOMAIN_ID);
    value[SUBNET] = static_cast<uint8_t>(in.getAddress().getSourceSubnet());
    value[NODE] = static_cast<uint8_t>(in.getAddress().getSourceNode());
    value[CODE] = static_cast<uint8_t>(in.getCode());
    putData(in, value + DATA_LENGTH, value + DATA, MAX_DATA);
}

void ExplicitLonResponse::toValue(int32_t transactionId, bool success, const lonstack::LtRespIn* response,
                                  uint8_t (&value)[VALUE_SIZE])
{
    std::memset(value, 0, VALUE_SIZE);
    // Only the low 16 bits fit. That is enough for ids that came from the two-byte tracking id of
    // a message-out value.
    putWord(value + TRACKING_ID, transactionId);
    if (!response) {
        // With no response there is no code to judge by, so the caller's flag decides. The record
        // then claims one data byte, which is the zero left by the memset, and its address fields
        // stay zero as well.
        value[SUCCESS] = success ? 1 : 0;
        putWord(value + DATA_LENGTH, 1);
        return;
    }
    // Here the response's own code decides and the success argument is not looked at. The full
    // code is kept in CODE too, so a reader can tell more than success or failure.
    value[SUCCESS] = static_cast<uint8_t>(response->getCode() & SUCCESS_BIT);
    putDomain(response->getAddress(), value + DOMAIN_LENGTH, value + DOMAIN_ID);
    value[SUBNET] = static_cast<uint8_t>(response->getAddress().getSourceSubnet());
    value[NODE] = static_cast<uint8_t>(response->getAddress().getSourceNode());
    value[CODE] = static_cast<uint8_t>(response->getCode());
    putData(*response, value + DATA_LENGTH, value + DATA, MAX_DATA);
}

ExplicitMessagingFB::ExplicitMessagingFB() : _task(std::make_unique<ExplicitMessagingTask>()) {}

// Defined here because the header only forward-declares ExplicitMessagingTask, and unique_ptr
// needs the complete type to delete it.
ExplicitMessagingFB::~ExplicitMessagingFB() = default;

void ExplicitMessagingFB::afterCreate()
{
    if (Logger::debugOn()) Logger::debug("[ExplicitMessagingFB::afterCreate]\n");
    // Without a driver neither the task nor the base class's afterCreate runs.
    if (getDriver() && _task) {
        _task->start("ExplicitMessaging");
        driver::Fb::afterCreate();
    } else {
        Logger::warning("[DriverFb::afterCreate] no driver\n");
    }
}

void ExplicitMessagingFB::onDpDatUpdate(const std::string&, driver::Dp& dp)
{
    if (Logger::debugOn())
        Logger::debug("ExplicitMessagingFB::onDpUpdate: for DP: %s\n",
                      base::LogText::excerpt(dp.getReadableName()).c_str());
    auto* lon = dynamic_cast<DriverDp*>(&dp);
    if (!lon || dp.getValueType() != str_msgOutType || !_task) return;
    base::Buffer raw;
    // An empty result is dropped here. The message object would otherwise pad it with zeros and a
    // message nobody wrote would be queued.
    if (!lon->convertToRaw(dp.getCurrentValue(), raw) || raw.getSize() == 0) return;
    auto message = std::make_unique<ExplicitLonMsgOut>(raw.getData(), raw.getSize());
    if (Logger::debugOn()) {
        std::string hex;
        util::BinaryUtils::bufferToString(hex, message->getBytes(), ExplicitLonMsgOut::VALUE_SIZE);
        Logger::debug("ExplicitMessagingFB::onDpUpdate: Size: %d, raw: %s\n",
                      static_cast<int>(ExplicitLonMsgOut::VALUE_SIZE), hex.c_str());
    }
    // A queue that refuses it has not taken it.
    if (_task->getMessageQueue()->push(message.get())) message.release();
}

void ExplicitMessagingFB::report(const std::string& valueType, const uint8_t* raw, size_t size, const char* what)
{
    if (Logger::debugOn()) {
        std::string hex;
        util::BinaryUtils::bufferToString(hex, raw, static_cast<uint32_t>(size));
        Logger::debug("ExplicitMessagingFB::%s: Buffer: %s\n", what, hex.c_str());
    }
    driver::Driver* owner = getDriver();
    driver::BusInterface* bus = owner ? owner->getBusInterface() : nullptr;
    for (auto& entry : getDps()) {
        driver::Dp& dp = *entry.second;
        // Points are matched by type alone, so several points of one type all get the value, and
        // with no match the record is dropped.
        if (dp.getValueType() != valueType) continue;
        const base::Buffer bytes(raw, static_cast<uint32_t>(size));
        // A new value for each point, because release() below gives it away and two points must
        // not share one object.
        auto value = std::make_unique<json::Value>();
        // Without the type's conversion the host still gets the bytes.
        if (!bus || !bus->rawToJson(*value, bytes, valueType, dp)) value->setValue(bytes);
        if (Logger::debugOn())
            Logger::debug("ExplicitMessagingFB::%s: value: %s\n", what, dp.logValue(value.get()).c_str());
        dp.busValueReceived(true, value.release(), false);
    }
}

void ExplicitMessagingFB::updateMsgIn(const lonstack::LtMsgIn& message)
{
    if (Logger::debugOn()) Logger::debug("ExplicitMessagingFB::updateMsgIn\n");
    uint8_t value[ExplicitLonMessage::VALUE_SIZE];
    // Fills the whole array, so report can pass on its full size.
    ExplicitLonMessage::toValue(message, value);
    report(str_msgInType, value, sizeof value, "updateMsgIn");
}

void ExplicitMessagingFB::updateResponse(int32_t transactionId, bool success, const lonstack::LtRespIn* response)
{
    if (Logger::debugOn()) {
        Logger::debug("ExplicitMessagingFB::updateResponse\n");
        Logger::debug("ExplicitMessagingFB::convertResponse\n");
    }
    uint8_t value[ExplicitLonResponse::VALUE_SIZE];
    ExplicitLonResponse::toValue(transactionId, success, response, value);
    report(str_responseType, value, sizeof value, "updateResponse");
}

} // namespace lon_driver
} // namespace kest
