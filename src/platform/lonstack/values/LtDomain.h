#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// A domain id of 0 to 6 bytes and whether the domain is in use. The default is
// not in use; the zero-length domain is in use with length 0, so the two differ.
class LtDomain {
public:
    static constexpr int MAX_LENGTH = 6;

    LtDomain();

    // In use with length 0.
    void setZeroLength();
    // In use with the first length bytes; false (and nothing changed) for a
    // length outside 0..6 or a null id with a length above 0.
    bool setDomain(const byte* id, int length);
    // Back to not in use.
    void clear();
    // Copies getLength() bytes.
    void get(byte* out, int& length) const;
    void getData(byte* out) const;
    const byte* getData() const { return _id; }
    int getLength() const { return _length; }
    bool inUse() const { return _inUse; }
    bool isZeroLength() const { return _inUse && _length == 0; }

    // Length, id and in-use flag all equal.
    bool operator==(const LtDomain& other) const;
    bool operator!=(const LtDomain& other) const { return !(*this == other); }

private:
    byte _id[MAX_LENGTH];
    int _length;
    bool _inUse;
};

} // namespace lonstack
