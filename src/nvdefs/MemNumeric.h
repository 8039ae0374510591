#pragma once

#include "nvdefs/Member.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kest {
namespace nvdefs {

// Base of the numeric members: engineering value = 10^b * a * (c + raw).
class NVDEFS_API MemNumeric : public Member {
public:
    ~MemNumeric() override;

    bool hasIdentityScaling() const { return _a == 1 && _b == 0 && _c == 0; }
    // Display factor and offset that a format gives the member; (1.0, 0.0) on first request.
    std::pair<double, double>& getDisplayScaling();
    // Null while no format asked for it.
    const std::pair<double, double>* findDisplayScaling() const { return _display.get(); }

    int16_t _a = 1;
    int16_t _b = 0;
    int16_t _c = 0;

protected:
    explicit MemNumeric(Kind kind);
    MemNumeric(const MemNumeric& other);

    double scaleToValue(double raw) const;
    // The unrounded raw number of a value, the value first snapped to the resolution
    // step when asked.
    double scaleToRaw(double value, bool roundToStep) const;
    static double roundHalfAway(double raw) { return raw >= 0 ? raw + 0.5 : raw - 0.5; }

private:
    std::unique_ptr<std::pair<double, double>> _display;
};

// An optional limit of a numeric member.
template <typename T> struct NumericLimit {
    T value{};
    bool isSet = false;

    void set(T v)
    {
        value = v;
        isSet = true;
    }
};

// A numeric member over its raw value type T.
template <typename T> class NVDEFS_API TMemNumeric : public MemNumeric {
public:
    typedef T RawType;

    virtual double rawToValue(T raw) const { return scaleToValue(static_cast<double>(raw)); }
    virtual T valueToRaw(double value, bool roundToStep) const = 0;

    // The invalid value, or a value not below min and not above max (each when set); V is
    // the wider type the value is compared in.
    template <typename V> bool withinLimits(V value) const
    {
        if (_invalid.isSet && value == static_cast<V>(_invalid.value)) return true;
        if (_min.isSet && value < static_cast<V>(_min.value)) return false;
        return !(_max.isSet && value > static_cast<V>(_max.value));
    }

    NumericLimit<T> _min;
    NumericLimit<T> _max;
    // The raw value that stands for "invalid" on the bus.
    NumericLimit<T> _invalid;

protected:
    explicit TMemNumeric(Kind kind) : MemNumeric(kind) {}
    TMemNumeric(const TMemNumeric& other) = default;
};

// The raw base type of a scalar or floating member.
class NVDEFS_API NcTyped {
public:
    enum NcType : int32_t {
        NC_None = 0,
        NC_UnsignedChar = 1,
        NC_SignedChar = 2,
        NC_UnsignedShort = 3,
        NC_SignedShort = 4,
        NC_UnsignedLong = 5,
        NC_SignedLong = 6,
        NC_UnsignedQuad = 7,
        NC_S32 = 8,
        NC_Float = 9,
        NC_DoubleFloat = 10,
    };

    explicit NcTyped(int32_t ncType) : _ncType(ncType) {}
    NcTyped(const NcTyped& other) = default;
    NcTyped& operator=(const NcTyped& other) = default;
    virtual ~NcTyped();
    virtual bool isValidNcType(int32_t code) const = 0;

    // Bytes of a raw value of the code (char and short are one byte, long two, quad
    // four); 0 for an unknown code.
    static uint32_t ncTypeSize(int32_t code);
    // The code of a resource-file name such as "unsigned long"; 0 for an unknown name.
    static int32_t ncTypeFromName(const std::string& name);
    uint32_t getNcTypeSize() const { return ncTypeSize(_ncType); }

    int32_t _ncType;
};

class NVDEFS_API MemScalar : public TMemNumeric<int64_t>, public NcTyped {
public:
    MemScalar();
    MemScalar(const MemScalar& other);
    ~MemScalar() override;

    MemScalar* clone() const override;
    bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const override;
    bool isValidNcType(int32_t code) const override { return code >= NC_UnsignedChar && code <= NC_S32; }
    // Rounded half away from zero, saturated to the 64-bit range.
    int64_t valueToRaw(double value, bool roundToStep) const override;

protected:
    uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const override;
};

class NVDEFS_API MemFloat : public TMemNumeric<double>, public NcTyped {
public:
    MemFloat();
    MemFloat(const MemFloat& other);
    ~MemFloat() override;

    MemFloat* clone() const override;
    bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const override;
    bool isValidNcType(int32_t code) const override { return code == NC_Float || code == NC_DoubleFloat; }
    // Not rounded; at most the largest double.
    double valueToRaw(double value, bool roundToStep) const override;

protected:
    uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const override;
};

// A field of width bits inside one byte, offset counted from the most significant bit.
class NVDEFS_API MemBitfield : public TMemNumeric<int16_t> {
public:
    MemBitfield();
    MemBitfield(const MemBitfield& other);
    ~MemBitfield() override;

    MemBitfield* clone() const override;
    bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const override;
    // Rounded half away from zero, saturated to the 16-bit range.
    int16_t valueToRaw(double value, bool roundToStep) const override;
    // The field lies within its byte; reading or writing any other would shift by a
    // negative amount.
    bool hasValidLayout() const { return _offset + _width <= 8; }
    // Right shift that brings the field's bits to the bottom of its byte.
    int getShift() const { return 8 - _offset - _width; }

    bool _signed = false;
    uint8_t _width = 0;
    uint8_t _offset = 0;

protected:
    uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const override;
};

} // namespace nvdefs
} // namespace kest
