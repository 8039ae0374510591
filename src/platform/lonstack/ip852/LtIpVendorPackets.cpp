/*
 * Reads, writes and dumps the fields that vendor packets 243 to 251 carry after their date time.
 * The parsers read into locals, test the reader once after the last read and only then store, so a
 * packet that fails leaves the object as it was. The builders write the same fields in the same
 * order and widths, and the byte count must equal what fieldsSize() in the header returns.
 * Reserved bytes are read and dropped, written as zero and left out of the dumps. Two helpers
 * convert between strings and fixed-size text fields.
 */
#include "platform/lonstack/ip852/LtIpVendorPackets.h"

#include <cstring>

namespace lonstack {

namespace {

// A fixed text field: the text up to its first NUL.
std::string readText(ByteReader& in, int size)
{
    // A null view gives an empty text here; the callers test ok() before they keep it.
    const byte* field = in.view(size);
    if (field == nullptr) return std::string();
    // The search is bounded by size because a text that fills its field has no NUL.
    const void* end = std::memchr(field, 0, static_cast<size_t>(size));
    // "UTC" followed by NULs gives length 3; a 16-byte field without a NUL gives 16.
    const size_t length = end == nullptr ? static_cast<size_t>(size) : static_cast<size_t>(static_cast<const byte*>(end) - field);
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Writes exactly size bytes whatever the text length, so the fields after it keep their offsets.
// "ABC" in a field of 16 becomes 3 bytes and 13 zeros; a text of 16 or more fills the field and
// gets no NUL.
void writeText(ByteWriter& w, const std::string& text, int size)
{
    const int length = static_cast<int>(text.size()) < size ? static_cast<int>(text.size()) : size;
    w.bytes(reinterpret_cast<const byte*>(text.data()), length);
    w.zeros(size - length);
}

} // namespace

// ---- 243 --------------------------------------------------------------------

LtIpVndConfig::LtIpVndConfig()
    : LtIpVndPkt(LT_IP_VND_CONFIG), _flags{}, _aggregation(0), _bandwidth(0), _escrow(0), _tos(0), _flag7(0), _mode(0)
{
}

// One byte less than the field, so writeText adds at least one NUL after the text.
void LtIpVndConfig::setTimeZone(const std::string& text) { _timeZone = text.substr(0, TIME_ZONE_SIZE - 1); }

// Consumes 152 bytes: 4 flags, 16 for the four 32-bit values, 128 of text and 4 at the end. The
// order of the reads is the wire layout.
bool LtIpVndConfig::parseFields(ByteReader& in)
{
    int flags[FLAG_COUNT];
    for (int& flag : flags) flag = in.u8();       // [D] 4 flags: value 1, 3, 5, authentication
    const uint32_t aggregation = in.u32();        // [D] 8 aggregation time
    const uint32_t bandwidth = in.u32();          // [D] 12 bandwidth
    const uint32_t escrow = in.u32();             // [D] 16 escrow time
    const uint32_t tos = in.u32();                // [D] 20 TOS bits
    std::string timeZone = readText(in, TIME_ZONE_SIZE); // [D] 24 time-zone text
    const int flag7 = in.u8();                    // [D] 152 value 7
    const int mode = in.u8();                     // [D] 153 mode
    // Any value is accepted here, but the two bytes must be read so that ok() covers the whole
    // layout.
    in.u16();                                     // [D] 154 0
    if (!in.ok()) return false;
    // The local array has the same type and count as _flags, so the sizes match.
    std::memcpy(_flags, flags, sizeof(_flags));
    _aggregation = aggregation;
    _bandwidth = bandwidth;
    _escrow = escrow;
    _tos = tos;
    // A received field without a NUL reads as 128 characters; cutting it to 127 keeps the same
    // limit as setTimeZone.
    _timeZone = timeZone.substr(0, TIME_ZONE_SIZE - 1);
    _flag7 = flag7;
    _mode = mode;
    return true;
}

// A change to the order or a width here must also be made in parseFields and fieldsSize().
void LtIpVndConfig::buildFields(ByteWriter& w) const
{
    // The values lie in 0 to 255, kept so by setFlag and the one-byte reads, so the cast loses
    // nothing.
    for (int flag : _flags) w.u8(static_cast<unsigned>(flag));
    w.u32(_aggregation);
    w.u32(_bandwidth);
    w.u32(_escrow);
    w.u32(_tos);
    writeText(w, _timeZone, TIME_ZONE_SIZE);
    w.u8(static_cast<unsigned>(_flag7));
    w.u8(static_cast<unsigned>(_mode));
    w.u16(0);
}

void LtIpVndConfig::dumpFields(std::string& out) const
{
    // The four flags share one label and are told apart by their order.
    for (int flag : _flags) dumpLine(out, "Flag", static_cast<unsigned long>(flag));
    dumpLine(out, "Aggregation Time", _aggregation);
    dumpLine(out, "Band width (kBit)", _bandwidth);
    dumpLine(out, "Escrow timer", _escrow);
    dumpLine(out, "TOS bits", _tos);
    dumpTextLine(out, "Time zone", _timeZone);
    dumpLine(out, "Flag 7", static_cast<unsigned long>(_flag7));
    dumpLine(out, "Mode", static_cast<unsigned long>(_mode));
}

// ---- 244 / 245 / 247 / 249 --------------------------------------------------

bool LtIpVndRequest::parseFields(ByteReader& in)
{
    // Types 247 and 249 end after the date time, so nothing is read and the parse succeeds.
    if (!hasValue()) return true;
    const int value = in.u8(); // [D] 4 value or code
    in.skip(3);                // [D] 5-7 0
    if (!in.ok()) return false;
    _value = value;
    return true;
}

void LtIpVndRequest::buildFields(ByteWriter& w) const
{
    // Must agree with fieldsSize(), which is 0 for the types without a value.
    if (!hasValue()) return;
    w.u8(static_cast<unsigned>(_value));
    // Pads the single value byte to the 4 bytes that fieldsSize() announces.
    w.zeros(3);
}

void LtIpVndRequest::dumpFields(std::string& out) const
{
    if (hasValue()) dumpLine(out, "Value", static_cast<unsigned long>(_value));
}

// ---- 246 --------------------------------------------------------------------

void LtIpVndVersion::setProduct(const std::string& product) { _product = product.substr(0, PRODUCT_SIZE); }

// Reads 24 bytes: 16 of product name, then four 16-bit numbers.
bool LtIpVndVersion::parseFields(ByteReader& in)
{
    // All 16 characters may be used, so unlike the time zone this text is not cut further.
    std::string product = readText(in, PRODUCT_SIZE); // [D] 4 product name
    const int major = in.u16();                        // [D] 20 major
    const int minor = in.u16();                        // [D] 22 minor
    const int build = in.u16();                        // [D] 24 build
    const int supported = in.u16();                    // [D] 26 version supported
    if (!in.ok()) return false;
    _product = product;
    _major = major;
    _minor = minor;
    _build = build;
    _supported = supported;
    return true;
}

void LtIpVndVersion::buildFields(ByteWriter& w) const
{
    // Shorter names are padded with NULs, which readText strips again on the other side.
    writeText(w, _product, PRODUCT_SIZE);
    w.u16(static_cast<unsigned>(_major));
    w.u16(static_cast<unsigned>(_minor));
    w.u16(static_cast<unsigned>(_build));
    w.u16(static_cast<unsigned>(_supported));
}

void LtIpVndVersion::dumpFields(std::string& out) const
{
    dumpTextLine(out, "Product name", _product);
    dumpLine(out, "Major version", static_cast<unsigned long>(_major));
    dumpLine(out, "Minor version", static_cast<unsigned long>(_minor));
    dumpLine(out, "Build number", static_cast<unsigned long>(_build));
    dumpLine(out, "Version supported", static_cast<unsigned long>(_supported));
}

// ---- 248 --------------------------------------------------------------------

bool LtIpVndMode::parseFields(ByteReader& in)
{
    const int mode = in.u8();             // [D] 4 mode
    const int extended = in.u8();         // [D] 5 extended flag
    // Fills the gap between the two single bytes and the NAT address, which starts at offset 8.
    in.u16();                             // [D] 6 0
    const uint32_t natAddress = in.u32(); // [D] 8 NAT address
    if (!in.ok()) return false;
    _mode = mode;
    _extended = extended;
    _natAddress = natAddress;
    return true;
}

// One byte, one byte, two zero bytes and a 32-bit address make the 8 bytes of fieldsSize().
void LtIpVndMode::buildFields(ByteWriter& w) const
{
    w.u8(static_cast<unsigned>(_mode));
    w.u8(static_cast<unsigned>(_extended));
    w.u16(0);
    w.u32(_natAddress);
}

void LtIpVndMode::dumpFields(std::string& out) const
{
    dumpLine(out, "Mode", static_cast<unsigned long>(_mode));
    dumpLine(out, "Extended", static_cast<unsigned long>(_extended));
    dumpAddressLine(out, "NAT address", _natAddress);
}

// ---- 250 / 251 --------------------------------------------------------------

bool LtIpVndDeviceId::parseFields(ByteReader& in)
{
    // The device's own address comes before the NAT address; both are 32 bits wide, so swapping
    // them would go unnoticed by the size check.
    const uint32_t address = in.u32();    // [D] 4 address
    const uint32_t natAddress = in.u32(); // [D] 8 NAT address
    const int port = in.u16();            // [D] 12 port
    in.u16();                             // [D] 14 0
    if (!in.ok()) return false;
    _address = address;
    _natAddress = natAddress;
    _port = port;
    return true;
}

void LtIpVndDeviceId::buildFields(ByteWriter& w) const
{
    w.u32(_address);
    w.u32(_natAddress);
    w.u16(static_cast<unsigned>(_port));
    // Rounds the 2-byte port up to 4, for 12 bytes in all.
    w.u16(0);
}

void LtIpVndDeviceId::dumpFields(std::string& out) const
{
    dumpAddressLine(out, "IP address", _address);
    dumpAddressLine(out, "NAT address", _natAddress);
    dumpLine(out, "IP port", static_cast<unsigned long>(_port));
}

// The request holds the port alone; the addresses appear in the answer, type 250.
bool LtIpReqVndDeviceId::parseFields(ByteReader& in)
{
    const int port = in.u16(); // [D] 4 port
    in.u16();                  // [D] 6 0
    if (!in.ok()) return false;
    _port = port;
    return true;
}

void LtIpReqVndDeviceId::buildFields(ByteWriter& w) const
{
    w.u16(static_cast<unsigned>(_port));
    // Brings the fields to the 4 bytes that fieldsSize() returns.
    w.u16(0);
}

void LtIpReqVndDeviceId::dumpFields(std::string& out) const { dumpLine(out, "IP port", static_cast<unsigned long>(_port)); }

} // namespace lonstack
