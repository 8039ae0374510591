/*
 * Exercises typed, bitwise, bulk, hex and text access to members inside byte buffers, and the
 * codes that tell the caller how an access went. Most tests wrap a hand-made member in a Handle,
 * obtain a MemberValue from it and pass the buffer with each call; the last ones resolve members
 * through a manager with loaded types. In these tests 0 means done, 1 out of bounds, 2 a changed
 * value or wrong element size, 3 a sign conflict, 4 a length mismatch and 5 a refusal. Codes 2, 3
 * and 4 still come with data transferred, so a nonzero code does not mean that nothing happened.
 */
#include "nvdefs/MemberValue.h"

#include "nvdefs/MemNumeric.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/Value.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/Conversions.h"
#include "nvdefs/MemberTrees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using kest::base::BigEndian;
using kest::base::Buffer;
using kest::base::LittleEndian;
using kest::nvdefs::MemberValue;
using kest::nvdefs::NcTyped;
using kest::nvdefs::TypeManager;
using kest::testing::LogCapture;
using kest::testing::bytesOf;
using kest::testing::hexOf;

namespace {

// A handle on a hand-made member of one raw type at offset 0 of a big-endian buffer.
struct Handle {
    // The MemberValue returned by at() is built from pointers to this manager and to the member,
    // so the Handle has to outlive it.
    TypeManager manager{"LON"};
    std::unique_ptr<kest::nvdefs::Member> member;

    explicit Handle(kest::nvdefs::Member* m) : member(m) {}
    // The null argument is the top value, which leaves the buffer passed to each access as the one
    // source of bytes. An index of -1 addresses the member as a whole, while an index of 0 or more
    // picks one array element; the offset must then already point at that element.
    MemberValue at(int32_t offset = 0, int32_t index = -1, kest::base::Endianess endianess = BigEndian)
    {
        return MemberValue(&manager, endianess, nullptr, member.get(), {"T", ".v"}, offset, index);
    }
};

// Floating nc-types need a MemFloat because MemScalar does not accept their codes.
kest::nvdefs::Member* rawMember(int32_t ncType)
{
    if (ncType == NcTyped::NC_Float || ncType == NcTyped::NC_DoubleFloat) return kest::testing::floating("v", ncType);
    return kest::testing::scalar("v", ncType);
}

struct Read {
    int32_t ncType;
    const char* raw;
    std::function<int32_t(const MemberValue&, const Buffer&, double&)> read;
    double value;
    int32_t code;
};

// Hides the target type behind one signature, so a single table can mix reads into int8_t, float
// and others. The result is widened to double, which holds the 32-bit integers used here exactly
// and so allows comparison without tolerance.
template <typename T> std::function<int32_t(const MemberValue&, const Buffer&, double&)> as()
{
    return [](const MemberValue& v, const Buffer& b, double& out) {
        T value{};
        const int32_t code = v.read(value, &b);
        out = static_cast<double>(value);
        return code;
    };
}

TEST(MemberValueTest, TypedReadsReportWhatTheConversionLost)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Code 3 marks a clash of signs: a negative raw value read as unsigned, or an unsigned one
    // with its top bit set read as signed. Other changes give 2. Both FF 80 and 00 80 end as -128
    // in an int8_t, yet the first reports 3 because its 16-bit top bit is set, and the second 2
    // because 128 merely does not fit. An integer rounded by a float target is not reported:
    // 16777217 becomes 16777216 with code 0.
    const std::vector<Read> reads = {
        {NcTyped::NC_UnsignedLong, "FF 80", as<int8_t>(), -128, 3},
        {NcTyped::NC_UnsignedLong, "00 80", as<int8_t>(), -128, 2},
        {NcTyped::NC_UnsignedLong, "00 7F", as<int8_t>(), 127, 0},
        {NcTyped::NC_Float, "3F C0 00 00", as<int16_t>(), 1, 2},
        {NcTyped::NC_UnsignedChar, "C8", as<int8_t>(), -56, 3},
        {NcTyped::NC_UnsignedShort, "7F", as<int8_t>(), 127, 0},
        {NcTyped::NC_SignedChar, "FF", as<uint8_t>(), 255, 3},
        {NcTyped::NC_SignedChar, "FF", as<int16_t>(), -1, 0},
        {NcTyped::NC_UnsignedLong, "9C 40", as<int16_t>(), -25536, 3},
        {NcTyped::NC_SignedLong, "FF FF", as<uint16_t>(), 65535, 3},
        {NcTyped::NC_SignedLong, "01 2C", as<uint8_t>(), 44, 2},
        {NcTyped::NC_UnsignedQuad, "80 00 00 00", as<int32_t>(), -2147483648.0, 3},
        {NcTyped::NC_S32, "FF FF FF FF", as<uint32_t>(), 4294967295.0, 3},
        {NcTyped::NC_S32, "00 01 00 00", as<int16_t>(), 0, 2},
        // single floats read as 32-bit integers check less
        {NcTyped::NC_Float, "BF C0 00 00", as<int32_t>(), -1, 0},
        {NcTyped::NC_Float, "BF 80 00 00", as<uint32_t>(), 4294967295.0, 3},
        {NcTyped::NC_Float, "4F 32 D0 5E", as<uint32_t>(), 3000000000.0, 0},
        {NcTyped::NC_DoubleFloat, "3F F8 00 00 00 00 00 00", as<int32_t>(), 1, 2},
        {NcTyped::NC_DoubleFloat, "7E 37 E4 3C 88 00 75 9C", as<float>(), inf, 2},
        {NcTyped::NC_DoubleFloat, "3F E0 00 00 00 00 00 00", as<float>(), 0.5, 0},
        {NcTyped::NC_DoubleFloat, "3F B9 99 99 99 99 99 9A", as<float>(), static_cast<double>(0.1f), 2},
        {NcTyped::NC_DoubleFloat, "3F B9 99 99 99 99 99 9A", as<double>(), 0.1, 0},
        {NcTyped::NC_S32, "01 00 00 01", as<float>(), 16777216, 0},
        {NcTyped::NC_UnsignedChar, "07", as<double>(), 7, 0},
        {NcTyped::NC_Float, "3F C0 00 00", as<double>(), 1.5, 0},
        // the bytes lie outside the buffer
        {NcTyped::NC_UnsignedQuad, "00 00", as<uint32_t>(), 0, 1},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::string(r.raw) + " of nc-type " + std::to_string(r.ncType));
        Handle handle(rawMember(r.ncType));
        double value = -999;
        EXPECT_EQ(r.read(handle.at(), bytesOf(r.raw), value), r.code);
        EXPECT_EQ(value, r.value);
    }
}

