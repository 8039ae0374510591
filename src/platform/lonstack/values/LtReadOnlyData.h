#pragma once

#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtUniqueId.h"

namespace lonstack {

// A node's read-only structure: Neuron ID, model, protection flag, program id
// and buffer codes at the offsets the callers read; the rest is kept as bytes.
class LtReadOnlyData {
public:
    static constexpr int SIZE = 41;
    static constexpr int UNIQUE_ID_OFFSET = 0;   // [S] 6 bytes
    static constexpr int MODEL_OFFSET = 6;       // [S]
    static constexpr int PROTECT_OFFSET = 10;    // [P image-download] bit 7 read/write protect
    static constexpr int PROGRAM_ID_OFFSET = 13; // [P nm-requests] 8 bytes
    static constexpr int BUFFER_CODES_OFFSET = 24; // [P image-download] 5 bytes
    static constexpr int BUFFER_CODES_LENGTH = 5;

    // The default image.
    LtReadOnlyData();

    // Needs SIZE bytes; false leaves the image unchanged.
    bool fromLonTalk(const byte* data, int length);
    int toLonTalk(byte* out, int capacity) const;
    const byte* getData() const { return _image; }

    void getUniqueId(LtUniqueId& out) const;
    void setUniqueId(const LtUniqueId& id);
    void getProgramId(LtProgramId& out) const;
    void setProgramId(const LtProgramId& id);
    int getModelNumber() const { return _image[MODEL_OFFSET]; }
    void setModelNumber(int model) { _image[MODEL_OFFSET] = static_cast<byte>(model); }
    bool getReadWriteProtect() const { return (_image[PROTECT_OFFSET] & 0x80) != 0; }
    void setReadWriteProtect(bool on);
    void getBufferCodes(byte* out) const;
    void setBufferCodes(const byte* codes);

private:
    byte _image[SIZE];
};

} // namespace lonstack
