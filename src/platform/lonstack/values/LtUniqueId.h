#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// The 6-byte Neuron ID, byte 0 first. All zero is the empty id.
class LtUniqueId {
public:
    static constexpr int LENGTH = 6;
    static const LtUniqueId m_emptyId;

    LtUniqueId();
    // Copies 6 bytes; null gives the empty id.
    explicit LtUniqueId(const byte* data);

    void getData(byte* out) const;
    const byte* getData() const { return _data; }
    void setData(const byte* data);
    // The low 48 bits, high byte first.
    void set(uint64_t value);
    int getLength() const { return LENGTH; }
    bool isEmpty() const;

    // [S] 6 bytes, byte 0 first.
    bool fromLonTalk(const byte* data, int length);
    int toLonTalk(byte* out, int capacity) const;

    bool operator==(const LtUniqueId& other) const;
    bool operator!=(const LtUniqueId& other) const { return !(*this == other); }
    bool operator<(const LtUniqueId& other) const;

private:
    byte _data[LENGTH];
};

} // namespace lonstack
