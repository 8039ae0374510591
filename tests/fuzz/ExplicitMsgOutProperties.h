/*
 * Builds message-out values as raw bytes and compares what ExplicitLonMsgOut makes of them with an
 * independent reading of the same bytes. msgOutSeed lays out single values, and
 * explicitMsgOutInputs gathers them with tokens as starting material for mutation.
 * explicitMsgOutFault takes one value, checks the stored bytes first, then has it fill an LtMsgOut
 * and compares the fields, using expectedAddressType for the address. It keeps no state between
 * inputs, so a failing value reproduces on its own.
 */
#pragma once

// What must hold for any message-out value the host writes to the explicit-messaging block:
// it is cut to its 254 bytes, and the message it fills carries exactly the fields the value
// names, or nothing goes out when its data length is more than a message holds. The seeded
// fuzz test and the libFuzzer entry check the same. Needs the LON driver's code.

#include "OXA_driver/ExplicitMessagingTask.h"
#include "fuzz/FuzzSeeds.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <cstring>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

// A value: header fields as given, the data behind them.
inline std::string msgOutSeed(uint8_t service, uint8_t addressType, uint16_t length, const std::string& data)
{
    // The header takes 26 bytes, so 228 data bytes bring a value to exactly 254. Positions not set
    // below stay zero.
    std::string value(26, '\0');
    value[1] = '\x07';
    value[2] = static_cast<char>(service);
    value[4] = '\x03';
    value[6] = '\xC8';
    value[9] = static_cast<char>(addressType);
    value[10] = '\x02';
    value[11] = '\x04';
    value[12] = '\x05';
    value[13] = '\x02';
    value[14] = '\x03';
    value[15] = '\x09';
    value[16] = '\x0A';
    value[21] = '\x39';
    value[23] = '\x40';
    // The length goes in high byte first: 300 becomes 0x01, 0x2C. It is independent of
    // data.size(), so a seed can claim more data than it carries.
    value[24] = static_cast<char>(length >> 8);
    value[25] = static_cast<char>(length & 0xFF);
    return value + data;
}

// The seeds cover each case of expectedAddressType, with type 0 for the default, a service above
// 3, and lengths on both sides of the limit, 228 and 229.
inline const FuzzInputs& explicitMsgOutInputs()
{
    // Texts with NUL bytes need their explicit length, since a plain literal would end at the
    // first NUL.
    static const FuzzInputs inputs{
        {msgOutSeed(3, 1, 2, "\x11\x22"), msgOutSeed(0, 2, 0, ""), msgOutSeed(1, 3, 1, "\x01"),
         msgOutSeed(3, 35, 0, ""), msgOutSeed(2, 128, 3, "abc"), msgOutSeed(0, 129, 0, ""),
         msgOutSeed(2, 130, 0, ""), msgOutSeed(2, 255, 0, ""), msgOutSeed(9, 0, 0, ""),
         msgOutSeed(2, 1, 228, std::string(228, 'x')), msgOutSeed(2, 1, 229, std::string(228, 'x')),
         msgOutSeed(2, 1, 300, std::string(300, 'y')), std::string("\x00\x01", 2), std::string()},
        {std::string("\x00\xE4", 2), std::string("\x00\xE5", 2), std::string("\xFF\xFF", 2), "\x23", "\x80", "\x81",
         "\x82", "\xFF", std::string("\x00", 1), "\x03"},
        std::string("\x00\x01\x02\x03\x04\x23\x40\x80\x81\x82\xE4\xE5\xFF", 13)};
    return inputs;
}

