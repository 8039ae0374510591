/*
 * Checks how numeric members turn raw numbers into scaled values and back, and how nc-types and
 * bitfield layouts are judged. Tables of cases set the public fields of a fresh member and call
 * its conversions. The scaling is value = a * 10^b * (raw + c); on the way back scalars round and
 * saturate at int64, bitfields at int16, while floats are not rounded.
 */
#include "nvdefs/MemNumeric.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using kest::nvdefs::MemBitfield;
using kest::nvdefs::MemFloat;
using kest::nvdefs::MemScalar;
using kest::nvdefs::NcTyped;

namespace {

struct Scaling {
    int16_t a;
    int16_t b;
    int16_t c;
};

template <typename T> void setScaling(T& member, const Scaling& s)
{
    member._a = s.a;
    member._b = s.b;
    member._c = s.c;
}

TEST(MemNumericTest, RawToValue)
{
    struct Case {
        Scaling s;
        int64_t raw;
        double value;
    };
    // c is added before the multiplication: {1, -1, -100} with raw 235 gives 0.1 * (235 - 100) =
    // 13.5, and {2, 1, 1} with raw 4 gives 2 * 10 * 5 = 100.
    const std::vector<Case> cases = {
        {{1, -1, 0}, 235, 23.5},  {{1, 0, 0}, -7, -7.0},   {{1, -2, 0}, 2999, 29.99}, {{5, 0, 0}, 3, 15.0},
        {{1, -1, -100}, 235, 13.5}, {{2, 1, 1}, 4, 100.0}, {{0, 0, 0}, 123, 0.0},     {{1, 3, 0}, 2, 2000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        MemScalar m;
        setScaling(m, c.s);
        EXPECT_DOUBLE_EQ(m.rawToValue(c.raw), c.value);
        MemFloat f;
        setScaling(f, c.s);
        EXPECT_DOUBLE_EQ(f.rawToValue(static_cast<double>(c.raw)), c.value);
    }
    // the common case is exact, not merely close
    MemScalar tenths;
    setScaling(tenths, {1, -1, 0});
    EXPECT_EQ(tenths.rawToValue(235), 23.5);
    EXPECT_EQ(tenths.valueToRaw(23.5, false), 235);
    EXPECT_EQ(tenths.valueToRaw(23.5, true), 235);
}

TEST(MemNumericTest, ScalarValueToRaw)
{
    struct Case {
        Scaling s;
        double value;
        bool round;
        int64_t raw;
    };
    // The inverse is value / (a * 10^b) - c, so 13.5 becomes 135 + 100 = 235. With a = 0 the power
    // of ten still applies: 4.2 with b = -1 gives 42. Results beyond int64 stop at its limits, and
    // NaN becomes 0.
    const std::vector<Case> cases = {
        {{1, -1, 0}, 23.46, false, 235},
        {{1, -1, 0}, 23.46, true, 235},
        {{1, -1, 0}, 23.44, true, 234},
        // half away from zero in both directions
        {{1, -1, 0}, -0.05, false, -1},
        {{1, -1, 0}, 0.05, false, 1},
        {{1, 0, 0}, 2.5, false, 3},
        {{1, 0, 0}, -2.5, false, -3},
        {{1, -1, -100}, 13.5, false, 235},
        // a = 0 divides by 1
        {{0, 0, 0}, 42.0, false, 42},
        {{0, -1, 0}, 4.2, false, 42},
        // snapping to the step of 5 units
        {{5, 0, 0}, 12.4, true, 2},
        {{5, 0, 0}, 12.6, true, 3},
        {{1, 0, 0}, 1e300, false, std::numeric_limits<int64_t>::max()},
        {{1, 0, 0}, -1e300, false, std::numeric_limits<int64_t>::min()},
        {{1, 0, 0}, std::nan(""), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MemScalar m;
        setScaling(m, c.s);
        EXPECT_EQ(m.valueToRaw(c.value, c.round), c.raw);
    }
}

TEST(MemNumericTest, BitfieldAndFloatValueToRaw)
{
    // Rounding is half away from zero as for scalars, but the limits are those of int16.
    MemBitfield bits;
    EXPECT_EQ(bits.valueToRaw(300.5, false), 301);
    EXPECT_EQ(bits.valueToRaw(1e9, false), 32767);
    EXPECT_EQ(bits.valueToRaw(-1e9, false), -32768);
    EXPECT_EQ(bits.valueToRaw(-1.5, false), -2);
    setScaling(bits, {1, -1, 0});
    EXPECT_EQ(bits.valueToRaw(0.26, false), 3);

    MemFloat f;
    // no rounding for floating members
    EXPECT_DOUBLE_EQ(f.valueToRaw(2.25, false), 2.25);
    setScaling(f, {1, -1, 0});
    EXPECT_DOUBLE_EQ(f.valueToRaw(2.25, false), 22.5);
    // only an upper limit
    setScaling(f, {1, -300, 0});
    // 1e300 divided by 1e-300 overflows to infinity; the positive side is held at DBL_MAX, the
    // negative one stays infinite.
    EXPECT_EQ(f.valueToRaw(1e300, false), DBL_MAX);
    EXPECT_EQ(f.valueToRaw(-1e300, false), -INFINITY);
}

TEST(MemNumericTest, NcTypes)
{
    struct Case {
        const char* name;
        int32_t code;
        uint32_t size;
        bool scalar;
    };
    // Names without an nc-type map to code 0 and size 0, which neither member class accepts. Codes
    // 1 to 8 belong to scalars, 9 and 10 to floats.
    const std::vector<Case> cases = {
        {"unsigned char", 1, 1, true},  {"signed char", 2, 1, true},  {"unsigned short", 3, 1, true},
        {"signed short", 4, 1, true},   {"unsigned long", 5, 2, true}, {"signed long", 6, 2, true},
        {"unsigned quad", 7, 4, true},  {"s32_type", 8, 4, true},     {"float", 9, 4, false},
        {"double float", 10, 8, false}, {"unsigned int", 0, 0, false}, {"", 0, 0, false},
    };
    MemScalar s;
    MemFloat f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NcTyped::ncTypeFromName(c.name), c.code);
        EXPECT_EQ(NcTyped::ncTypeSize(c.code), c.size);
        EXPECT_EQ(s.isValidNcType(c.code), c.scalar);
        EXPECT_EQ(f.isValidNcType(c.code), c.code >= 9);
    }
    EXPECT_EQ(NcTyped::ncTypeSize(11), 0u);
    EXPECT_EQ(NcTyped::ncTypeSize(-1), 0u);
    EXPECT_EQ(s._ncType, NcTyped::NC_UnsignedChar);
    EXPECT_EQ(f._ncType, NcTyped::NC_Float);
}

TEST(MemNumericTest, IdentityAndDisplayScaling)
{
    MemScalar m;
    EXPECT_TRUE(m.hasIdentityScaling());
    // Nothing is found until getDisplayScaling has created the default pair, so the order of these
    // three checks matters.
    EXPECT_EQ(m.findDisplayScaling(), nullptr);
    EXPECT_EQ(m.getDisplayScaling(), std::make_pair(1.0, 0.0));
    EXPECT_NE(m.findDisplayScaling(), nullptr);
    m._c = 1;
    EXPECT_FALSE(m.hasIdentityScaling());
}

TEST(MemNumericTest, BitfieldLayout)
{
    struct Case {
        uint8_t offset;
        uint8_t width;
        bool valid;
        int shift;
    };
    // The shift is 8 - offset - width, with offset counted from the most significant bit: offset 2
    // and width 3 leave 3 bits below the field. A negative shift means the field runs past its
    // byte, as 6 + 4 does by two bits.
    for (const Case& c : {Case{0, 8, true, 0}, Case{2, 3, true, 3}, Case{7, 1, true, 0}, Case{6, 4, false, -2},
                          Case{8, 1, false, -1}}) {
        MemBitfield m;
        m._offset = c.offset;
        m._width = c.width;
        EXPECT_EQ(m.hasValidLayout(), c.valid);
        EXPECT_EQ(m.getShift(), c.shift);
    }
}

} // namespace
