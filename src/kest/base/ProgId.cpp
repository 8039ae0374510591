/*
 * Stores, compares, parses and prints an 8-byte identifier. Comparisons run on the raw bytes. Text
 * input is collected in a local array first, so the stored id changes only after a complete parse,
 * and text output goes through BinaryUtils::bufferToString.
 */
#include "kest/base/ProgId.h"

#include "kest/util/BinaryUtils.h"

#include <cstring>

namespace kest {
namespace base {

using util::BinaryUtils;

ProgId::ProgId() : _data{} {}

ProgId::ProgId(const std::string& text) : _data{}
{
    set(text);
}

bool ProgId::operator==(const ProgId& other) const
{
    return std::memcmp(_data, other._data, sizeof(_data)) == 0;
}

bool ProgId::operator<(const ProgId& other) const
{
    // memcmp compares unsigned bytes from index 0, so the first differing byte decides the order.
    return std::memcmp(_data, other._data, sizeof(_data)) < 0;
}

bool ProgId::isCompatibleWith(const ProgId& other) const
{
    for (int i = 0; i < 8; ++i)
        if (i != ChannelIdPos && _data[i] != other._data[i]) return false;
    return true;
}

bool ProgId::isValid() const
{
    for (uint8_t b : _data)
        if (b != 0) return true;
    return false;
}

bool ProgId::isStandardProgId() const
{
    return !isValid();
}

int ProgId::getChannelId() const
{
    return _data[ChannelIdPos];
}

void ProgId::set(const uint8_t* p)
{
    if (p) std::memcpy(_data, p, sizeof(_data));
}

bool ProgId::set(const std::string& text)
{
    if (text.empty()) return false;
    uint8_t bytes[8];
    unsigned count = 0;
    // -1 means that no digit is waiting. For "9F", the 9 waits in high, then F completes the byte
    // as 9 << 4 | 15 = 0x9F.
    int high = -1;
    for (char c : text) {
        int v = BinaryUtils::hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
            continue;
        }
        if (count == 8) return false; // a ninth byte
        bytes[count++] = uint8_t(high << 4 | v);
        high = -1;
    }
    if (count != 8) return false;
    std::memcpy(_data, bytes, sizeof(_data));
    return true;
}

std::string ProgId::toString() const
{
    return toString("");
}

std::string ProgId::toString(const std::string& separator) const
{
    std::string out;
    BinaryUtils::bufferToString(out, _data, sizeof(_data), separator);
    return out;
}

std::string ProgId::getPrefix() const
{
    ProgId copy(*this);
    // The mask clears bit 4 alone: 0x9F & 0xEF gives 0x8F. Working on a copy keeps the stored id
    // unchanged.
    if ((copy._data[0] & 0xF0) == 0x90) copy._data[0] &= 0xEF;
    return copy.toString();
}

} // namespace base
} // namespace kest
