/*
 * Reads and writes one member, or one array, of a value inside a byte buffer. A MemberValue
 * combines a member definition with a byte offset, an optional array index and a parent Value,
 * whose buffer is used when the caller passes none. Typed access goes from read() or write()
 * through withRawType(), which picks the raw C++ type, to readAs() or writeAs(), which handle byte
 * order and conversion. Raw bytes, bit fields, hex text and strings have their own paths, and the
 * writing ones except setBits() end in writeBytes(). Result codes tell an exact transfer from one
 * that lost something, and a loss code can come with data that was still transferred.
 */
#include "nvdefs/MemberValue.h"

#include "nvdefs/MemNumeric.h"
#include "nvdefs/MemRef.h"
#include "nvdefs/NumberCast.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/Value.h"
#include "nvdefs/VarType.h"

#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kest {
namespace nvdefs {

using base::Logger;

namespace {

// A value read from the buffer in the member's raw type R, converted to T, with the
// code of what the conversion lost.
template <typename T, typename R> int32_t convertRead(R raw, T& out, int32_t rawCode)
{
    // Between integers the value is cast back to find lost bits. A uint16_t 300 read as uint8_t
    // becomes 44 and gives R_Cut; a uint8_t 200 read as int8_t becomes -56, casts back to 200 and
    // gives R_SignChanged.
    if constexpr (std::is_integral<R>::value && std::is_integral<T>::value) {
        out = static_cast<T>(raw);
        if (static_cast<R>(out) != raw) return MemberValue::R_Cut;
        return isNegative(out) != isNegative(raw) ? MemberValue::R_SignChanged : MemberValue::R_Ok;
    } else if constexpr (std::is_integral<T>::value) {
        out = static_cast<T>(truncateToInt64(static_cast<double>(raw)));
        // single floats read as 32-bit integers check less, as they always did
        if (rawCode == NcTyped::NC_Float && std::is_same<T, int32_t>::value) return MemberValue::R_Ok;
        if (rawCode == NcTyped::NC_Float && std::is_same<T, uint32_t>::value)
            return raw < 0 ? MemberValue::R_SignChanged : MemberValue::R_Ok;
        // For the other combinations any difference counts as a loss: 2.5 from a double read as
        // int32_t gives R_Cut, while from a single float the check above has already returned
        // R_Ok.
        return static_cast<double>(out) != static_cast<double>(raw) ? MemberValue::R_Cut : MemberValue::R_Ok;
    } else if constexpr (std::is_integral<R>::value) {
        // Integers read as floating point report R_Ok even where the target has to round, as a
        // float does with 16777217.
        out = static_cast<T>(raw);
        return MemberValue::R_Ok;
    } else {
        out = toFloating<T>(static_cast<double>(raw));
        return sameNumber(static_cast<double>(out), static_cast<double>(raw)) ? MemberValue::R_Ok : MemberValue::R_Cut;
    }
}

// An empty tag that carries a type into a generic lambda, so that no raw value is needed to choose
// it.
template <typename R> struct RawType {
    typedef R type;
};

// Calls f with the RawType of a raw type code; the invalid code for none.
template <typename F> int32_t withRawType(int32_t code, F&& f)
{
    switch (code) {
    case NcTyped::NC_UnsignedChar:
    case NcTyped::NC_UnsignedShort: return f(RawType<uint8_t>());
    case NcTyped::NC_SignedChar:
    case NcTyped::NC_SignedShort: return f(RawType<int8_t>());
    case NcTyped::NC_UnsignedLong: return f(RawType<uint16_t>());
    case NcTyped::NC_SignedLong: return f(RawType<int16_t>());
    case NcTyped::NC_UnsignedQuad: return f(RawType<uint32_t>());
    case NcTyped::NC_S32: return f(RawType<int32_t>());
    case NcTyped::NC_Float: return f(RawType<float>());
    case NcTyped::NC_DoubleFloat: return f(RawType<double>());
    default: return MemberValue::R_Invalid;
    }
}

void reverseBytes(uint8_t* p, uint32_t n)
{
    std::reverse(p, p + n);
}

} // namespace

MemberValue::MemberValue(TypeManager* typeManager, base::Endianess endianess, Value* parent, const Member* member,
                         std::vector<std::string> path, int32_t offset, int32_t index)
    : _typeManager(typeManager), _endianess(endianess), _member(member), _parent(parent),
      _offset(offset < 0 ? -1 : offset), _index(index < 0 ? -1 : index), _path(std::move(path))
{
    // A single reference is replaced at once by the root of the type it stands for, so the other
    // methods see the real member. An array of references keeps its Ref member. If the type cannot
    // be resolved, _member becomes null, which write() reports as an error.
    if (!_member || _member->getKind() != Member::Ref || _member->isArray() || !_typeManager) return;
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[MemberValue::MemberValue] trying to resolve ref for %s\n", _member->getProgName().c_str());
    const VarType* type = static_cast<const MemRef*>(_member)->resolve(*_typeManager);
    const Member* root = type ? type->getRoot() : nullptr;
    if (!root && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[MemberValue::operator [ix]] unresolved ref for %s\n", _member->getProgName().c_str());
    _member = root;
}

MemberValue::~MemberValue() = default;

std::string MemberValue::getPathText() const
{
    std::string text;
    if (_parent && _parent->getVarType()) text = _parent->getVarType()->getId();
    for (const std::string& part : _path) text += part;
    return text;
}

// Picks the buffer to work on: the caller's first, then the parent's. With neither, it logs the
// given text and returns null, which the callers turn into a failure or an empty result.
const base::Buffer* MemberValue::bufferFor(const base::Buffer* buffer, const char* missing) const
{
    if (buffer) return buffer;
    if (_parent && _parent->getBuffer()) return _parent->getBuffer();
    if (Logger::_logLevel >= Logger::WARN) Logger::warning("%s\n", missing);
    return nullptr;
}

base::Buffer* MemberValue::bufferFor(base::Buffer* buffer, const char* missing) const
{
    if (buffer) return buffer;
    if (_parent && _parent->getBuffer()) return _parent->getBuffer();
    if (Logger::_logLevel >= Logger::WARN) Logger::warning("%s\n", missing);
    return nullptr;
}

static const char* const noTopValue = "[MemberValue::getValue] no top value object";
static const char* const noBuffer = "[MemberValue::setValue] no buffer";

int32_t MemberValue::rawCode() const
{
    if (!_member) return NcTyped::NC_None;
    switch (_member->getKind()) {
    case Member::Scalar: return static_cast<const MemScalar*>(_member)->_ncType;
    case Member::Float: return static_cast<const MemFloat*>(_member)->_ncType;
    // Bit fields and enumerations are accessed as one unsigned byte, so for a typed read of a bit
    // field the result is the whole byte; getBits() extracts the field itself.
    case Member::Bitfield:
    case Member::Enum: return NcTyped::NC_UnsignedShort;
    default: return NcTyped::NC_None;
    }
}

bool MemberValue::isWholeArray() const
{
    // With an index the handle means one element, even though the member is an array.
    return _member && _member->isArray() && _index < 0;
}

uint32_t MemberValue::byteSize() const
{
    const uint32_t element = NcTyped::ncTypeSize(rawCode());
    if (!isWholeArray()) return element;
    // Multiplied in 64 bits so that a product over the 32-bit range is noticed. It then yields 0,
    // which getValue() and writeBytes() refuse as R_Invalid.
    const uint64_t whole = uint64_t(element) * _member->_arraySize;
    return whole > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(whole);
}

// Copies the bytes as they lie in the buffer, without conversion or byte swapping. The member must
// lie wholly inside the buffer even if the caller wants fewer bytes; on R_Invalid and
// R_OutOfBuffer the target is left untouched. A 4-byte member read into 8 bytes fills the last
// four with zeros and gives R_Cut.
int32_t MemberValue::getValue(uint8_t* p, uint32_t n, const base::Buffer* buffer) const
{
    if (!isValid() || (!p && n)) return R_Invalid;
    const base::Buffer* source = bufferFor(buffer, noTopValue);
    if (!source) return R_Invalid;
    const uint32_t size = byteSize();
    if (size == 0) return R_Invalid;
    if (uint64_t(_offset) + size > source->getSize()) return R_OutOfBuffer;
    const uint8_t* at = source->getData() + _offset;
    if (size < n) {
        std::memset(p, 0, n);
        std::memcpy(p, at, size);
    } else if (n) {
        std::memcpy(p, at, n);
    }
    if (size == n) return R_Ok;
    // a whole array that does not match the target either dropped bytes or left some zero
    return isWholeArray() ? R_ArraySize : R_Cut;
}

// The common end of the byte writes; callers check isValid() first. It fills exactly size bytes
// from the n given, padding with zeros or cutting. For a whole array of 8 bytes, 5 given bytes are
// followed by 3 zeros and return R_Ok, while 10 are cut to 8 and return R_ArraySize. For anything
// else a different length gives R_Cut.
int32_t MemberValue::writeBytes(base::Buffer& buffer, const uint8_t* p, uint32_t n, uint32_t size) const
{
    if (size == 0 || (!p && n)) return R_Invalid;
    const uint64_t end = uint64_t(_offset) + size;
    if (end > 0xFFFFFFFFu) return R_Invalid;
    // The buffer grows to hold the member, so a write beyond its end is no error. The data pointer
    // is taken only afterwards, because resizing may move the storage.
    if (buffer.getSize() < end) buffer.setSize(static_cast<uint32_t>(end));
    uint8_t* at = buffer.getData() + _offset;
    if (size > n) std::memset(at, 0, size);
    if (n) std::memcpy(at, p, std::min(size, n));
    if (size == n) return R_Ok;
    if (!isWholeArray()) return R_Cut;
    return n > size ? R_ArraySize : R_Ok;
}

// Stores the bytes as given: no byte swapping and no check against the member's limits, unlike
// write().
int32_t MemberValue::setValue(const uint8_t* p, uint32_t n, base::Buffer* buffer) const
{
    if (!isValid()) return R_Invalid;
    base::Buffer* target = bufferFor(buffer, noBuffer);
    if (!target) return R_Invalid;
    return writeBytes(*target, p, n, byteSize());
}

template <typename R, typename T> int32_t MemberValue::readAs(T& out, const base::Buffer& buffer) const
{
    // The check uses the size of the raw type, not of T, since that is how many bytes are taken
    // from the buffer.
    if (uint64_t(_offset) + sizeof(R) > buffer.getSize()) return R_OutOfBuffer;
    uint8_t bytes[sizeof(R)];
    // Working on a local copy leaves the source unchanged when bytes are swapped and avoids
    // reading R from an unaligned address.
    std::memcpy(bytes, buffer.getData() + _offset, sizeof(R));
    if (sizeof(R) > 1 && _endianess != base::Packet::getHostByteOrder()) reverseBytes(bytes, sizeof(R));
    R raw;
    std::memcpy(&raw, bytes, sizeof(R));
    return convertRead(raw, out, rawCode());
}

template <typename T> int32_t MemberValue::read(T& out, const base::Buffer* buffer) const
{
    // Cleared first, so that a read that fails before the conversion leaves zero.
    out = T();
    if (!isValid()) return R_Invalid;
    const base::Buffer* source = bufferFor(buffer, noTopValue);
    if (!source) return R_Invalid;
    // The lambda's argument serves only for its type; its value is not used.
    return withRawType(rawCode(), [&](auto raw) { return readAs<typename decltype(raw)::type>(out, *source); });
}

// Only warns. It runs after the bytes are stored, so a value outside the limits stays in the
// buffer and does not change the result code. Enumerations have no check here.
template <typename T> void MemberValue::checkLimits(T value) const
{
    bool inRange = true;
    switch (_member->getKind()) {
    case Member::Scalar: inRange = static_cast<const MemScalar*>(_member)->withinLimits(toInt64(value)); break;
    case Member::Float:
        inRange = static_cast<const MemFloat*>(_member)->withinLimits(static_cast<double>(value));
        break;
    case Member::Bitfield: inRange = static_cast<const MemBitfield*>(_member)->withinLimits(toInt64(value)); break;
    default: break;
    }
    if (inRange || !_typeManager->isShowWarnings() || Logger::_logLevel < Logger::WARN) return;
    Logger::warning("[nvdefs] value out of range for %s: [%f][%lld]\n", getPathText().c_str(),
                    static_cast<double>(value), static_cast<long long>(toInt64(value)));
}

// Converts, stores and only then reports what was lost: with R_Cut or R_SignChanged the converted
// value is already in the buffer. Just one element is written, even when the handle stands for a
// whole array.
template <typename R, typename T> int32_t MemberValue::writeAs(T value, base::Buffer& buffer) const
{
    R raw;
    int32_t code = R_Ok;
    if constexpr (std::is_integral<R>::value && std::is_integral<T>::value) {
        raw = static_cast<R>(value);
        if (static_cast<T>(raw) != value) code = R_Cut;
    } else if constexpr (std::is_integral<R>::value) {
        raw = static_cast<R>(truncateToInt64(static_cast<double>(value)));
        if (static_cast<double>(raw) != static_cast<double>(value)) code = R_Cut;
    } else {
        raw = toFloating<R>(static_cast<double>(value));
        if (!sameNumber(static_cast<double>(raw), static_cast<double>(value))) code = R_Cut;
    }
    // Reached with R_Ok only when the value survived the cast back. An int32_t -1 written to a
    // uint32_t member does and gives R_SignChanged; written to a uint8_t member it comes back as
    // 255 and has already been marked R_Cut.
    if (code == R_Ok && std::is_unsigned<R>::value && isNegative(value)) code = R_SignChanged;
    uint8_t bytes[sizeof(R)];
    std::memcpy(bytes, &raw, sizeof(R));
    if (sizeof(R) > 1 && _endianess != base::Packet::getHostByteOrder()) reverseBytes(bytes, sizeof(R));
    const int32_t written = writeBytes(buffer, bytes, sizeof(R), sizeof(R));
    // A failed store takes precedence over the conversion code and skips the limit warning.
    if (written != R_Ok) return written;
    checkLimits(value);
    return code;
}

template <typename T> int32_t MemberValue::write(T value, base::Buffer* buffer) const
{
    if (!_member) {
        // a handle of an unknown type: the caller learns it from the code
        if (Logger::_logLevel >= Logger::ERROR) Logger::error("[MemberValue::setValue] no member def\n");
        return R_Invalid;
    }
    if (!isValid()) return R_Invalid;
    base::Buffer* target = bufferFor(buffer, noBuffer);
    if (!target) return R_Invalid;
    return withRawType(rawCode(), [&](auto raw) { return writeAs<typename decltype(raw)::type>(value, *target); });
}

// Returns the field's bits moved down to bit 0, without sign extension. With width 3 and shift 2,
// the byte 180 gives 45 after the shift and 5 after the mask; in a signed field those bits mean
// -3, which the caller has to work out. Failures return 0, just like a field that holds 0.
uint8_t MemberValue::getBits(const base::Buffer* buffer) const
{
    if (!isValid() || _member->getKind() != Member::Bitfield || isWholeArray()) return 0;
    const MemBitfield* field = static_cast<const MemBitfield*>(_member);
    if (field->_width == 0 || !field->hasValidLayout()) return 0;
    const base::Buffer* source = bufferFor(buffer, noTopValue);
    if (!source || uint64_t(_offset) >= source->getSize()) return 0;
    const uint32_t mask = (1u << field->_width) - 1u;
    return static_cast<uint8_t>((uint32_t((*source)[static_cast<uint32_t>(_offset)]) >> field->getShift()) & mask);
}

// Replaces only the field's own bits and keeps its neighbours in the byte. With width 3 and shift
// 2 the mask is 28, so storing 5 into a byte of 255 gives 20 | 227 = 247.
int32_t MemberValue::setBits(uint8_t value, base::Buffer* buffer) const
{
    if (!isValid() || _member->getKind() != Member::Bitfield || isWholeArray()) return R_Invalid;
    const MemBitfield* field = static_cast<const MemBitfield*>(_member);
    if (field->_width == 0 || !field->hasValidLayout()) return R_Invalid;
    // For a signed field the argument is taken as a signed byte, so 255 is compared as -1.
    const int64_t compared = field->_signed ? int64_t(static_cast<int8_t>(value)) : int64_t(value);
    // Unlike write(), a value outside the limits is refused here before the buffer is touched.
    if (!field->withinLimits(compared)) return R_OutOfBuffer;
    base::Buffer* target = bufferFor(buffer, noBuffer);
    if (!target) return R_Invalid;
    const int64_t span = int64_t(1) << field->_width;
    // A signed field of width 3 holds -4 to 3, an unsigned one 0 to 7. A value that does not fit
    // is still stored with its upper bits masked off: 9 becomes 1 and the result is R_Cut.
    const bool fits = field->_signed ? compared >= -span / 2 && compared < span / 2 : compared < span;
    if (uint64_t(_offset) >= target->getSize()) target->setSize(static_cast<uint32_t>(_offset) + 1);
    const int shift = field->getShift();
    const uint32_t mask = ((1u << field->_width) - 1u) << shift;
    uint8_t& byte = (*target)[static_cast<uint32_t>(_offset)];
    byte = static_cast<uint8_t>(((uint32_t(value) << shift) & mask) | (byte & ~mask));
    return fits ? R_Ok : R_Cut;
}

std::string MemberValue::getRawHex(const base::Buffer* buffer, int32_t count) const
{
    if (!isValid()) return std::string();
    const uint32_t element = NcTyped::ncTypeSize(rawCode());
    // Hex text is offered only for arrays with elements of one byte, where the order of the bytes
    // is not in question.
    if (element != 1 || !_member->isArray()) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[MemberValue::getRawHex] invalid type size %ld: %s\n", static_cast<long>(element),
                          getPathText().c_str());
        return std::string();
    }
    const base::Buffer* source = bufferFor(buffer, noTopValue);
    if (!source) return std::string();
    // A negative count means the whole array. A larger count is not limited to the array size, so
    // it also shows bytes that follow the array.
    const uint32_t n = count < 0 ? _member->_arraySize : static_cast<uint32_t>(count);
    // missing bytes read as zero
    base::Buffer bytes(n);
    // Compared before subtracting, because an offset beyond the end would wrap the unsigned
    // difference to a huge length.
    const uint32_t present = uint64_t(_offset) >= source->getSize() ? 0 : source->getSize() - uint32_t(_offset);
    if (present && n) std::memcpy(bytes.getData(), source->getData() + _offset, std::min(n, present));
    std::string text;
    util::BinaryUtils::bufferToString(text, bytes, " ");
    return text;
}

