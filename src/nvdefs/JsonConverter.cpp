/*
 * Converts values between JSON and the raw bytes of a variable type, in both directions. jsonToRaw
 * and rawToJson let the type's member tree walk itself through traverse, with one visitor for
 * members and one for the end of aggregates. The visitors share a stack of JSON positions, trimmed
 * to the current depth, and a Context with the byte offset, array index, open unions, text
 * encoding and dynamic array count. An earlier member can decide how a later one is read, so the
 * order of the visits matters.
 */
#include "nvdefs/JsonConverter.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/MemRef.h"
#include "nvdefs/MemberValue.h"
#include "nvdefs/NumberCast.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"
#include "nvdefs/format/FormatQuery.h"

#include "kest/base/CharEncoder.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kest {
namespace nvdefs {

using base::Logger;
typedef Member::Context Context;

namespace {

const std::string invalidKeyword = "invalid";

// Host JSON in a log line: compact, masked and bounded.
std::string logText(const json::Value* value)
{
    // A missing value is logged as null, so callers can pass on the pointer they failed on without
    // a check.
    return base::LogText::excerpt(value ? value->stringify() : std::string("null"));
}

bool isNull(const json::Value* value)
{
    // Absent and explicitly null count as the same, so a union member can be left out either way.
    return !value || value->isNull();
}

// The member path as formats write it (a.b[2].c), from the names and indexes on the stack.
template <typename Item> std::string pathOf(const std::vector<Item>& stack)
{
    // Entry 0 is the root and adds nothing, so the loop starts at 1. The entries root, a, b, index
    // 2, c build a, a.b, a.b[2] and a.b[2].c in turn. A whole array's entry holds its name with
    // index -1 and the element's entry holds only the index, so neither is written twice.
    std::string path;
    for (size_t i = 1; i < stack.size(); ++i) {
        const Item& item = stack[i];
        if (item.index >= 0) {
            path += '[';
            path += std::to_string(item.index);
            path += ']';
        } else if (item.name && !item.name->empty()) {
            if (!path.empty()) path += '.';
            path += *item.name;
        }
    }
    return path;
}

// A scalar shown as text: by the type's format (a string field for an array, a character
// for a single member), or for every scalar once an encoding was selected.
template <typename Item>
bool showsAsText(const Context& context, const Member& member, const std::vector<Item>& stack, bool wholeArray)
{
    if (member.getKind() != Member::Scalar) return false;
    // A selected encoding wins over the format and stays in force until another member changes it.
    // Without one, an array element is never a text by itself, because that was decided for the
    // whole array.
    if (context._charEncoding != -1) return true;
    if (!wholeArray && member.isArray()) return false;
    const Format* format = context._varType ? context._varType->getFormat() : nullptr;
    if (!format || !format->_root) return false;
    const std::string path = pathOf(stack);
    return wholeArray ? format::usesAsString(format, path) : format::isCharFormat(format, path);
}

base::CharEncoding textEncoding(const Context& context)
{
    // -1 stands for no selection; a text that only the format asks for then uses ISO 8859-1.
    return context._charEncoding == -1 ? base::CE_ISO8859_1 : static_cast<base::CharEncoding>(context._charEncoding);
}

// The value of a character-encoding enumeration picks the encoding of the texts after it.
void selectEncoding(Context& context, int8_t value)
{
    // -1 goes back to no selection, where only the format can ask for a text. A value not listed
    // keeps the encoding chosen before.
    switch (value) {
    case -1: context._charEncoding = -1; break;
    case 0: context._charEncoding = base::CE_UTF8; break;
    case 1:
    case 3:
    case 4: context._charEncoding = base::CE_UTF16; break;
    case 2: context._charEncoding = base::CE_GB18030; break;
    default: break;
    }
}

// In these raw types short has one byte, as char does, while long has two and quad four; see the
// switches in leafToRaw and leafToJson.
bool isUnsigned8(int32_t ncType)
{
    return ncType == NcTyped::NC_UnsignedChar || ncType == NcTyped::NC_UnsignedShort;
}

// Builds the accessor from the offset and array index the walk has reached, so it must be built
// after toRaw has moved the offset for a union member.
MemberValue leafValue(const Context& context, const Member& member)
{
    return MemberValue(context._typeManager, context._endianess, nullptr, &member, {},
                       static_cast<int32_t>(context._byteOffset), context._arrayIndex);
}

// References and aggregates give 0, as they have no raw element of their own. getArray relies on a
// size of 1 to choose hex text.
uint32_t elementSize(const Member& member)
{
    switch (member.getKind()) {
    case Member::Scalar: return static_cast<const MemScalar&>(member).getNcTypeSize();
    case Member::Float: return static_cast<const MemFloat&>(member).getNcTypeSize();
    case Member::Bitfield:
    case Member::Enum: return 1;
    default: return 0;
    }
}

// The range a raw value of T can take in a member: the type's own range, a bit field's
// width, or the finite range of a floating type.
struct Range {
    double low;
    double high;
};

// For a bit field the width decides and not T: 3 bits give a span of 8, so -4 to 3 when signed and
// 0 to 7 when unsigned. Doubles hold the limits of the integer types used here, at most 32 bits
// wide, exactly.
template <typename T> Range rangeOf(const Member& member)
{
    if constexpr (std::is_same<T, float>::value) {
        // what rounds to a finite float
        const double high = std::nextafter(floatRoundingLimit, 0.0);
        return {-high, high};
    } else if constexpr (std::is_floating_point<T>::value) {
        return {-DBL_MAX, DBL_MAX};
    } else {
        if (member.getKind() == Member::Bitfield) {
            const MemBitfield& field = static_cast<const MemBitfield&>(member);
            const double span = static_cast<double>(int64_t(1) << field._width);
            return field._signed ? Range{-span / 2, span / 2 - 1} : Range{0, span - 1};
        }
        return {static_cast<double>(std::numeric_limits<T>::min()), static_cast<double>(std::numeric_limits<T>::max())};
    }
}

// A NaN compares false with both bounds and comes back unchanged.
double clampTo(double value, const Range& range)
{
    return value < range.low ? range.low : value > range.high ? range.high : value;
}

// Integer targets go through int64, so callers must bring the value into the range of T first; the
// last cast would otherwise drop its high bits.
template <typename T> T fromDouble(double value)
{
    if constexpr (std::is_floating_point<T>::value) return toFloating<T>(value);
    else return static_cast<T>(truncateToInt64(value));
}

// The limits are compared in the member's own wide type.
template <typename M> struct LimitType {
    typedef int64_t type;
};
// Floating limits can have fractions, which int64 would lose before the comparison.
template <> struct LimitType<MemFloat> {
    typedef double type;
};

// A value that was cut to the raw range is no invalid value, even when it lands on it
// (invalid = maximum + 1 is common): it is cut to the maximum too.
template <typename T, typename M> bool applyLimits(const M& member, bool cutting, T& out, bool cutToRange)
{
    typedef typename LimitType<M>::type Wide;
    const Wide value = static_cast<Wide>(out);
    // Take an unsigned byte with maximum 254 and invalid value 255. A given 255 matches here and
    // stays, although it is above the maximum. A given 300 was clamped to 255 before, so
    // cutToRange skips this test and the maximum below turns it into 254.
    if (!cutToRange && member._invalid.isSet && value == static_cast<Wide>(member._invalid.value)) return true;
    const Range range = rangeOf<T>(member);
    if (member._max.isSet && value > static_cast<Wide>(member._max.value)) {
        if (!cutting) return false;
        // The limit is clamped as well, since a declared maximum may be wider than T or the bit
        // field.
        out = fromDouble<T>(clampTo(static_cast<double>(member._max.value), range));
    }
    // Looks at out again and not at value, because the maximum may just have changed it.
    if (member._min.isSet && static_cast<Wide>(out) < static_cast<Wide>(member._min.value)) {
        if (!cutting) return false;
        out = fromDouble<T>(clampTo(static_cast<double>(member._min.value), range));
    }
    return true;
}

// The raw number of a JSON value for a numeric member: JSON integers exactly, JSON
// numbers snapped to the member's step; out of range cut or refused.
template <typename T, typename M>
bool setRawValue(const M& member, const TypeManager& typeManager, const json::Value& value, T& out)
{
    // Works in stages: the invalid keyword, then a raw number within the range of T, then the
    // declared limits in applyLimits. Out may already be changed when the limits refuse the
    // number, so callers must not use it after false.
    const bool cutting = typeManager.isAllowCuttingToMinMax();
    const Range range = rangeOf<T>(member);
    if (typeManager.isSupportInvalidKeyword() && value.isString() && value.asString() == invalidKeyword) {
        if (!member._invalid.isSet) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs/setRawValue] no invalid value for '%s'\n", member.getProgName().c_str());
            return false;
        }
        // The invalid value is declared as a raw number, so it is stored without scaling.
        out = static_cast<T>(member._invalid.value);
        return applyLimits(member, cutting, out, false);
    }
    bool cut = false;
    // A number for a scalar goes through valueToRaw even with identity scaling, so that a
    // fractional one is handed over for step rounding. Bit fields and floats with identity scaling
    // take the direct path.
    const bool scalarNumber = value.isNumber() && member.getKind() == Member::Scalar;
    if (member.hasIdentityScaling() && !scalarNumber) {
        if (value.isInteger()) {
            const int64_t integer = value.asInt64();
            // Only integers beyond 2^53 can be rounded here, and those lie far outside the integer
            // ranges, so the check still holds. An accepted value is stored from the untouched
            // integer.
            const double asDouble = static_cast<double>(integer);
            if (asDouble < range.low || asDouble > range.high) {
                if (!cutting) {
                    if (Logger::_logLevel >= Logger::WARN)
                        Logger::warning("[nvdefs/setRawValue] Integer overflow with value: %s (int: %lld)\n",
                                        logText(&value).c_str(), static_cast<long long>(integer));
                    return false;
                }
                out = fromDouble<T>(clampTo(asDouble, range));
                // Tells applyLimits that the number was clamped, so that landing on the invalid
                // value is not taken as meant.
                cut = true;
            } else {
                out = static_cast<T>(integer);
            }
        } else if (value.isNumber()) {
            double number = value.asDouble();
            if (number < range.low || number > range.high) {
                if (!cutting) {
                    if (Logger::_logLevel >= Logger::WARN)
                        Logger::warning("[nvdefs/setRawValue] Number overflow with value: %s (d:%lf)\n",
                                        logText(&value).c_str(), number);
                    return false;
                }
                number = clampTo(number, range);
                cut = true;
            }
            out = fromDouble<T>(number);
        } else {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs/setRawValue] Not a numeric value: %s\n", logText(&value).c_str());
            return false;
        }
        return applyLimits(member, cutting, out, cut);
    }
    double number;
    // Stays false for JSON integers, so valueToRaw is asked to round to the step only for other
    // numbers.
    bool roundToStep = false;
    if (value.isInteger()) {
        number = static_cast<double>(value.asInt64());
    } else if (value.isNumber()) {
        number = value.asDouble();
        roundToStep = true;
    } else {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs/setRawValue] not a numeric value: %s\n", logText(&value).c_str());
        return false;
    }
    // The range is checked after scaling, because the raw number is what has to fit into T.
    double raw = static_cast<double>(member.valueToRaw(number, roundToStep));
    if (raw < range.low || raw > range.high) {
        if (!cutting) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs/setRawValue] overflow with value: %s (d:%lf)\n", logText(&value).c_str(),
                                number);
            return false;
        }
        raw = clampTo(raw, range);
        cut = true;
    }
    out = fromDouble<T>(raw);
    return applyLimits(member, cutting, out, cut);
}