TEST(MemberValueTest, TypedWritesCutToTheRawTypeAndSayWhetherTheyDid)
{
    struct Write {
        int32_t ncType;
        std::function<int32_t(const MemberValue&, Buffer&)> write;
        const char* raw;
        int32_t code;
    };
    // The low bytes are kept when a value is too wide: 300 is 0x012C, so one byte stores 2C and
    // the code is 2. A negative number in an unsigned type gives 3, but 65535 in a signed 16-bit
    // type gives 0, since its bits fit unchanged. 1e39 exceeds the range of a single float and is
    // stored as infinity.
    const std::vector<Write> writes = {
        {NcTyped::NC_UnsignedChar, [](const MemberValue& v, Buffer& b) { return v.setInt32(300, &b); }, "2C", 2},
        {NcTyped::NC_UnsignedChar, [](const MemberValue& v, Buffer& b) { return v.setInt8(-1, &b); }, "FF", 3},
        {NcTyped::NC_SignedChar, [](const MemberValue& v, Buffer& b) { return v.setInt8(-1, &b); }, "FF", 0},
        {NcTyped::NC_SignedLong, [](const MemberValue& v, Buffer& b) { return v.setDouble(1.5, &b); }, "00 01", 2},
        {NcTyped::NC_SignedLong, [](const MemberValue& v, Buffer& b) { return v.setUint16(65535, &b); }, "FF FF", 0},
        {NcTyped::NC_UnsignedQuad, [](const MemberValue& v, Buffer& b) { return v.setInt16(-2, &b); }, "FF FF FF FE", 3},
        {NcTyped::NC_Float, [](const MemberValue& v, Buffer& b) { return v.setDouble(1e39, &b); }, "7F 80 00 00", 2},
        {NcTyped::NC_Float, [](const MemberValue& v, Buffer& b) { return v.setInt32(-2, &b); }, "C0 00 00 00", 0},
        {NcTyped::NC_DoubleFloat, [](const MemberValue& v, Buffer& b) { return v.setFloat(1.5f, &b); },
         "3F F8 00 00 00 00 00 00", 0},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.raw);
        Handle handle(rawMember(w.ncType));
        // Starting empty shows that the write itself sizes the buffer to the raw type.
        Buffer buffer;
        EXPECT_EQ(w.write(handle.at(), buffer), w.code);
        EXPECT_EQ(hexOf(buffer), w.raw);
    }
    // the buffer's byte order, and a member further in the buffer
    Handle handle(rawMember(NcTyped::NC_UnsignedLong));
    Buffer buffer = bytesOf("AA");
    // Offset 1 leaves AA alone and appends two bytes, low byte first. Reading the same bytes as
    // big-endian swaps them to 0x3412.
    EXPECT_EQ(handle.at(1, -1, LittleEndian).setUint16(0x1234, &buffer), 0);
    EXPECT_EQ(hexOf(buffer), "AA 34 12");
    EXPECT_EQ(handle.at(1, -1, LittleEndian).getUint16(&buffer), 0x1234);
    EXPECT_EQ(handle.at(1, -1, BigEndian).getUint16(&buffer), 0x3412);
}

