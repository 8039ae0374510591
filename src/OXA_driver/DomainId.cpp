/*
 * Builds a domain id from raw bytes or text; the three constructors all go through set, which
 * clamps the length, and comparison and text output read only the bytes within it.
 */
#include "OXA_driver/DomainId.h"

#include "kest/base/Buffer.h"
#include "kest/util/BinaryUtils.h"

#include <algorithm>
#include <cstring>

namespace kest {
namespace lon_driver {

DomainId::DomainId() { set(nullptr, 0); }

DomainId::DomainId(const uint8_t* bytes, uint32_t length) { set(bytes, length); }

DomainId::DomainId(const std::string& text)
{
    base::Buffer bytes;
    const uint32_t n = text.empty() ? 0 : util::BinaryUtils::stringToBuffer(bytes, text, 0);
    set(bytes.getData(), std::min(n, bytes.getSize()));
}

void DomainId::set(const uint8_t* bytes, uint32_t length)
{
    std::memset(_data, 0, sizeof _data);
    _length = bytes ? std::min(length, MAX_LENGTH) : 0;
    // Skipped for length 0, so memcpy is not handed a null source.
    if (_length) std::memcpy(_data, bytes, _length);
}

std::string DomainId::toString() const
{
    std::string text;
    util::BinaryUtils::bufferToString(text, _data, _length, " ");
    return text;
}

bool DomainId::operator==(const DomainId& other) const
{
    // The length decides first: 12 and 12 00 differ although their stored arrays are identical.
    return _length == other._length && std::memcmp(_data, other._data, _length) == 0;
}

} // namespace lon_driver
} // namespace kest