// A scalar or floating-point member of raw type T: converted and written; false when either
// fails.
template <typename T, typename Numeric>
bool writeNumber(const Context& context, const Numeric& member, const json::Value& value, base::Buffer& out)
{
    // T must match the member's raw type: it sets the range in rangeOf and is the type handed to
    // write.
    T raw{};
    if (!setRawValue(member, *context._typeManager, value, raw)) return false;
    return leafValue(context, member).write(raw, &out) == MemberValue::R_Ok;
}

template <typename T> bool writeBits(const Context& context, const MemBitfield& member, const json::Value& value,
                                     base::Buffer& out)
{
    // A signed field is worked out in int8_t and handed over as a byte: -3 becomes 0xFD, whose low
    // three bits are 101.
    T raw{};
    if (!setRawValue(member, *context._typeManager, value, raw)) return false;
    // the width and the limits were applied above
    leafValue(context, member).setBits(static_cast<uint8_t>(raw), &out);
    return true;
}

template <typename Item>
std::string pathForLog(const std::vector<Item>& stack)
{
    const std::string path = pathOf(stack);
    // The root has an empty path, which would leave the log line without a place.
    return path.empty() ? std::string("(root)") : path;
}

// A text over the member's bytes: zero-padded, cut with a warning.
bool getString(const Context& context, const Member& member, base::Buffer& out, const json::Value* value,
               const JsonConverter::ConstStack& stack)
{
    if (!value || !value->isString()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[JsonConverter::getString] expected string, found: %s\n", logText(value).c_str());
        return false;
    }
    // The text is encoded before it is measured, because the member's size counts bytes and not
    // characters; one character can take several bytes.
    std::string bytes;
    if (!MemberValue::encodeText(bytes, value->asString(), textEncoding(context))) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[JsonConverter::getString] cannot encode text in encoding %ld\n",
                            static_cast<long>(textEncoding(context)));
        return false;
    }
    // Size of the whole member: 4 elements of two bytes hold 8 bytes, so a text of 10 encoded
    // bytes is reported as truncated.
    const uint32_t size = elementSize(member) * (member.isArray() ? member._arraySize : 1);
    MemberValue target = leafValue(context, member);
    const int32_t code = target.setValue(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()), &out);
    // A text that was cut still counts as success and is only logged; codes other than these three
    // fail the member.
    if (code != MemberValue::R_Ok && code != MemberValue::R_Cut && code != MemberValue::R_ArraySize) return false;
    if (bytes.size() > size && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[JsonConverter::getString] string truncated: %s\n", pathForLog(stack).c_str());
    return true;
}

