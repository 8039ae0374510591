// The archive's encodings, and what a loading archive does with lengths that claim more
// bytes than there are.

#include "OXA_driver/lon_ltip_config_server/CArchive.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using lonstack_test::hex;
using lonstack_test::toHex;

// Runs one write through a storing archive on an empty file and gives the result as upper-case hex
// with spaces, the form in which the expected bytes are written.
std::string stored(const std::function<void(CArchive&)>& write)
{
    CFile file;
    CArchive ar(file, true);
    write(ar);
    return toHex(file.GetData());
}

// There is no rewind after the write: the tests count on a loading archive to begin at the first
// byte wherever the file's position stands.
CFile fileOf(const std::string& bytes)
{
    CFile file;
    const std::vector<uint8_t> data = hex(bytes);
    file.Write(data.data(), static_cast<uint32_t>(data.size()));
    return file;
}

TEST(CArchive, StoresLittleEndian)
{
    struct Case {
        std::function<void(CArchive&)> write;
        const char* bytes;
    };
    // A text is a 4-byte length, its characters and a NUL that the length does not count:
    // "Orphans" is 7, seven letters and 00, so an empty text still takes five bytes. A time keeps
    // its low 32 bits, so 0x100000001 is stored as 1.
    const Case cases[] = {
        {[](CArchive& ar) { ar << static_cast<uint16_t>(0x1234); }, "34 12"},
        {[](CArchive& ar) { ar << static_cast<uint32_t>(0x01020304); }, "04 03 02 01"},
        {[](CArchive& ar) { ar << static_cast<int32_t>(-2); }, "FE FF FF FF"},
        {[](CArchive& ar) { ar << CString(""); }, "00 00 00 00 00"},
        {[](CArchive& ar) { ar << CString("Orphans"); }, "07 00 00 00 4F 72 70 68 61 6E 73 00"},
        {[](CArchive& ar) { ar << CTime(0x100000001LL); }, "01 00 00 00"},
        {[](CArchive& ar) { ar << CTime(-1); }, "FF FF FF FF"},
        {[](CArchive& ar) {
             const uint8_t raw[] = {9, 8, 7};
             ar.Write(raw, 3);
         },
         "09 08 07"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, stored(c.write));
}

TEST(CArchive, TimesReadBackAsSigned32Bits)
{
    struct Case {
        const char* bytes;
        int64_t seconds;
    };
    for (const Case& c : {Case{"01 00 00 00", 1}, Case{"00 00 00 80", -2147483648LL}, Case{"FF FF FF 7F", 2147483647},
                          Case{"FF FF FF FF", -1}}) {
        CFile file = fileOf(c.bytes);
        CArchive ar(file, false);
        // 99 is none of the expected values, so a read that leaves the time untouched fails.
        CTime t(99);
        ar >> t;
        EXPECT_EQ(c.seconds, t.GetTime()) << c.bytes;
        EXPECT_FALSE(ar.IsBroken());
    }
}

TEST(CArchive, ReadsWhatItStored)
{
    CFile file;
    {
        CArchive out(file, true);
        out << static_cast<uint16_t>(65535) << static_cast<uint32_t>(4000000000u) << CString("R1") << CString("");
    }
    CArchive in(file, false);
    uint16_t a = 0;
    uint32_t b = 0;
    // Both texts start non-empty, so reading the stored empty text has to clear "y".
    CString c("x"), d("y");
    in >> a >> b >> c >> d;
    EXPECT_EQ(65535, a);
    EXPECT_EQ(4000000000u, b);
    EXPECT_STREQ("R1", c);
    EXPECT_STREQ("", d);
    EXPECT_FALSE(in.IsBroken());
    EXPECT_EQ(0u, in.Remaining());
    // The stored values take 2 + 4 + 7 + 5 = 18 bytes and all are used up; a further read must
    // leave its target alone and mark the archive broken.
    uint32_t past = 5;
    in >> past;
    EXPECT_EQ(5u, past);
    EXPECT_TRUE(in.IsBroken());
}

TEST(CArchive, AStoringArchiveStartsEmptyAndALoadingOneAtTheStart)
{
    CFile file = fileOf("01 02 03 04");
    uint8_t skip[2];
    file.Read(skip, 2);
    {
        CArchive in(file, false);
        uint32_t v = 0;
        in >> v;
        EXPECT_EQ(0x04030201u, v);
    }
    // Opening for storing throws away the four bytes that the loading archive has just read.
    CArchive out(file, true);
    EXPECT_EQ(0u, file.GetLength());
}

TEST(CArchive, LengthsBeyondTheBytesLeftBreakTheArchiveAndChangeNothing)
{
    struct Case {
        const char* bytes;
        const char* why;
    };
    // The first case has the five characters it claims but not the sixth byte for the NUL. FF FF
    // FF FF plus one for the NUL wraps to 0 in 32 bits, so a sum of that width would pass a length
    // check.
    for (const Case& c : {Case{"05 00 00 00 41 42 43 44 45", "no terminator"},
                          Case{"FF FF FF FF 41", "a length near 4 GiB"}, Case{"01 00 00", "a cut length"},
                          Case{"", "nothing"}}) {
        CFile file = fileOf(c.bytes);
        CArchive ar(file, false);
        CString text("kept");
        ar >> text;
        EXPECT_STREQ("kept", text) << c.why;
        EXPECT_TRUE(ar.IsBroken()) << c.why;
    }
    // A text stops at a NUL inside it, and the terminator is not looked at.
    CFile file = fileOf("03 00 00 00 41 00 42 7A");
    // Length 3 covers 41 00 42, and 7A stands in the terminator's place, so the bytes are just
    // enough.
    CArchive ar(file, false);
    CString text;
    ar >> text;
    EXPECT_STREQ("A", text);
    EXPECT_FALSE(ar.IsBroken());
}

TEST(CArchive, SchemaNumberIsTheModelsToSet)
{
    CFile file;
    CArchive ar(file, true);
    EXPECT_EQ(0u, ar.GetObjectSchema());
    ar.SetObjectSchema(26);
    EXPECT_EQ(26u, ar.GetObjectSchema());
    EXPECT_TRUE(ar.IsStoring());
    EXPECT_FALSE(ar.IsLoading());
}

} // namespace