int32_t MemberValue::setRawHex(const std::string& text, base::Buffer* buffer) const
{
    if (!isValid()) return R_Invalid;
    const uint32_t element = NcTyped::ncTypeSize(rawCode());
    if (element != 1 || !_member->isArray()) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[MemberValue::setRawHex] invalid type size %ld: %s\n", static_cast<long>(element),
                          getPathText().c_str());
        return R_Invalid;
    }
    base::Buffer* target = bufferFor(buffer, noBuffer);
    if (!target) return R_Invalid;
    base::Buffer bytes;
    util::BinaryUtils::stringToBuffer(bytes, text, 0);
    // Brought to the array's size before the write, so writeBytes() sees equal lengths and the
    // length of the text does not show in the result code.
    bytes.setSize(_member->_arraySize);
    return writeBytes(*target, bytes.getData(), bytes.getSize(), _member->_arraySize);
}

// UTF-16 is written low byte first whatever the member's byte order is: U+20AC becomes AC 20.
// Other encodings are left to CharEncoder, whose result is passed on.
bool MemberValue::encodeText(std::string& out, const std::string& utf8, base::CharEncoding encoding)
{
    if (encoding != base::CE_UTF16) return base::CharEncoder::convertToEncoding(out, utf8, encoding);
    const std::u16string units = base::CharEncoder::convertUtf8toUtf16_16(utf8);
    out.clear();
    out.reserve(units.size() * 2);
    for (char16_t unit : units) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return true;
}