// Whole decimal integer texts only; false for anything else.
bool parseDecimal(const std::string& text, int64_t& out)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
    // Empty text and a lone plus are refused.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    const std::from_chars_result result = std::from_chars(begin, end, out);
    // The end check refuses trailing text as in 12abc, the error code a number too large for
    // int64.
    return result.ec == std::errc() && result.ptr == end;
}

bool getEnum(Context& context, const MemEnum& member, base::Buffer& out, const json::Value* value)
{
    // The enumeration must be known even when the JSON gives a plain number, because its flag
    // decides whether the value selects a text encoding.
    const EnumType* type = member.resolveEnum(*context._typeManager);
    if (!type) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs/getEnum] unknown enum: %s\n", member._refTypeId.toString().c_str());
        return false;
    }
    int64_t number = 0;
    if (value && value->isInteger()) {
        number = value->asInt64();
    } else if (value && value->isNumber()) {
        const double d = value->asDouble();
        // Casting a double that int64 cannot hold is undefined, so a number of a million or more
        // either way, or a NaN, becomes the largest int64, which the byte check below refuses.
        // Within the bounds the fraction is dropped: 3.9 gives 3.
        number = d > -1e6 && d < 1e6 ? static_cast<int64_t>(d) : std::numeric_limits<int64_t>::max();
    } else if (value && value->isString()) {
        const std::string& text = value->asString();
        // Names are tried before numbers, so a member whose name consists of digits is found by
        // that name.
        if (type->hasName(text)) {
            number = type->getValue(text);
        } else if (!parseDecimal(text, number)) {
            // a misspelt name must not become member 0
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs/getEnum] no member '%s' in enum %s\n",
                                base::LogText::excerpt(text).c_str(), member._refTypeId.toString().c_str());
            return false;
        }
    } else {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs/getEnum] not a numeric value: %s\n", logText(value).c_str());
        return false;
    }
    // one byte, read either signed or unsigned; anything wider would lose its high bits
    if (number < -128 || number > 255) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs/getEnum] value out of range: %s\n", logText(value).c_str());
        return false;
    }
    // -1 and 255 both store the byte 0xFF, and 200 stores 0xC8. Read as signed these are -1 and
    // -56, the form selectEncoding takes.
    const int8_t raw = static_cast<int8_t>(static_cast<uint8_t>(number & 0xFF));
    if (type->hasFlag(BaseType::F_CharEncoding)) selectEncoding(context, raw);
    return leafValue(context, member).setUint8(static_cast<uint8_t>(raw), &out) == MemberValue::R_Ok;
}

