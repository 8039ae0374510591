#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// The 8-byte program id of an application, byte 0 first.
class LtProgramId {
public:
    static constexpr int LENGTH = 8;

    LtProgramId();
    explicit LtProgramId(const byte* data);

    void setData(const byte* data);
    void getData(byte* out) const;
    const byte* getData() const { return _data; }
    int getLength() const { return LENGTH; }
    // False for the all-zero id.
    bool isValid() const;

    // [S] 8 bytes, byte 0 first.
    bool fromLonTalk(const byte* data, int length);
    int toLonTalk(byte* out, int capacity) const;

    bool operator==(const LtProgramId& other) const;
    bool operator!=(const LtProgramId& other) const { return !(*this == other); }

private:
    byte _data[LENGTH];
};

} // namespace lonstack
