/*
 * Holds a fixed block of transceiver bytes as one opaque value that is copied in, copied out and
 * compared whole, with no field interpreted.
 */
#pragma once

#include "platform/lonstack/values/LtTypes.h"

#include <cstring>

namespace lonstack {

// The 16 transceiver bytes of the configuration structure (its bytes 8-23),
// compared bytewise. [P discovery, S]
class LtCommParams {
public:
    static constexpr int SIZE = 16;

    LtCommParams() : _data{} {}
    explicit LtCommParams(const byte* data) : _data{} { setData(data); }

    void setData(const byte* data)
    {
        // Null gives an all-zero block. Any other pointer must have SIZE readable bytes, because
        // no length is passed that could be checked.
        if (data == nullptr)
            std::memset(_data, 0, SIZE);
        else
            std::memcpy(_data, data, SIZE);
    }
    void getData(byte* out) const
    {
        if (out != nullptr) std::memcpy(out, _data, SIZE);
    }
    const byte* getData() const { return _data; }

    bool operator==(const LtCommParams& other) const { return std::memcmp(_data, other._data, SIZE) == 0; }
    bool operator!=(const LtCommParams& other) const { return !(*this == other); }

private:
    byte _data[SIZE];
};

} // namespace lonstack