// One leaf member from its JSON value.
bool leafToRaw(Context& context, const Member& member, base::Buffer& out, const json::Value* value,
               const JsonConverter::ConstStack& stack)
{
    // Union members share their bytes, so a leaf without a value must leave them alone or it could
    // wipe out what another member wrote.
    if (!context._unionFrames.empty() && isNull(value)) return true;
    // Lets the number converters take a reference; they refuse the null value as not numeric.
    const json::Value& given = value ? *value : json::Value::nullValue;
    switch (member.getKind()) {
    case Member::Scalar: {
        const MemScalar& scalar = static_cast<const MemScalar&>(member);
        if (showsAsText(context, member, stack, false)) return getString(context, member, out, value, stack);
        bool ok;
        switch (scalar._ncType) {
        case NcTyped::NC_UnsignedChar:
        case NcTyped::NC_UnsignedShort: ok = writeNumber<uint8_t>(context, scalar, given, out); break;
        case NcTyped::NC_SignedChar:
        case NcTyped::NC_SignedShort: ok = writeNumber<int8_t>(context, scalar, given, out); break;
        case NcTyped::NC_UnsignedLong: ok = writeNumber<uint16_t>(context, scalar, given, out); break;
        case NcTyped::NC_SignedLong: ok = writeNumber<int16_t>(context, scalar, given, out); break;
        case NcTyped::NC_UnsignedQuad: ok = writeNumber<uint32_t>(context, scalar, given, out); break;
        case NcTyped::NC_S32: ok = writeNumber<int32_t>(context, scalar, given, out); break;
        default: ok = false; break;
        }
        // Comes after the member's own conversion as a number, so the UTF-16 choice applies to the
        // members after it and not to itself.
        if (scalar.isCharSet() && isUnsigned8(scalar._ncType) && out.getSize() >= 1)
            context._charEncoding = base::CE_UTF16;
        // With missing fields allowed, a scalar that did not convert passes and the walk goes on.
        // Bit fields, floats and enumerations have no such allowance.
        return ok || context._typeManager->isAllowMissingFields();
    }
    case Member::Bitfield: {
        const MemBitfield& field = static_cast<const MemBitfield&>(member);
        return field._signed ? writeBits<int8_t>(context, field, given, out)
                             : writeBits<uint8_t>(context, field, given, out);
    }
    case Member::Float: {
        const MemFloat& floating = static_cast<const MemFloat&>(member);
        return floating._ncType == NcTyped::NC_DoubleFloat ? writeNumber<double>(context, floating, given, out)
                                                           : writeNumber<float>(context, floating, given, out);
    }
    case Member::Enum: return getEnum(context, static_cast<const MemEnum&>(member), out, value);
    default: return false;
    }
}

// The array as a whole: a text, hex digit pairs for one-byte elements, or a JSON array
// whose elements the walk visits next.
bool getArray(Context& context, const Member& member, base::Buffer& out, const json::Value* value,
              const JsonConverter::ConstStack& stack)
{
    if (member.getKind() == Member::Scalar) {
        // Text is tested before the element size, so one-byte arrays can be texts too and do not
        // have to be hex.
        if (showsAsText(context, member, stack, true)) return getString(context, member, out, value, stack);
        // One-byte elements that are no text accept only a hex string; a JSON array is refused for
        // them.
        if (elementSize(member) == 1) {
            if (!value || !value->isString()) {
                if (Logger::_logLevel >= Logger::WARN)
                    Logger::warning("[JsonConverter::getString] expected string, found: %s\n", logText(value).c_str());
                return false;
            }
            return leafValue(context, member).setRawHex(value->asString(), &out) == MemberValue::R_Ok;
        }
    }
    if (!value || !value->isArray()) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[JsonConverter::getArray] expected array\n");
        return false;
    }
    return true;
}

// Decodes into a scratch buffer only to count the bytes, so that the decoder and not the text
// length decides.
uint32_t hexByteCount(const std::string& text)
{
    base::Buffer bytes;
    return util::BinaryUtils::stringToBuffer(bytes, text, 0);
}

// With dynamic arrays, the member before a dynamic array holds the number of elements
// the JSON gives for it. False when the JSON gives more than the array holds and cutting
// is off.
bool dynamicCount(Context& context, const Member& member, const json::Value* parent, json::Value& count,
                  const json::Value*& value)
{
    TypeManager& typeManager = *context._typeManager;
    // Returning true with value unchanged means that the member is no count and is converted from
    // its own JSON. The aggregate is needed to find the member that follows.
    if (!typeManager.getUseDynamicArrays() || member.getKind() != Member::Scalar || !parent || !parent->isObject() ||
        member.getProgName().empty() || context._aggregates.empty())
        return true;
    const MemAggregate* aggregate = context._aggregates.back();
    // The members of a union lie over each other, so none of them can count the next.
    if (aggregate->isUnion()) return true;
    const Member* next = aggregate->getNextSibling(member.getProgName());
    if (!next || !next->isDynamicArray()) return true;
    // The elements are looked up ahead of their own visit, because the count is written before
    // them.
    const json::Value* elements = parent->findProperty(next->getProgName());
    uint64_t n;
    if (elements && elements->isArray()) n = elements->getSize();
    else if (elements && elements->isString()) n = hexByteCount(elements->asString());
    else return true;
    // With room for 8 elements and 10 given, the count becomes 8 if cutting is allowed; otherwise
    // the conversion fails.
    if (n > next->_arraySize) {
        if (!typeManager.isAllowCuttingToMinMax()) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[JsonConverter::toRaw] dynamic array '%s' given %llu elements, holds at most %lu\n",
                                next->getProgName().c_str(), static_cast<unsigned long long>(n),
                                static_cast<unsigned long>(next->_arraySize));
            return false;
        }
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[JsonConverter::toRaw] dynamic array '%s' given %llu elements, cut to %lu\n",
                            next->getProgName().c_str(), static_cast<unsigned long long>(n),
                            static_cast<unsigned long>(next->_arraySize));
        n = next->_arraySize;
    }
    // Replaces whatever the JSON holds for the count member itself, even when it is missing there.
    count = json::Value(static_cast<int64_t>(n));
    value = &count;
    // Keeps the count in the context for the array that follows; the bound keeps the cast from
    // wrapping.
    context._arraySize = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    return true;
}