TEST(MemberValueTest, WritesBeyondTheLimitsAreWrittenAndReported)
{
    auto* m = kest::testing::scalar("v", NcTyped::NC_UnsignedChar);
    m->_max.set(100);
    // The invalid marker is exempt from the limit check: 255 lies above the maximum of 100 but
    // causes no warning, whereas 150 does.
    m->_invalid.set(255);
    Handle handle(m);
    Buffer buffer;
    std::string text;
    {
        LogCapture log(kest::base::Logger::WARN);
        // Limits do not affect the return code or stop the write; the warning in the log is the
        // sole sign of the excess.
        EXPECT_EQ(handle.at().setInt32(150, &buffer), 0);
        EXPECT_EQ(handle.at().setUint8(255, &buffer), 0);
        text = log.text();
    }
    EXPECT_EQ(hexOf(buffer), "FF");
    EXPECT_EQ(LogCapture::count(text, "[nvdefs] value out of range for T.v: [150.000000][150]"), 1u) << text;
    EXPECT_EQ(LogCapture::count(text, "out of range"), 1u) << text;
    // Turning warnings off silences the message but not the write: 150 still arrives as 96 in hex.
    handle.manager.showWarnings(false);
    {
        LogCapture log(kest::base::Logger::WARN);
        handle.at().setInt32(150, &buffer);
        text = log.text();
    }
    EXPECT_EQ(text.find("out of range"), std::string::npos);
    EXPECT_EQ(hexOf(buffer), "96");
}

TEST(MemberValueTest, BitFields)
{
    Handle handle(kest::testing::bitfield("b", 2, 3));
    Buffer buffer = bytesOf("FF");
    // Offset 2 and width 3 cover the mask 0x38 with a shift of 3, so FF yields 7. Writing 2 clears
    // the mask to C7 and sets 0x10, giving D7; the neighbouring bits survive.
    EXPECT_EQ(handle.at().getBits(&buffer), 7);
    EXPECT_EQ(handle.at().setBits(2, &buffer), 0);
    EXPECT_EQ(hexOf(buffer), "D7");
    // bits beyond the width are dropped, and the caller told so
    EXPECT_EQ(handle.at().setBits(9, &buffer), 2);
    EXPECT_EQ(hexOf(buffer), "CF");
    // the typed reads take the whole byte
    EXPECT_EQ(handle.at().getUint8(&buffer), 0xCF);

    auto* limited = kest::testing::bitfield("s", 0, 4, true);
    limited->_min.set(-2);
    Handle signedField(limited);
    Buffer byte = bytesOf("0F");
    // Unlike the byte-wise writes above, a bit write below the minimum is refused and leaves the
    // byte as it was. -3 is under the limit of -2, so the code is 1.
    EXPECT_EQ(signedField.at().setBits(static_cast<uint8_t>(-3), &byte), 1);
    EXPECT_EQ(hexOf(byte), "0F");
    // -2 is FE as a byte; its low four bits, E, go into the upper half and the lower F stays.
    EXPECT_EQ(signedField.at().setBits(static_cast<uint8_t>(-2), &byte), 0);
    EXPECT_EQ(hexOf(byte), "EF");
    // A signed field of four bits reaches from -8 to 7, so 8 does not fit even though it has just
    // four binary digits.
    EXPECT_EQ(signedField.at().setBits(8, &byte), 2);

    Handle array(kest::testing::asArray(kest::testing::bitfield("a", 0, 1), 4, 4));
    // Bit access works on a single field: an array addressed as a whole reads as 0, although the
    // top bit of CF is set, and refuses writes. A field of width 0 refuses them too.
    EXPECT_EQ(array.at().getBits(&buffer), 0);
    EXPECT_EQ(array.at().setBits(1, &buffer), 5);
    Handle empty(kest::testing::bitfield("w", 0, 0));
    EXPECT_EQ(empty.at().setBits(1, &buffer), 5);
}

