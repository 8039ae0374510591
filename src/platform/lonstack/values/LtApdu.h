#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// Service types of outgoing and incoming messages. [P nm-requests]
enum LtServiceType : int {
    LT_ACKD = 0,
    LT_UNACKD_RPT = 1,
    LT_UNACKD = 2,
    LT_REQUEST = 3,
};

// An application PDU: a code byte and at most 228 data bytes.
class LtApdu {
public:
    LtApdu();
    virtual ~LtApdu() = default;
    LtApdu(const LtApdu&) = default;
    LtApdu& operator=(const LtApdu&) = default;

    int getCode() const { return _code; }
    void setCode(int code) { _code = code & 0xFF; }
    // False, and the data unchanged, for more than 228 bytes or a negative length.
    bool setData(const byte* data, int length);
    const byte* getData() const { return _data; }
    // Copies at most capacity bytes; returns the number copied.
    int getData(byte* out, int capacity) const;
    int getDataLength() const { return _length; }

    // The code byte, then the data. -1 when it does not fit.
    int toLonTalk(byte* out, int capacity) const;
    // At least the code byte and at most 228 data bytes.
    bool fromLonTalk(const byte* data, int length);

private:
    int _code;
    int _length;
    byte _data[LT_MAX_APDU_DATA];
};

// The caller's tag of an outgoing message, handed back with its responses and
// its completion. The caller allocates and frees it.
class LtMsgTag {
public:
    explicit LtMsgTag(int index = 0) : _index(index) {}
    virtual ~LtMsgTag() = default;
    int getIndex() const { return _index; }

private:
    int _index;
};

} // namespace lonstack