// The double of a float raw value in its shortest text that reads back as the same float.
double shortestFloat(float raw)
{
    // A NaN would not compare equal to itself below, and an infinity has no digits to shorten.
    if (!std::isfinite(raw)) return static_cast<double>(raw);
    char text[32];
    // Widening a float shows digits that were not meant: 0.1f becomes 0.10000000149011612. Six
    // digits print 0.1, which reads back as the same float, so 0.1 is returned. Seven and eight
    // digits are tried next; after that the widened value itself is used.
    for (int digits = 6; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(raw));
        const double candidate = std::strtod(text, nullptr);
        if (static_cast<float>(candidate) == raw) return candidate;
    }
    return static_cast<double>(raw);
}

// One leaf member into its JSON value.
bool leafToJson(Context& context, const Member& member, const base::Buffer& raw, json::Value& value,
                const JsonConverter::Stack& stack)
{
    TypeManager& typeManager = *context._typeManager;
    const MemberValue source = leafValue(context, member);
    switch (member.getKind()) {
    case Member::Scalar: {
        const MemScalar& scalar = static_cast<const MemScalar&>(member);
        if (showsAsText(context, member, stack, false)) {
            value.setValue(source.getString(&raw, textEncoding(context)));
            return true;
        }
        int64_t number;
        switch (scalar._ncType) {
        case NcTyped::NC_UnsignedChar:
        case NcTyped::NC_UnsignedShort: number = source.getUint8(&raw); break;
        case NcTyped::NC_SignedChar:
        case NcTyped::NC_SignedShort: number = source.getInt8(&raw); break;
        case NcTyped::NC_UnsignedLong: number = source.getUint16(&raw); break;
        case NcTyped::NC_SignedLong: number = source.getInt16(&raw); break;
        case NcTyped::NC_UnsignedQuad: number = source.getUint32(&raw); break;
        case NcTyped::NC_S32: number = source.getInt32(&raw); break;
        default: return true;
        }
        // Compared as a raw number, before any scaling. The keyword is written whether or not the
        // type manager accepts it as input.
        if (scalar._invalid.isSet && number == scalar._invalid.value) {
            value.setValue(invalidKeyword);
        } else if (scalar.hasIdentityScaling()) {
            value.setValue(static_cast<long long>(number));
            // This scalar may be the count of a dynamic array right after it, so its number is
            // kept. Floats and bit fields reset it to -1, as they cannot be such a count.
            if (typeManager.getUseDynamicArrays())
                context._arraySize = static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX));
        } else {
            value.setValue(scalar.rawToValue(number));
        }
        // Must match leafToRaw: both directions have to switch the encoding at the same member, or
        // texts written by one would be misread by the other.
        if (scalar.isCharSet() && isUnsigned8(scalar._ncType)) context._charEncoding = base::CE_UTF16;
        return true;
    }
    case Member::Float: {
        const MemFloat& floating = static_cast<const MemFloat&>(member);
        // A double is passed on as read; only a float gains false digits when widened.
        const double number = floating._ncType == NcTyped::NC_DoubleFloat ? source.getDouble(&raw)
                                                                          : shortestFloat(source.getFloat(&raw));
        value.setValue(floating.hasIdentityScaling() ? number : floating.rawToValue(number));
        context._arraySize = -1;
        return true;
    }
    case Member::Bitfield: {
        const MemBitfield& field = static_cast<const MemBitfield&>(member);
        int16_t bits = source.getBits(&raw);
        // Restores the sign: the bits 101 of a signed 3-bit field arrive as 5, the top bit is set,
        // and 5 - 8 gives -3.
        if (field._signed && field._width > 0 && (bits & (1 << (field._width - 1))))
            bits = static_cast<int16_t>(bits - (1 << field._width));
        if (field.hasIdentityScaling()) value.setValue(static_cast<int>(bits));
        else value.setValue(field.rawToValue(bits));
        context._arraySize = -1;
        return true;
    }
    case Member::Enum: {
        const MemEnum& enumeration = static_cast<const MemEnum&>(member);
        const int8_t number = source.getInt8(&raw);
        const EnumType* type = enumeration.resolveEnum(typeManager);
        const std::string* name = type ? &type->getName(number) : nullptr;
        // A value without a name is written as decimal text, a form that getEnum reads back
        // through parseDecimal.
        if (name && !name->empty()) value.setValue(*name);
        else value.setValue(std::to_string(number));
        if (type && type->hasFlag(BaseType::F_CharEncoding)) selectEncoding(context, number);
        return true;
    }
    default: return false;
    }
}

// Grows out with zero bytes to at least n.
void growTo(base::Buffer& out, uint64_t n)
{
    // A buffer that is already long enough keeps its size, so bytes written earlier stay. A size
    // beyond 32 bits leaves it unchanged.
    if (n > out.getSize() && n <= 0xFFFFFFFFu) out.setSize(static_cast<uint32_t>(n));
}

// The number of bytes a value of the type has: the declared size, else the size of its
// members (the largest count of a dynamic array).
uint32_t byteSizeOf(TypeManager& typeManager, const VarType& type)
{
    if (type._size) return type._size;
    // Callers check the root for null first. Bits are rounded up to whole bytes: 12 bits give 19 /
    // 8 = 2.
    return (type.getRoot()->getBitCount(typeManager) + 7) / 8;
}

} // namespace

