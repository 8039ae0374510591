/*
 * Translates between LtFrame and the bytes of a link-layer frame without its CRC. Both directions
 * go through the link byte, the network header, the addresses and the domain, then branch on the
 * PDU format. The helpers at the top hold the tables and range rules, and encode and decode share
 * domainCode's length table and bodyOf, so a layout change there reaches both.
 */
#include "platform/lonstack/wire/LtFrame.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <cstring>

namespace lonstack {

namespace {

// The index is the code sent in the frame: length 3 goes out as code 2. Lengths 2, 4 and 5 have no
// code and cannot be encoded.
constexpr int kDomainLengths[4] = {0, 1, 3, 6}; // [S] by the 2-bit length code

int domainCode(int length)
{
    for (int code = 0; code < 4; ++code)
        if (kDomainLengths[code] == length) return code;
    return -1;
}

bool fits(int value, int maximum) { return value >= 0 && value <= maximum; }

// What follows the transport or session header for each type.
struct Body {
    bool valid;
    bool reminder;
    bool apdu;
};

// Transport and session types share numbers but not layouts, so the format must be looked at
// first. Type 2 is an acknowledgement without an APDU in a TPDU, but a response with one in an
// SPDU. Type 1 is valid in a TPDU only.
Body bodyOf(int pduFormat, int type)
{
    if (pduFormat == LT_PDU_TPDU) {
        switch (type) {
        case LT_TPDU_ACKD:
        case LT_TPDU_UNACKD_RPT: return {true, false, true};
        case LT_TPDU_ACK: return {true, false, false};
        case LT_TPDU_REMINDER: return {true, true, false};
        case LT_TPDU_REM_MSG: return {true, true, true};
        default: return {false, false, false};
        }
    }
    switch (type) {
    case LT_SPDU_REQUEST:
    case LT_SPDU_RESPONSE: return {true, false, true};
    case LT_SPDU_REMINDER: return {true, true, false};
    case LT_SPDU_REM_MSG: return {true, true, true};
    default: return {false, false, false};
    }
}

// Accepts 1 to 229 bytes: the code byte and up to 228 of data.
bool apduFits(const LtFrame& f) { return f.apdu != nullptr && f.apduLength >= 1 && f.apduLength <= LtFrame::MAX_APDU_LENGTH; }

} // namespace

int LtFrameCodec::encode(const LtFrame& f, byte* out, int capacity)
{
    const int code = domainCode(f.domainLength);
    if (code < 0 || !fits(f.deltaBacklog, 63) || !fits(f.pduFormat, 3) || !fits(f.addressFormat, 3) ||
        !fits(f.sourceSubnet, 255) || !fits(f.sourceNode, 127))
        return -1;
    // Form 2b adds a group and a member after a subnet/node destination, so no other address
    // format can carry it.
    if (f.groupResponse && f.addressFormat != LT_FRAME_SUBNET_NODE) return -1;
    // Range checks further down can still return -1, so the contents of out count only when the
    // call succeeds.
    ByteWriter w(out, capacity);
    // A priority frame with a delta backlog of 5 and no alternate path gives 0x85.
    w.u8((f.priority ? 0x80u : 0u) | (f.alternatePath ? 0x40u : 0u) | static_cast<unsigned>(f.deltaBacklog)); // [S] LPDU
    // An APDU (3) to a subnet/node address (2) with a one-byte domain (code 1) gives 0x30 + 0x08 +
    // 0x01 = 0x39.
    w.u8(static_cast<unsigned>(f.pduFormat << 4) | static_cast<unsigned>(f.addressFormat << 2) |
         static_cast<unsigned>(code)); // [S] NPDU: version 0, format, address format, domain length code
    w.u8(static_cast<unsigned>(f.sourceSubnet));                                              // [S] source subnet
    w.u8((f.groupResponse ? 0u : 0x80u) | static_cast<unsigned>(f.sourceNode));              // [S] 1 (0: form 2b), node
    switch (f.addressFormat) {
    case LT_FRAME_BROADCAST:
        if (!fits(f.destinationSubnet, 255)) return -1;
        w.u8(static_cast<unsigned>(f.destinationSubnet)); // [S] 0 = whole domain
        break;
    case LT_FRAME_GROUP:
        if (!fits(f.group, 255)) return -1;
        w.u8(static_cast<unsigned>(f.group)); // [S]
        break;
    case LT_FRAME_SUBNET_NODE:
        if (!fits(f.destinationSubnet, 255) || !fits(f.destinationNode, 127)) return -1;
        w.u8(static_cast<unsigned>(f.destinationSubnet));            // [S]
        w.u8(0x80u | static_cast<unsigned>(f.destinationNode));     // [S] 1, node
        if (f.groupResponse) {
            if (!fits(f.group, 255) || !fits(f.member, 255)) return -1;
            w.u8(static_cast<unsigned>(f.group));  // [S] form 2b group
            w.u8(static_cast<unsigned>(f.member)); // [S] form 2b member
        }
        break;
    // The range check at the top leaves just the unique id format for this case.
    default:
        if (!fits(f.destinationSubnet, 255)) return -1;
        w.u8(static_cast<unsigned>(f.destinationSubnet)); // [S] 0 = flood through routers
        w.bytes(f.uniqueId, 6);                           // [S] Neuron ID
        break;
    }
    w.bytes(f.domain, f.domainLength); // [S] domain id

    // A plain APDU has no header byte, hence no transaction number, and runs to the end of the
    // frame.
    if (f.pduFormat == LT_PDU_APDU) {
        if (!apduFits(f)) return -1;
        w.bytes(f.apdu, f.apduLength);
        return w.result();
    }
    if (!fits(f.tid, 15)) return -1;
    if (f.pduFormat == LT_PDU_AUTH) {
        if (!fits(f.authFormat, 1) || (f.pduType != LT_AUTH_CHALLENGE && f.pduType != LT_AUTH_REPLY) ||
            f.authData == nullptr)
            return -1;
        // Format 1, a reply (2) and transaction 3 give 0x40 + 0x20 + 0x03 = 0x63. Bit 7 is part of
        // the format here, not the authenticated flag.
        w.u8(static_cast<unsigned>(f.authFormat << 6) | static_cast<unsigned>(f.pduType << 4) |
             static_cast<unsigned>(f.tid)); // [S?] format, type, TID
        w.bytes(f.authData, LtFrame::AUTH_DATA_LENGTH); // [S] challenge or reply
        return w.result();
    }
    // The types accepted here go up to 5, so the shifted type stays within bits 4 to 6 and cannot
    // touch the authenticated flag in bit 7.
    const Body body = bodyOf(f.pduFormat, f.pduType);
    if (!body.valid) return -1;
    w.u8((f.authenticated ? 0x80u : 0u) | static_cast<unsigned>(f.pduType << 4) | static_cast<unsigned>(f.tid)); // [S]
    // In a type with both parts the member list comes before the APDU. Its length byte is what
    // tells decode where the APDU starts. An empty list may have a null pointer.
    if (body.reminder) {
        if (!fits(f.reminderLength, LtFrame::MAX_REMINDER_LENGTH) || (f.reminderLength > 0 && f.reminderList == nullptr))
            return -1;
        w.u8(static_cast<unsigned>(f.reminderLength)); // [S] member list length
        w.bytes(f.reminderList, f.reminderLength);      // [S] member list
    }
    if (body.apdu) {
        if (!apduFits(f)) return -1;
        w.bytes(f.apdu, f.apduLength);
    }
    return w.result();
}

bool LtFrameCodec::decode(const byte* data, int length, LtFrame& f)
{
    // Clears what an earlier decode left, views included. After a false return the fields may be
    // partly filled.
    f = LtFrame();
    if (length > LtFrame::MAX_SIZE) return false;
    ByteReader in(data, length);
    const byte lpdu = in.u8();
    const byte npdu = in.u8();
    const byte sourceSubnet = in.u8();
    const byte sourceNode = in.u8();
    // The top two bits are the version and must be 0: 0x39 passes, 0x79 is refused.
    if (!in.ok() || (npdu & 0xC0) != 0) return false;
    f.priority = (lpdu & 0x80) != 0;
    f.alternatePath = (lpdu & 0x40) != 0;
    f.deltaBacklog = lpdu & 0x3F;
    f.pduFormat = (npdu >> 4) & 0x03;
    f.addressFormat = (npdu >> 2) & 0x03;
    f.domainLength = kDomainLengths[npdu & 0x03];
    f.sourceSubnet = sourceSubnet;
    f.sourceNode = sourceNode & 0x7F;
    // The flag is inverted on the wire: a clear top bit means form 2b.
    f.groupResponse = (sourceNode & 0x80) == 0;
    if (f.groupResponse && f.addressFormat != LT_FRAME_SUBNET_NODE) return false;

    switch (f.addressFormat) {
    case LT_FRAME_BROADCAST: f.destinationSubnet = in.u8(); break;
    case LT_FRAME_GROUP: f.group = in.u8(); break;
    case LT_FRAME_SUBNET_NODE: {
        f.destinationSubnet = in.u8();
        const byte node = in.u8();
        // The top bit must be set: 0x85 is node 5, while 0x05 is refused. If the bytes ran out,
        // the ok() check after the domain rejects the frame.
        if (in.ok() && (node & 0x80) == 0) return false;
        f.destinationNode = node & 0x7F;
        if (f.groupResponse) {
            f.group = in.u8();
            f.member = in.u8();
        }
        break;
    }
    default:
        f.destinationSubnet = in.u8();
        in.bytes(f.uniqueId, 6);
        break;
    }
    // The length comes from the table, so it is at most 6, the size of the domain array.
    in.bytes(f.domain, f.domainLength);
    if (!in.ok()) return false;

    if (f.pduFormat == LT_PDU_APDU) {
        // The APDU has no length field, so it takes all remaining bytes. Its view points into
        // data, which must outlive the use of f.
        f.apduLength = in.remaining();
        f.apdu = in.view(f.apduLength);
        return f.apduLength >= 1 && f.apduLength <= LtFrame::MAX_APDU_LENGTH;
    }
    const byte header = in.u8();
    if (!in.ok()) return false;
    f.tid = header & 0x0F;
    if (f.pduFormat == LT_PDU_AUTH) {
        f.authFormat = (header >> 6) & 0x03;
        f.pduType = (header >> 4) & 0x03;
        // Two bits can hold 0 to 3, but formats 2 and 3 and types 1 and 3 are refused.
        if (f.authFormat > 1 || (f.pduType != LT_AUTH_CHALLENGE && f.pduType != LT_AUTH_REPLY)) return false;
        f.authData = in.view(LtFrame::AUTH_DATA_LENGTH);
        return f.authData != nullptr && in.remaining() == 0;
    }
    f.authenticated = (header & 0x80) != 0;
    // Three bits allow 0 to 7; bodyOf turns down the values without a meaning, such as 6 and 7.
    f.pduType = (header >> 4) & 0x07;
    const Body body = bodyOf(f.pduFormat, f.pduType);
    if (!body.valid) return false;
    if (body.reminder) {
        f.reminderLength = in.u8();
        if (!in.ok() || f.reminderLength > LtFrame::MAX_REMINDER_LENGTH) return false;
        f.reminderList = in.view(f.reminderLength);
        if (f.reminderList == nullptr) return false;
    }
    if (body.apdu) {
        f.apduLength = in.remaining();
        f.apdu = in.view(f.apduLength);
        return f.apduLength >= 1 && f.apduLength <= LtFrame::MAX_APDU_LENGTH;
    }
    // Acknowledgements and reminders end here, so a frame with extra bytes is refused.
    return in.remaining() == 0;
}

} // namespace lonstack
