/*
 * Converts numbers between raw and engineering form and moves a traversal over the numeric leaves.
 * The base class does the linear scaling, and each concrete type adds its own rounding and range
 * limits on the way to raw. Scalars and floats take their byte width from the type code, both for
 * traversal and for counting bits. Bit fields share bytes, so they advance the context's byte and
 * bit position themselves.
 */
#include "nvdefs/MemNumeric.h"

#include "kest/base/Logger.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

namespace kest {
namespace nvdefs {

using base::Logger;

namespace {

// 10^b for the 16-bit decimal exponents of the resource files.
double powerOfTen(int exponent)
{
    // The exponent is an int because scaleToRaw passes -_b, and the negation of -32768 does not
    // fit 16 bits.
    return std::pow(10.0, exponent);
}

} // namespace

MemNumeric::MemNumeric(Kind kind) : Member(kind) {}

// The display pair is copied into a new object, so a clone can be rescaled without touching its
// source; no pair stays no pair.
MemNumeric::MemNumeric(const MemNumeric& other)
    : Member(other), _a(other._a), _b(other._b), _c(other._c),
      _display(other._display ? new std::pair<double, double>(*other._display) : nullptr)
{
}

MemNumeric::~MemNumeric() = default;

std::pair<double, double>& MemNumeric::getDisplayScaling()
{
    if (!_display) _display.reset(new std::pair<double, double>(1.0, 0.0));
    return *_display;
}

double MemNumeric::scaleToValue(double raw) const
{
    // With a = 5, b = -1 and c = 10, raw 30 gives 0.5 * 40 = 20.
    return (powerOfTen(_b) * _a) * (_c + raw);
}

double MemNumeric::scaleToRaw(double value, bool roundToStep) const
{
    // A factor of 0 counts as 1 here to avoid dividing by zero.
    const double divisor = _a == 0 ? 1.0 : static_cast<double>(_a);
    if (roundToStep) {
        const double step = powerOfTen(_b) * divisor;
        // With the same a, b and c the step is 0.5: 20.3 snaps to 20.5, which gives raw 31. The
        // step can be 0 when the power of ten underflows, and dividing by it would yield no usable
        // number.
        if (step != 0) value = std::floor(value / step + 0.5) * step;
    }
    return powerOfTen(-_b) * (value / divisor) - _c;
}

NcTyped::~NcTyped() = default;

uint32_t NcTyped::ncTypeSize(int32_t code)
{
    switch (code) {
    case NC_UnsignedChar:
    case NC_SignedChar:
    case NC_UnsignedShort:
    case NC_SignedShort: return 1;
    case NC_UnsignedLong:
    case NC_SignedLong: return 2;
    case NC_UnsignedQuad:
    case NC_S32:
    case NC_Float: return 4;
    case NC_DoubleFloat: return 8;
    // With an unknown code the member counts as 0 bits.
    default: return 0;
    }
}

int32_t NcTyped::ncTypeFromName(const std::string& name)
{
    static const std::map<std::string, int32_t> codes = {
        {"unsigned char", NC_UnsignedChar}, {"signed char", NC_SignedChar},   {"unsigned short", NC_UnsignedShort},
        {"signed short", NC_SignedShort},   {"unsigned long", NC_UnsignedLong}, {"signed long", NC_SignedLong},
        {"unsigned quad", NC_UnsignedQuad}, {"s32_type", NC_S32},             {"float", NC_Float},
        {"double float", NC_DoubleFloat},
    };
    // The match is exact, including case and the single space.
    auto it = codes.find(name);
    return it == codes.end() ? NC_None : it->second;
}

MemScalar::MemScalar() : TMemNumeric<int64_t>(Scalar), NcTyped(NC_UnsignedChar) {}

MemScalar::MemScalar(const MemScalar& other) = default;

MemScalar::~MemScalar() = default;

MemScalar* MemScalar::clone() const
{
    return new MemScalar(*this);
}

bool MemScalar::traverseMember(Context& context, const Visitor& onMember, const Visitor&) const
{
    return visitLeaf(context, *this, onMember, getNcTypeSize());
}

int64_t MemScalar::valueToRaw(double value, bool roundToStep) const
{
    // roundHalfAway only shifts by one half; the cast below cuts the fraction, so -2.6 becomes
    // -3.1 and then -3. The range and NaN checks must come before that cast, which is undefined
    // for numbers that do not fit.
    const double raw = roundHalfAway(scaleToRaw(value, roundToStep));
    // 2^63 is the first double above the range; NaN ends at 0.
    if (raw >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (raw < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    if (std::isnan(raw)) return 0;
    return static_cast<int64_t>(raw);
}

uint32_t MemScalar::countElementBits(TypeManager&, RefChain&) const
{
    return getNcTypeSize() * 8;
}

MemFloat::MemFloat() : TMemNumeric<double>(Float), NcTyped(NC_Float) {}

MemFloat::MemFloat(const MemFloat& other) = default;

MemFloat::~MemFloat() = default;

MemFloat* MemFloat::clone() const
{
    return new MemFloat(*this);
}

bool MemFloat::traverseMember(Context& context, const Visitor& onMember, const Visitor&) const
{
    return visitLeaf(context, *this, onMember, getNcTypeSize());
}

double MemFloat::valueToRaw(double value, bool) const
{
    // A float has no resolution step: snapping it would change every value
    // written back (raw 1.5 scaled by 10 reads 15 and would go back as 2).
    const double raw = scaleToRaw(value, false);
    // Only positive infinity exceeds DBL_MAX, so this catches an overflow of the scaling; NaN
    // passes through.
    return raw > DBL_MAX ? DBL_MAX : raw;
}

uint32_t MemFloat::countElementBits(TypeManager&, RefChain&) const
{
    return getNcTypeSize() * 8;
}

MemBitfield::MemBitfield() : TMemNumeric<int16_t>(Bitfield) {}

MemBitfield::MemBitfield(const MemBitfield& other) = default;

MemBitfield::~MemBitfield() = default;

MemBitfield* MemBitfield::clone() const
{
    return new MemBitfield(*this);
}

bool MemBitfield::traverseMember(Context& context, const Visitor& onMember, const Visitor&) const
{
    if (!hasValidLayout()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[MemBitfield::traverseMember] bit field '%s' does not fit its byte: offset %ld width %ld\n",
                            _pName.c_str(), static_cast<long>(_offset), static_cast<long>(_width));
        return false;
    }
    // After the layout check, this can only be offset 8 with width 0.
    if (_offset >= 8 && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[MemBitfield::traverseMember] _offset=%ld\n", static_cast<long>(_offset));
    // Set before the visitor runs, so that it finds the field's position in the context.
    context._bitOffset = _offset;
    if (!onMember(context, *this)) return false;
    if (context._skipMember) {
        context._skipMember = false;
        return true;
    }
    // Offset 5 with width 3 ends the byte and moves on; offset 0 with width 3 stays in it, so that
    // a field at offset 3 can follow.
    if (_offset + _width >= 8) {
        ++context._byteOffset;
        context._bitOffset = 0;
        context._partByte = false;
    } else if (_width > 0) {
        // also a field at offset 0 leaves its byte partly used
        context._partByte = true;
    }
    return true;
}

int16_t MemBitfield::valueToRaw(double value, bool roundToStep) const
{
    const double raw = roundHalfAway(scaleToRaw(value, roundToStep));
    // The limits are those of int16_t, not of the field's width.
    if (raw >= 32767.0) return 32767;
    if (raw <= -32768.0) return -32768;
    if (std::isnan(raw)) return 0;
    return static_cast<int16_t>(raw);
}

uint32_t MemBitfield::countElementBits(TypeManager&, RefChain&) const
{
    // Counts bare bits, so fields of 3 and 5 bits add up to one byte in a structure.
    return _width;
}

} // namespace nvdefs
} // namespace kest