// Visits a member before its children: finds its JSON value through the parent on the stack,
// pushes that value for the children and writes the bytes of a leaf. False refuses the value. True
// without writing is how left-out union members and arrays already filled by a text pass.
bool JsonConverter::toRaw(Context& context, const Member& member, base::Buffer& out, ConstStack& stack)
{
    if (stack.empty()) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toRaw] stack-size=%ld depth=%ld %s\n", static_cast<long>(stack.size()),
                      static_cast<long>(context._depth), member.getKindName());
    // Drops the entries of earlier members at this depth or deeper, so that back() is the current
    // member's parent. At depth 0 the entry pushed by jsonToRaw is the root's own value and must
    // stay.
    if (context._depth > 0 && static_cast<size_t>(context._depth) < stack.size())
        stack.resize(static_cast<size_t>(context._depth));
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toRaw] stack-size=%ld\n", static_cast<long>(stack.size()));
    TypeManager& typeManager = *context._typeManager;
    // unionOpen holds anywhere below a union, inUnion only for its direct members. Only those
    // start at the union's first byte and count as a choice between members.
    const bool unionOpen = !context._unionFrames.empty();
    const bool inUnion = unionOpen && !context._aggregates.empty() && context._aggregates.back()->isUnion();
    // the root of a referenced type stands for the Ref member visited just before
    const bool viaRef = context._pendingName != nullptr;
    // The stack stores this pointer and not a copy, so the type's names must stay in place during
    // the walk.
    const std::string* name = viaRef ? context._pendingName : &member.getProgName();
    // Cleared at once, so that only the visit right after the Ref uses the name.
    context._pendingName = nullptr;
    // A negative index means that the array is visited as a whole, an index from 0 on that one of
    // its elements is.
    const bool element = member.isArray() && context._arrayIndex >= 0;
    const bool wholeArray = member.isArray() && !element;

    const json::Value* parent = nullptr;
    const json::Value* value;
    if (context._depth > 0) {
        parent = stack.back().value;
        // Outside a union a parent without a value is an error; inside one it only means that this
        // branch was not given.
        if (!parent && !unionOpen) return false;
        // a text or hex digits filled the array already
        if (member.isArray() && parent && parent->isString()) {
            // Asks the walk to leave the array, as the remaining elements have nothing to add.
            if (element) context._stopArray = true;
            return true;
        }
        // elements take their values also inside unions, so that union members can be arrays
        if (element && parent && parent->isArray()) value = &(*parent)[static_cast<size_t>(context._arrayIndex)];
        else if (parent && parent->isObject() && !name->empty()) {
            const json::Value* property = parent->findProperty(*name);
            value = property ? property : &json::Value::nullValue;
        } else value = parent;
        // Pushed before the returns below, because the children, the format path and the end of a
        // hex union all look for the member's entry here.
        stack.push_back({element ? nullptr : name, element ? context._arrayIndex : -1, value});
    } else {
        value = stack.back().value;
    }

    if (unionOpen) {
        // a hex union is taken whole at its end
        if (typeManager.isUnionJsonToRawHex()) return true;
        // Puts each direct member back to the union's first byte. Array elements are left out, or
        // each would overwrite the one before it.
        if (inUnion && !element) context._byteOffset = context._unionFrames.back().start;
    }
    if (inUnion) {
        // A union member left out of the JSON writes nothing. Its members are still walked,
        // with no values, so that the union keeps the size of its largest member.
        if (isNull(value)) {
            // The name is passed on even without a value, so that the root of the referenced type
            // looks up the same missing property and finds nothing either.
            if (member.getKind() == Member::Ref && (!parent || !parent->isArray())) context._pendingName = name;
            return true;
        }
        // Counts only members given in the JSON. Array elements and the root behind a Ref belong
        // to a member counted before, so they are skipped. If x and y are both given, y is the
        // second one and is refused unless several are allowed.
        if (!element && !viaRef && ++context._unionFrames.back().converted > 1 &&
            !context._allowSeveralUnionMembers) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[JsonConverter::toRaw] more than one union member, current member: '%s'\n",
                                member.getProgName().c_str());
            return false;
        }
    }
    if (wholeArray) return getArray(context, member, out, value, stack);

    switch (member.getKind()) {
    case Member::Ref:
        // An element of a JSON array was found by its index, so a pending name would send the next
        // visit to a wrong lookup.
        if (!parent || !parent->isArray()) context._pendingName = name;
        return true;
    case Member::Aggregate: {
        const MemAggregate& aggregate = static_cast<const MemAggregate&>(member);
        // Runs before the members are visited, so a misspelt field is reported by its own name and
        // not as a missing value of the right one.
        if (!typeManager.isAllowUndefinedFields() && value && value->isObject()) {
            for (const auto& property : value->getPropertyMap()) {
                if (aggregate.findMember(property.first)) continue;
                if (Logger::_logLevel >= Logger::WARN)
                    Logger::warning("[JsonConverter::toRaw] undefined field '%s'\n",
                                    base::LogText::excerpt(property.first).c_str());
                return false;
            }
        }
        // Such a union is given as a hex string, which the object test below would refuse;
        // toRawStructEnd checks and stores it.
        if (aggregate.isUnion() && typeManager.isUnionJsonToRawHex()) return true;
        if (value && value->isObject()) return true;
        if (unionOpen) return true;
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[JsonConverter::toRaw] expected object\n");
        return false;
    }
    case Member::Scalar:
    case Member::Float:
    case Member::Bitfield:
    case Member::Enum: {
        // Lives here because value may point to it until leafToRaw is done.
        json::Value count;
        if (!dynamicCount(context, member, parent, count, value)) return false;
        if (leafToRaw(context, member, out, value, stack)) return true;
        // With several union members allowed, one that does not convert is passed over, and
        // another can still supply the bytes.
        return unionOpen && context._allowSeveralUnionMembers;
    }
    default: return false;
    }
}

