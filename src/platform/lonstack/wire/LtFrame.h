#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// PDU formats of the network layer.
enum LtPduFormat : int { LT_PDU_TPDU = 0, LT_PDU_SPDU = 1, LT_PDU_AUTH = 2, LT_PDU_APDU = 3 };

// Destination address formats of the network layer; subnet/node covers the
// group acknowledgement form (2b) too.
enum LtFrameAddressFormat : int {
    LT_FRAME_BROADCAST = 0,
    LT_FRAME_GROUP = 1,
    LT_FRAME_SUBNET_NODE = 2,
    LT_FRAME_UNIQUE_ID = 3,
};

enum LtTpduType : int { LT_TPDU_ACKD = 0, LT_TPDU_UNACKD_RPT = 1, LT_TPDU_ACK = 2, LT_TPDU_REMINDER = 4, LT_TPDU_REM_MSG = 5 };
enum LtSpduType : int { LT_SPDU_REQUEST = 0, LT_SPDU_RESPONSE = 2, LT_SPDU_REMINDER = 4, LT_SPDU_REM_MSG = 5 };
enum LtAuthType : int { LT_AUTH_CHALLENGE = 0, LT_AUTH_REPLY = 2 };

// One LonTalk frame as a channel carries it: the link-layer PDU without its
// CRC. Decoding fills the views (reminder list, authentication bytes, APDU)
// with pointers into the decoded bytes; nothing is allocated.
struct LtFrame {
    static constexpr int MAX_SIZE = 256;
    static constexpr int AUTH_DATA_LENGTH = 8;
    static constexpr int MAX_REMINDER_LENGTH = 8;
    static constexpr int MAX_APDU_LENGTH = 1 + LT_MAX_APDU_DATA;

    // Link layer
    bool priority = false;
    bool alternatePath = false;
    int deltaBacklog = 0;
    // Network layer
    int pduFormat = LT_PDU_APDU;
    int addressFormat = LT_FRAME_BROADCAST;
    int sourceSubnet = 0;
    int sourceNode = 0;
    // Form 2b: a group member's acknowledgement or response.
    bool groupResponse = false;
    int destinationSubnet = 0;
    int destinationNode = 0;
    int group = 0;
    int member = 0;
    byte uniqueId[6] = {};
    byte domain[6] = {};
    int domainLength = 0;
    // Transport, session and authentication layers
    bool authenticated = false;
    int pduType = 0;
    int tid = 0;
    // Authentication PDU: format of the challenged PDU (0 or 1).
    int authFormat = 0;
    const byte* authData = nullptr;
    const byte* reminderList = nullptr;
    int reminderLength = 0;
    // The APDU: code byte, then data.
    const byte* apdu = nullptr;
    int apduLength = 0;
};

class LtFrameCodec {
public:
    // Writes the frame; -1 when a field does not fit its bits, a part the PDU
    // type needs is missing, or the buffer is too small.
    static int encode(const LtFrame& frame, byte* out, int capacity);
    // Reads exactly length bytes; false for a frame that is short, long, or
    // carries a value that has no meaning here.
    static bool decode(const byte* data, int length, LtFrame& frame);
};

} // namespace lonstack
