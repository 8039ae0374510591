/*
 * Turns numbers, texts and times into little-endian bytes in a CFile and back. The operators all
 * end in Read or Write, and signed numbers, times and text lengths share the 32-bit unsigned form.
 * A short read sets the broken flag and does not throw, so a caller can chain several reads and
 * ask IsBroken afterwards.
 */
#include "OXA_driver/lon_ltip_config_server/CArchive.h"

#include <string>

CArchive::CArchive(CFile& file, bool storing) : m_bStoring(storing), m_file(file)
{
    // Storing starts from an empty file, so no older bytes can remain behind the new ones.
    if (storing)
        m_file.SetLength0();
    else
        m_file.SeekToBegin();
}

uint32_t CArchive::Read(void* bytes, uint32_t n)
{
    if (n == 0) return 0;
    const uint32_t got = m_file.Read(bytes, n);
    if (got != n) m_bBroken = true;
    return got;
}

void CArchive::Write(const void* bytes, uint32_t n)
{
    m_file.Write(bytes, n);
}

CArchive& CArchive::operator<<(uint16_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Write(bytes, 2);
    return *this;
}

CArchive& CArchive::operator<<(uint32_t value)
{
    // Shifting makes the byte order independent of the machine: 0x12345678 goes out as 78 56 34
    // 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Write(bytes, 4);
    return *this;
}

CArchive& CArchive::operator<<(int32_t value)
{
    return *this << static_cast<uint32_t>(value);
}

CArchive& CArchive::operator<<(const CString& text)
{
    *this << static_cast<uint32_t>(text.GetLength());
    // The extra byte is the terminating NUL, which the length before it does not count.
    Write(text.c_str(), static_cast<uint32_t>(text.GetLength() + 1));
    return *this;
}

CArchive& CArchive::operator<<(const CTime& time)
{
    // A time before 1970 survives the trip: -1 is stored as 0xFFFFFFFF and comes back through
    // int32_t as -1.
    return *this << static_cast<uint32_t>(static_cast<uint64_t>(time.GetTime()) & 0xFFFFFFFFu);
}

bool CArchive::ReadU32(uint32_t& value)
{
    uint8_t bytes[4];
    if (Read(bytes, 4) != 4) return false;
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

CArchive& CArchive::operator>>(uint16_t& value)
{
    uint8_t bytes[2];
    if (Read(bytes, 2) == 2) value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return *this;
}

CArchive& CArchive::operator>>(uint32_t& value)
{
    ReadU32(value);
    return *this;
}

CArchive& CArchive::operator>>(int32_t& value)
{
    uint32_t raw = 0;
    if (ReadU32(raw)) value = static_cast<int32_t>(raw);
    return *this;
}

CArchive& CArchive::operator>>(CString& text)
{
    uint32_t length = 0;
    if (!ReadU32(length)) return *this;
    // The length comes from outside: nothing is allocated for more than is there.
    if (length >= Remaining()) {
        // Equality is refused too, because the NUL needs a byte of its own: a text of length 5
        // takes 6 bytes. It also means that length + 1 below cannot wrap to 0.
        m_bBroken = true;
        return *this;
    }
    std::string bytes(static_cast<size_t>(length) + 1, '\0');
    Read(&bytes[0], length + 1);
    // The NUL has been read to move past it, but stays out of the text.
    text = CString(bytes.data(), length);
    return *this;
}

CArchive& CArchive::operator>>(CTime& time)
{
    uint32_t raw = 0;
    if (ReadU32(raw)) time = CTime(static_cast<int32_t>(raw));
    return *this;
}