// Finishes an aggregate after its members; only unions need work. Without hex mode the buffer
// grows to the union's full size, in hex mode the hex string is decoded over the union's bytes.
bool JsonConverter::toRawStructEnd(Context& context, const Member& member, base::Buffer& out, ConstStack& stack)
{
    if (stack.empty() || member.getKind() != Member::Aggregate) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toRawStructEnd] stack-size=%ld depth=%ld\n", static_cast<long>(stack.size()),
                      static_cast<long>(context._depth));
    const MemAggregate& aggregate = static_cast<const MemAggregate&>(member);
    if (!aggregate.isUnion() || context._unionFrames.empty()) return true;
    const Member::UnionFrame& frame = context._unionFrames.back();
    if (!context._typeManager->isUnionJsonToRawHex()) {
        // a union always has its full size
        growTo(out, uint64_t(frame.start) + (aggregate.getBitCount(*context._typeManager) + 7) / 8);
        return true;
    }
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[JsonConverter::toRawStructEnd] UNION END\n");
    // The hex string of the outermost union already covers the bytes of a union nested in it.
    if (context._unionFrames.size() > 1) {
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[JsonConverter::toRawStructEnd] UNION inside UNION - ignore\n");
        return true;
    }
    // The union's own entry has the index depth: at depth 2 the three kept entries are the root,
    // the parent and the union. Its members may have left more above them.
    const size_t keep = static_cast<size_t>(context._depth) + 1;
    if (stack.size() > keep) stack.resize(keep);
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toRawStructEnd] -> top.name='%s'\n",
                      stack.back().name ? stack.back().name->c_str() : "");
    const json::Value* value = stack.back().value;
    if (!value || !value->isString()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[JsonConverter::toRawStructEnd] expected hex string for union '%s', found: %s\n",
                            member.getProgName().c_str(), logText(value).c_str());
        return false;
    }
    // In hex mode the members wrote nothing, so the buffer can end before the union does and has
    // to grow before the copy.
    growTo(out, uint64_t(frame.start) + frame.size);
    base::Buffer bytes;
    const uint32_t n = util::BinaryUtils::stringToBuffer(bytes, value->asString(), 0);
    if (n > frame.size && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[JsonConverter::toRawStructEnd] shortening raw by %ld bytes: %s\n",
                        static_cast<long>(n - frame.size), logText(value).c_str());
    // Makes the decoded bytes exactly as long as the union: for a size of 4, six bytes lose the
    // last two and three bytes gain a zero.
    bytes.setSize(frame.size);
    if (frame.size) std::memcpy(out.getData() + frame.start, bytes.getData(), frame.size);
    return true;
}

// The counterpart of toRaw: finds or creates the member's place in the JSON under its parent,
// pushes it for the children and fills leaves from the raw bytes. The stack points into the tree
// being built, so a parent must have its kind, object or array, before its children come.
bool JsonConverter::toJson(Context& context, const Member& member, const base::Buffer& raw, Stack& stack)
{
    if (stack.empty()) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toJson] stack-size=%ld depth=%ld %s\n", static_cast<long>(stack.size()),
                      static_cast<long>(context._depth), member.getKindName());
    // Trimmed as in toRaw, so that back() is the parent's entry.
    if (context._depth > 0 && static_cast<size_t>(context._depth) < stack.size())
        stack.resize(static_cast<size_t>(context._depth));
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toJson] stack-size=%ld\n", static_cast<long>(stack.size()));
    json::Value* value;
    const bool element = member.isArray() && context._arrayIndex >= 0;
    const std::string* name = context._pendingName ? context._pendingName : &member.getProgName();
    context._pendingName = nullptr;
    if (context._depth > 0) {
        json::Value* parent = stack.back().value;
        if (!parent) return false;
        // The visit of the whole array has already stored a text or hex string, which the elements
        // must not replace.
        if (member.isArray() && parent->isString()) {
            if (element) context._stopArray = true;
            return true;
        }
        if (element) {
            value = &(*parent)[static_cast<size_t>(context._arrayIndex)];
            stack.push_back({nullptr, context._arrayIndex, value});
        } else if (!parent->isNull()) {
            value = &(*parent)[*name];
            stack.push_back({name, -1, value});
        } else {
            // the root of a type referenced by an array element fills that element
            value = parent;
            // No entry was pushed, so the depth goes back by one; the members below then find the
            // element's entry as their parent.
            --context._depth;
        }
    } else {
        value = stack.back().value;
    }

    if (member.isArray() && !element) {
        const bool scalar = member.getKind() == Member::Scalar;
        const MemberValue source = leafValue(context, member);
        // The three forms are tested in the same order as in getArray, so that each direction can
        // read what the other one wrote.
        if (scalar && showsAsText(context, member, stack, true)) {
            value->setValue(source.getString(&raw, textEncoding(context)));
        } else if (scalar && elementSize(member) == 1) {
            // The effective size is taken with the context, where the count read just before a
            // dynamic array is kept.
            value->setValue(source.getRawHex(&raw, static_cast<int32_t>(member.getEffectiveArraySize(context))));
        } else {
            // Done before the first element is visited, so that an array without elements still
            // appears as an array and not as null.
            value->switchType(json::JT_Array);
        }
        return true;
    }
    switch (member.getKind()) {
    // The place stays as it is until the root of the referenced type is visited under this name.
    case Member::Ref: context._pendingName = name; return true;
    case Member::Aggregate: value->switchType(json::JT_Object); return true;
    case Member::Float:
    case Member::Scalar:
    case Member::Bitfield:
    case Member::Enum: return leafToJson(context, member, raw, *value, stack);
    default: return false;
    }
}

