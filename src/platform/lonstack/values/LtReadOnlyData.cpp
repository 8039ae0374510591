/*
 * Keeps the whole structure as one 41-byte image, with accessors that read and write slices of it
 * at fixed offsets. Because no field is held separately, bytes without an accessor survive a read
 * followed by a write.
 */
#include "platform/lonstack/values/LtReadOnlyData.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <cstring>

namespace lonstack {

namespace {

// [D] default image: model 36, no protection, buffer codes that allow
// 32-byte memory writes; everything else zero.
constexpr byte kDefaultModel = 36;

} // namespace

LtReadOnlyData::LtReadOnlyData() : _image{} { _image[MODEL_OFFSET] = kDefaultModel; }

bool LtReadOnlyData::fromLonTalk(const byte* data, int length)
{
    ByteReader in(data, length);
    // Filled and checked before the copy, so short input cannot leave a half-replaced image.
    byte image[SIZE];
    in.bytes(image, SIZE);
    if (!in.ok()) return false;
    std::memcpy(_image, image, SIZE);
    return true;
}

int LtReadOnlyData::toLonTalk(byte* out, int capacity) const
{
    ByteWriter w(out, capacity);
    w.bytes(_image, SIZE);
    return w.result();
}

void LtReadOnlyData::getUniqueId(LtUniqueId& out) const { out.setData(_image + UNIQUE_ID_OFFSET); }

void LtReadOnlyData::setUniqueId(const LtUniqueId& id) { id.getData(_image + UNIQUE_ID_OFFSET); }

void LtReadOnlyData::getProgramId(LtProgramId& out) const { out.setData(_image + PROGRAM_ID_OFFSET); }

// Overwrites bytes 13 to 20 of the image.
void LtReadOnlyData::setProgramId(const LtProgramId& id) { id.getData(_image + PROGRAM_ID_OFFSET); }

void LtReadOnlyData::setReadWriteProtect(bool on)
{
    // Only bit 7 changes: 0x05 becomes 0x85 when on, and 0x05 again when off.
    _image[PROTECT_OFFSET] = static_cast<byte>(on ? (_image[PROTECT_OFFSET] | 0x80) : (_image[PROTECT_OFFSET] & 0x7F));
}

void LtReadOnlyData::getBufferCodes(byte* out) const
{
    if (out != nullptr) std::memcpy(out, _image + BUFFER_CODES_OFFSET, BUFFER_CODES_LENGTH);
}

void LtReadOnlyData::setBufferCodes(const byte* codes)
{
    if (codes != nullptr) std::memcpy(_image + BUFFER_CODES_OFFSET, codes, BUFFER_CODES_LENGTH);
}

} // namespace lonstack