TEST(MemberValueTest, WholeArraysAndElements)
{
    Handle handle(kest::testing::scalar("a", NcTyped::NC_UnsignedChar, 8));
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Buffer buffer;
    // The first 8 of the 10 bytes are stored and code 4 reports the rest as dropped. A shorter
    // source is no error: 5 bytes are followed by zeros up to the full length, which also clears
    // what the previous write left there.
    EXPECT_EQ(handle.at().setValue(ten, 10, &buffer), 4);
    EXPECT_EQ(hexOf(buffer), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(handle.at().setValue(ten, 5, &buffer), 0);
    EXPECT_EQ(hexOf(buffer), "01 02 03 04 05 00 00 00");

    uint8_t small[4] = {};
    uint8_t exact[8] = {};
    uint8_t large[10];
    // The filler makes it visible that the tail of a target that is too large gets zeroed instead
    // of left alone.
    std::fill(large, large + 10, 0xEE);
    // a target too small drops bytes, and says so
    EXPECT_EQ(handle.at().getValue(small, 4, &buffer), 4);
    EXPECT_EQ(small[3], 4);
    EXPECT_EQ(handle.at().getValue(exact, 8, &buffer), 0);
    // A target longer than the array also gives 4, so this code means that the lengths differ, not
    // that data was lost.
    EXPECT_EQ(handle.at().getValue(large, 10, &buffer), 4);
    EXPECT_EQ(large[9], 0);
    // one element
    EXPECT_EQ(handle.at(2, 2).getValue(small, 1, &buffer), 0);
    EXPECT_EQ(small[0], 3);
    EXPECT_EQ(handle.at(2, 2).getValue(small, 2, &buffer), 2);
    EXPECT_EQ(handle.at(2, 2).setValue(ten, 2, &buffer), 2);
    EXPECT_EQ(hexOf(buffer), "01 02 01 04 05 00 00 00");
    // Eight bytes from offset 4 would end at 12, beyond the 8 bytes held, hence code 1.
    EXPECT_EQ(handle.at(4).getValue(exact, 8, &buffer), 1);
    // a write grows the buffer
    Buffer grown = bytesOf("AA");
    // The gap between the old end and the offset is filled with zeros.
    EXPECT_EQ(handle.at(2, 0).setUint8(7, &grown), 0);
    EXPECT_EQ(hexOf(grown), "AA 00 07");
}

TEST(MemberValueTest, HexAndTexts)
{
    Handle bytes(kest::testing::scalar("a", NcTyped::NC_UnsignedChar, 4));
    Buffer buffer = bytesOf("00 1F A0");
    EXPECT_EQ(bytes.at().getRawHex(&buffer, 3), "00 1F A0");
    // Without a size the whole array of four is shown, and the byte the buffer lacks appears as
    // 00.
    EXPECT_EQ(bytes.at().getRawHex(&buffer), "00 1F A0 00");
    EXPECT_EQ(bytes.at().getRawHex(&buffer, 2), "00 1F");
    // Surplus bytes are cut off here with code 0, whereas setValue reports 4 for the same case.
    EXPECT_EQ(bytes.at().setRawHex("0102030405", &buffer), 0);
    EXPECT_EQ(hexOf(buffer), "01 02 03 04");
    // A single digit forms no complete byte, so nothing is decoded and the array is filled with
    // zeros.
    EXPECT_EQ(bytes.at().setRawHex("7", &buffer), 0);
    EXPECT_EQ(hexOf(buffer), "00 00 00 00");
    Handle words(kest::testing::scalar("w", NcTyped::NC_UnsignedLong, 2));
    {
        kest::testing::QuietLog quiet;
        // Raw hex is for arrays of one-byte elements; with two-byte elements reading gives an
        // empty text and writing is refused.
        EXPECT_EQ(words.at().getRawHex(&buffer), "");
        EXPECT_EQ(words.at().setRawHex("01", &buffer), 5);
    }

    Handle text(kest::testing::scalar("t", NcTyped::NC_UnsignedChar, 6));
    Buffer raw;
    // The text is given in UTF-8 and converted first: the two bytes C3 A9 become the single byte
    // E9. Zeros fill the remainder, and reading stops at them.
    EXPECT_EQ(text.at().setString("h\xC3\xA9", kest::base::CE_ISO8859_1, &raw), 0);
    EXPECT_EQ(hexOf(raw), "68 E9 00 00 00 00");
    EXPECT_EQ(text.at().getString(&raw, kest::base::CE_ISO8859_1), "h\xC3\xA9");
    // Text that fills the array completely has no terminating zero, so reading must also stop at
    // the array's end.
    EXPECT_EQ(text.at().setString("abcdefgh", kest::base::CE_ISO8859_1, &raw), 4);
    EXPECT_EQ(hexOf(raw), "61 62 63 64 65 66");
    EXPECT_EQ(text.at().getString(&raw, kest::base::CE_ISO8859_1), "abcdef");
    // UTF-16 units are stored low byte first although the handle is big-endian. The zero inside 61
    // 00 must not end the text when it is read back.
    EXPECT_EQ(text.at().setString("a\xC3\xA9", kest::base::CE_UTF16, &raw), 0);
    EXPECT_EQ(hexOf(raw), "61 00 E9 00 00 00");
    EXPECT_EQ(text.at().getString(&raw, kest::base::CE_UTF16), "a\xC3\xA9");
    EXPECT_EQ(text.at().setString("\xE4\xB8\xAD", kest::base::CE_GB18030, &raw), 0);
    EXPECT_EQ(hexOf(raw), "D6 D0 00 00 00 00");
    EXPECT_EQ(text.at().getString(&raw, kest::base::CE_GB18030), "\xE4\xB8\xAD");

    // the other encodings of the table, each both ways
    struct Encoded {
        kest::base::CharEncoding encoding;
        const char* utf8;
        const char* raw;
    };
    // Non-ASCII characters show that the right table is used: the euro sign takes three bytes in
    // UTF-8 but is the single byte A4 in ISO 8859-15.
    for (const Encoded& e : std::vector<Encoded>{
             {kest::base::CE_ASCII, "Az", "41 7A 00 00 00 00"},
             {kest::base::CE_UTF8, "\xC3\xA9", "C3 A9 00 00 00 00"},
             {kest::base::CE_ISO8859_5, "\xD0\x96", "B6 00 00 00 00 00"},
             {kest::base::CE_ISO8859_7, "\xCE\xA9", "D9 00 00 00 00 00"},
             {kest::base::CE_ISO8859_15, "\xE2\x82\xAC", "A4 00 00 00 00 00"},
         }) {
        SCOPED_TRACE(e.encoding);
        Buffer encoded;
        EXPECT_EQ(text.at().setString(e.utf8, e.encoding, &encoded), 0);
        EXPECT_EQ(hexOf(encoded), e.raw);
        EXPECT_EQ(text.at().getString(&encoded, e.encoding), e.utf8);
    }
    // an encoding the conversion does not know writes nothing
    Buffer untouched = bytesOf("01");
    // The refusal comes before the buffer is resized or padded, so it keeps its one byte.
    EXPECT_EQ(text.at().setString("a", kest::base::CE_ISO8859_12, &untouched), 5);
    EXPECT_EQ(hexOf(untouched), "01");
}

TEST(MemberValueTest, HandlesWithoutBufferMemberOrOffset)
{
    Handle handle(rawMember(NcTyped::NC_UnsignedChar));
    uint8_t byte = 0;
    std::string text;
    {
        LogCapture log(kest::base::Logger::WARN);
        // With neither a buffer argument nor a top value to fall back on, reads and writes give 5
        // and log different messages.
        EXPECT_EQ(handle.at().getValue(&byte, 1), 5);
        EXPECT_EQ(handle.at().setUint8(1), 5);
        text = log.text();
    }
    EXPECT_NE(text.find("[MemberValue::getValue] no top value object"), std::string::npos) << text;
    EXPECT_NE(text.find("[MemberValue::setValue] no buffer"), std::string::npos) << text;

    Buffer buffer;
    // A negative offset makes the handle invalid, and the write is refused without growing the
    // buffer.
    EXPECT_EQ(handle.at(-4).setUint8(1, &buffer), 5);
    EXPECT_FALSE(handle.at(-4).isValid());
    TypeManager manager("LON");
    // a handle without a member refuses the write instead of throwing
    const MemberValue none(&manager, BigEndian, nullptr, nullptr, {}, 0, -1);
    {
        LogCapture log(kest::base::Logger::ERROR);
        EXPECT_EQ(none.setInt16(1, &buffer), 5);
        text = log.text();
    }
    EXPECT_NE(text.find("no member def"), std::string::npos) << text;
    // The typed getters return just the value, so a failed read looks like 0; a caller who must
    // tell the two apart needs read() and its code.
    EXPECT_EQ(none.getInt16(&buffer), 0);
    // Still empty after the refused writes above, which shows that none of them touched the
    // buffer.
    EXPECT_EQ(buffer.getSize(), 0u);
    // An aggregate has no raw type of its own, so it can be neither read nor written as one value,
    // even with a single member of one byte.
    Handle aggregate(kest::testing::aggregate("s", {kest::testing::scalar("x")}));
    EXPECT_EQ(aggregate.at().setUint8(1, &buffer), 5);
    EXPECT_EQ(aggregate.at().getValue(&byte, 1, &buffer), 5);
}

TEST(MemberValueTest, ReferencesStandForTheirTypesRoot)
{
    auto manager = kest::testing::converterFor(kest::testing::Settings::Defaults);
    std::unique_ptr<kest::nvdefs::MemRef> ref(
        kest::testing::reference("r", kest::nvdefs::RT_NvType, kest::nvdefs::TypeId::StdPrefix, "_temp_p"));
    const Buffer buffer = bytesOf("08 66");
    const MemberValue value(manager.get(), BigEndian, nullptr, ref.get(), {}, 0, -1);
    ASSERT_TRUE(value.isValid());
    // The handle replaces the reference with the root member of the type it names, so later reads
    // use that scalar's raw type: 08 66 is 0x0866, or 2150.
    EXPECT_EQ(value.getMember()->getKind(), kest::nvdefs::Member::Scalar);
    EXPECT_EQ(value.getInt16(&buffer), 2150);
    std::unique_ptr<kest::nvdefs::MemRef> missing(
        kest::testing::reference("m", kest::nvdefs::RT_NvType, kest::nvdefs::TypeId::StdPrefix, "_none"));
    kest::testing::QuietLog quiet;
    // A type id that the manager cannot resolve leaves no member to stand for, which makes the
    // handle invalid instead of throwing.
    EXPECT_FALSE(MemberValue(manager.get(), BigEndian, nullptr, missing.get(), {}, 0, -1).isValid());
}

TEST(MemberValueTest, ValuesOfAWholeType)
{
    auto manager = kest::testing::converterFor(kest::testing::Settings::Defaults);
    Buffer buffer = bytesOf("08 66");
    kest::nvdefs::Value value = manager->accessValue(BigEndian, kest::testing::stdType("SNVT_temp_p"), buffer);
    ASSERT_TRUE(value.isValid());
    EXPECT_EQ(value.getInt16(), 2150);
    // The value works on the caller's buffer, not on a private copy, so the new bytes show up
    // there. This is also why accesses need no buffer argument, and why the buffer must outlive
    // the value.
    EXPECT_EQ(value.setInt16(-1), 0);
    EXPECT_EQ(hexOf(buffer), "FF FF");
    // a copy reads the same buffer through itself, not through the original
    std::unique_ptr<kest::nvdefs::Value> original(new kest::nvdefs::Value(value));
    const kest::nvdefs::Value copy(*original);
    // Destroying the original before the copy is used catches a copy whose top value still points
    // at the object it came from.
    original.reset();
    EXPECT_EQ(copy.getInt16(), -1);
    EXPECT_EQ(copy.getPathText(), "_temp_p");
    kest::nvdefs::Value assigned = manager->accessValue(LittleEndian, kest::testing::stdType("SNVT_tenths"), buffer);
    // Assignment has to replace the type and member of the target as well, since it was set up for
    // another type and byte order.
    assigned = copy;
    EXPECT_EQ(assigned.getVarType(), copy.getVarType());
    EXPECT_EQ(assigned.getUint16(), 65535);

    kest::testing::QuietLog quiet;
    // An unknown type yields an invalid value object, not an exception; writing through it gives 5
    // and leaves the bytes unchanged.
    const kest::nvdefs::Value unknown = manager->accessValue(BigEndian, kest::testing::stdType("SNVT_none"), buffer);
    EXPECT_FALSE(unknown.isValid());
    EXPECT_EQ(unknown.setInt16(1), 5);
    EXPECT_EQ(hexOf(buffer), "FF FF");
}

} // namespace