// Finishes an aggregate after its members. In hex mode the value of an outermost union is replaced
// by the hex text of its bytes. The array count is dropped first in each case, so that it does not
// reach members after the aggregate.
bool JsonConverter::toJsonStructEnd(Context& context, const Member& member, const base::Buffer& raw, Stack& stack)
{
    context._arraySize = -1;
    if (stack.empty()) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[JsonConverter::toJsonStructEnd] stack-size=%ld depth=%ld\n", static_cast<long>(stack.size()),
                      static_cast<long>(context._depth));
    if (member.getKind() != Member::Aggregate || !static_cast<const MemAggregate&>(member).isUnion() ||
        !context._typeManager->isUnionRawToRawHex() || context._unionFrames.empty())
        return true;
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[JsonConverter::toJsonStructEnd] UNION END\n");
    if (context._unionFrames.size() > 1) {
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[JsonConverter::toJsonStructEnd] UNION inside UNION - ignore\n");
        return true;
    }
    // As in toRawStructEnd, the last entry kept is the union's own.
    const size_t keep = static_cast<size_t>(context._depth) + 1;
    if (stack.size() > keep) stack.resize(keep);
    json::Value* value = stack.back().value;
    if (!value) return false;
    // Drops what the members stored here. If the raw value ends before the union does, this empty
    // text stays and a warning is logged.
    value->setValue(std::string());
    const Member::UnionFrame& frame = context._unionFrames.back();
    // Added in 64 bits, so that a large start and size cannot wrap around and pass the test.
    if (uint64_t(frame.start) + frame.size <= raw.getSize()) {
        std::string& text = value->asString();
        util::BinaryUtils::bufferToString(text, raw.getData() + frame.start, frame.size, " ");
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[JsonConverter::toJsonStructEnd] union raw_hex: '%s'\n", text.c_str());
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[JsonConverter::toJsonStructEnd] invalid union size\n");
    }
    return true;
}

namespace {

// What the two visitors of a walk share; held by one pointer so that the visitors fit
// into a function object without an allocation.
template <typename Out, typename StackType> struct Walk {
    // Borrowed from the caller. In rawToJson this is the raw value as given, without the padding.
    Out& out;
    StackType stack;
    // Set by the end visitor of jsonToRaw, which itself returns true even on failure.
    bool failed = false;
};

} // namespace

// Returns false when the type has no root or a value is refused; out may then hold part of the
// bytes. On success out has exactly the type's size, however much the JSON left out.
bool JsonConverter::jsonToRaw(TypeManager& typeManager, const VarType& type, const json::Value& value,
                              base::Buffer& out, base::Endianess endianess, bool allowSeveralUnionMembers)
{
    out.setSize(0);
    const Member* root = type.getRoot();
    if (!root) return false;
    Walk<base::Buffer, ConstStack> walk{out, {}};
    walk.stack.reserve(8);
    // The bottom entry is the value of the root member and points into the caller's JSON without a
    // copy.
    walk.stack.push_back({nullptr, -1, &value});
    Context context(&typeManager, endianess, allowSeveralUnionMembers);
    context._varType = &type;
    Walk<base::Buffer, ConstStack>* state = &walk;
    // After a failed aggregate end the next member visit returns false. If no member follows, the
    // test of failed after the walk still catches it.
    const bool walked = root->traverse(
        context,
        [state](Context& c, const Member& m) { return !state->failed && toRaw(c, m, state->out, state->stack); },
        [state](Context& c, const Member& m) {
            if (!toRawStructEnd(c, m, state->out, state->stack)) state->failed = true;
            return true;
        });
    if (!walked || walk.failed) return false;
    const uint32_t size = byteSizeOf(typeManager, type);
    if (out.getSize() > size && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[JsonConverter::toRaw] members of %s need %lu bytes, cut to its size %lu\n",
                        type.getId().c_str(), static_cast<unsigned long>(out.getSize()),
                        static_cast<unsigned long>(size));
    // Also lengthens the buffer when the last members wrote nothing, so the size does not depend
    // on the JSON.
    out.setSize(size);
    return true;
}

// Clears out first and fills it during the walk, so it can be partly filled when false comes back.
bool JsonConverter::rawToJson(TypeManager& typeManager, const VarType& type, const base::Buffer& raw,
                              json::Value& out, base::Endianess endianess, bool allowSeveralUnionMembers)
{
    out.clear();
    const Member* root = type.getRoot();
    if (!root) return false;
    Walk<const base::Buffer, Stack> walk{raw, {}};
    walk.stack.reserve(8);
    walk.stack.push_back({nullptr, -1, &out});
    // the members read bytes a short value lacks as zero; a union it does not cover is
    // still told by the value's own size
    base::Buffer padded;
    const base::Buffer* members = &raw;
    const uint32_t size = byteSizeOf(typeManager, type);
    // For a type of 8 bytes and a value of 5, the copy gains 3 bytes. A value that is long enough
    // is read in place.
    if (raw.getSize() < size) {
        padded = raw;
        padded.setSize(size);
        members = &padded;
    }
    Context context(&typeManager, endianess, allowSeveralUnionMembers);
    context._varType = &type;
    Walk<const base::Buffer, Stack>* state = &walk;
    return root->traverse(
        context,
        [state, members](Context& c, const Member& m) { return toJson(c, m, *members, state->stack); },
        [state](Context& c, const Member& m) {
            toJsonStructEnd(c, m, state->out, state->stack);
            return true;
        });
}

} // namespace nvdefs
} // namespace kest