std::string MemberValue::decodeText(const uint8_t* p, uint32_t n, base::CharEncoding encoding)
{
    if (encoding == base::CE_UTF16) {
        std::u16string units;
        // Takes whole units only; an odd last byte is ignored. The text ends at the first zero
        // unit or, if there is none, at the end of the data.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            const char16_t unit = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (unit == 0) break;
            units += unit;
        }
        return base::CharEncoder::convertUtf16toUtf8(units);
    }
    // A text that fills all n bytes has no terminating zero, so find() then returns the end and
    // the full length is used.
    const uint8_t* end = std::find(p, p + n, uint8_t(0));
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    return base::CharEncoder::convertToUtf8(text, encoding);
}

std::string MemberValue::getString(const base::Buffer* buffer, base::CharEncoding encoding) const
{
    if (!isValid()) return std::string();
    const uint32_t element = NcTyped::ncTypeSize(rawCode());
    // Text covers the whole array even if the handle has an index, whereas byteSize() would give a
    // single element.
    const uint32_t size = element * (_member->isArray() ? _member->_arraySize : 1);
    if (size == 0) return std::string();
    const base::Buffer* source = bufferFor(buffer, noTopValue);
    if (!source) return std::string();
    base::Buffer bytes(size);
    const uint32_t present = uint64_t(_offset) >= source->getSize() ? 0 : source->getSize() - uint32_t(_offset);
    // A buffer that ends inside the member still gives the part that is there, unlike getValue(),
    // which returns R_OutOfBuffer.
    if (present) std::memcpy(bytes.getData(), source->getData() + _offset, std::min(size, present));
    return decodeText(bytes.getData(), size, encoding);
}