// The address type the stack should hold for the value's type.
inline int expectedAddressType(int valueType)
{
    // Both 128 and 129 map to a group address; a number not listed, such as 0 or 4, must leave the
    // address unbound.
    switch (valueType) {
    case 1: return lonstack::LT_ADDRESS_SUBNET_NODE;
    case 2: return lonstack::LT_ADDRESS_UNIQUE_ID;
    case 3: return lonstack::LT_ADDRESS_BROADCAST;
    case 35: return lonstack::LT_ADDRESS_BROADCAST_GROUP;
    case 128:
    case 129: return lonstack::LT_ADDRESS_GROUP;
    case 130: return lonstack::LT_ADDRESS_TURNAROUND;
    case 255: return lonstack::LT_ADDRESS_LOCAL;
    default: return lonstack::LT_ADDRESS_UNBOUND;
    }
}

// Returns at the first mismatch, so later checks may rely on the earlier ones.
inline std::string explicitMsgOutFault(std::string_view input)
{
    using lon_driver::ExplicitLonMsgOut;
    const auto* raw = reinterpret_cast<const uint8_t*>(input.data());
    const ExplicitLonMsgOut out(raw, input.size());
    // An input of 326 bytes keeps 254; one of 2 bytes keeps 2, and the other 252 must read as
    // zero.
    const size_t kept = input.size() < ExplicitLonMsgOut::VALUE_SIZE ? input.size() : ExplicitLonMsgOut::VALUE_SIZE;
    if (std::memcmp(out.getBytes(), raw, kept) != 0) return "the value's bytes were not kept";
    for (size_t i = kept; i < ExplicitLonMsgOut::VALUE_SIZE; ++i)
        if (out.getBytes()[i] != 0) return "a byte beyond the written value is set";

    lonstack::LtMsgOut message;
    const int length = out.getDataLength();
    const bool filled = out.fill(message);
    // Fails in both directions: an oversized length that is sent, and a fitting one that is
    // refused.
    if (filled != (length <= ExplicitLonMsgOut::MAX_DATA))
        return "data length " + std::to_string(length) + (filled ? " was sent" : " was refused");
    // A refused value passes here, because the message's contents mean nothing then.
    if (!filled) return std::string();
    if (message.getDataLength() != length) return "the message carries " + std::to_string(message.getDataLength());
    // Compares against the stored value, not the input, so data the host claimed but did not write
    // must go out as zeros.
    if (length > 0 && std::memcmp(message.getData(), out.getBytes() + ExplicitLonMsgOut::DATA,
                                  static_cast<size_t>(length)) != 0)
        return "the message's data differ from the value's";
    if (message.getCode() != out.byteAt(ExplicitLonMsgOut::CODE)) return "code differs";
    const int service = out.byteAt(ExplicitLonMsgOut::SERVICE);
    // Services 0 to 3 pass through unchanged; a larger one, such as 9, must become acknowledged.
    if (message.getServiceType() != (service < 4 ? service : lonstack::LT_ACKD)) return "service differs";
    if (message.getPriority() != (out.byteAt(ExplicitLonMsgOut::PRIORITY) != 0)) return "priority differs";
    const int type = out.byteAt(ExplicitLonMsgOut::ADDRESS_TYPE);
    const lonstack::LtOutgoingAddress& address = message.getAddress();
    if (address.getAddressType() != expectedAddressType(type)) return "address type " + std::to_string(type);
    // Timer, retries and domain are compared just for these types; turnaround, local and unbound
    // addresses are left out.
    const bool timed = type == 1 || type == 2 || type == 3 || type == 35 || type == 128 || type == 129;
    if (timed && (address.getTxTimer() != out.wordAt(ExplicitLonMsgOut::TX_TIMER) ||
                  address.getRetries() != out.byteAt(ExplicitLonMsgOut::RETRIES) ||
                  address.getDomainIndex() != out.byteAt(ExplicitLonMsgOut::DOMAIN_INDEX)))
        return "timer, retries or domain of address type " + std::to_string(type);
    if (type == 2 && std::memcmp(address.getUniqueId().getData(), out.getBytes() + ExplicitLonMsgOut::NEURON_ID, 6))
        return "Neuron ID differs";
    return std::string();
}

} // namespace fuzz
} // namespace kest
