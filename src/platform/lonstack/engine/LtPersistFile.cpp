/*
 * Writes and reads a checksummed file of tagged records. build lays out header, records and CRC in
 * one buffer; parse checks the CRC first and only then trusts the magic, version and record
 * lengths.
 */
#include "platform/lonstack/engine/LtPersistFile.h"

#include "platform/lonstack/values/ByteCodec.h"

namespace lonstack {

namespace {

constexpr byte kMagic[4] = {'L', 'T', 'S', 'T'};

} // namespace

uint32_t LtPersistFile::crc32(const byte* data, size_t length)
{
    // The common reflected CRC-32 (polynomial 0xEDB88320).
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<byte> LtPersistFile::build() const
{
    size_t size = HEADER_SIZE + CRC_SIZE;
    // Six bytes are the tag and the length. One record of 3 bytes makes a file of 6 + 4 + 6 + 3 =
    // 19 bytes.
    for (const Record& r : _records) size += 6 + r.bytes.size();
    std::vector<byte> out(size);
    ByteWriter w(out.data(), static_cast<int>(out.size()));
    w.bytes(kMagic, 4);
    w.u16(VERSION);
    for (const Record& r : _records) {
        w.u16(static_cast<unsigned>(r.tag));
        w.u32(static_cast<uint32_t>(r.bytes.size()));
        w.bytes(r.bytes.data(), static_cast<int>(r.bytes.size()));
    }
    w.u32(crc32(out.data(), out.size() - CRC_SIZE));
    return out;
}

bool LtPersistFile::parse(const byte* data, int length, std::vector<Record>& out)
{
    out.clear();
    if (data == nullptr || length < HEADER_SIZE + CRC_SIZE) return false;
    ByteReader crcIn(data + length - CRC_SIZE, CRC_SIZE);
    if (crcIn.u32() != crc32(data, static_cast<size_t>(length - CRC_SIZE))) return false;
    ByteReader in(data, length - CRC_SIZE);
    byte magic[4];
    in.bytes(magic, 4);
    if (!in.ok() || magic[0] != kMagic[0] || magic[1] != kMagic[1] || magic[2] != kMagic[2] || magic[3] != kMagic[3])
        return false;
    if (in.u16() != VERSION) return false;
    // Collected apart from out, so a bad record late in the file leaves out empty.
    std::vector<Record> records;
    while (in.remaining() > 0) {
        const int tag = in.u16();
        const uint32_t size = in.u32();
        // Compared unsigned, before the cast to int below, so a huge length fails here instead of
        // turning negative.
        if (!in.ok() || size > static_cast<uint32_t>(in.remaining())) return false;
        const byte* body = in.view(static_cast<int>(size));
        records.push_back({tag, std::vector<byte>(body, body + size)});
    }
    out.swap(records);
    return true;
}

} // namespace lonstack