// Encodes the text first, then stores it at the member's fixed size. Short text is padded with
// zeros, which decodeText() takes as the end; text that fills the member gets no terminator.
// Longer text is cut by bytes, which can split a character of several bytes, and gives R_ArraySize
// for a whole array.
int32_t MemberValue::setString(const std::string& utf8, base::CharEncoding encoding, base::Buffer* buffer) const
{
    if (!isValid()) return R_Invalid;
    const uint32_t element = NcTyped::ncTypeSize(rawCode());
    const uint32_t size = element * (_member->isArray() ? _member->_arraySize : 1);
    base::Buffer* target = bufferFor(buffer, noBuffer);
    if (!target) return R_Invalid;
    std::string bytes;
    if (!encodeText(bytes, utf8, encoding)) return R_Invalid;
    return writeBytes(*target, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      size);
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here. Supporting a further T means adding a line below.
#define NVDEFS_MEMBER_VALUE_TYPED(T)                                                                             \
    template NVDEFS_API int32_t MemberValue::read<T>(T&, const base::Buffer*) const;                             \
    template NVDEFS_API int32_t MemberValue::write<T>(T, base::Buffer*) const;
NVDEFS_MEMBER_VALUE_TYPED(int8_t)
NVDEFS_MEMBER_VALUE_TYPED(uint8_t)
NVDEFS_MEMBER_VALUE_TYPED(int16_t)
NVDEFS_MEMBER_VALUE_TYPED(uint16_t)
NVDEFS_MEMBER_VALUE_TYPED(int32_t)
NVDEFS_MEMBER_VALUE_TYPED(uint32_t)
NVDEFS_MEMBER_VALUE_TYPED(float)
NVDEFS_MEMBER_VALUE_TYPED(double)
#undef NVDEFS_MEMBER_VALUE_TYPED

} // namespace nvdefs
} // namespace kest
