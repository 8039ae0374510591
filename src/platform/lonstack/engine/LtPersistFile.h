#pragma once

#include "platform/lonstack/values/LtTypes.h"

#include <cstddef>
#include <vector>

namespace lonstack {

// The container of the stack's own files [D]: magic "LTST", u16 version 1,
// then records {u16 tag, u32 length, bytes}, then a CRC-32 of everything
// before it. They never meet another stack.
class LtPersistFile {
public:
    static constexpr int VERSION = 1;
    static constexpr int HEADER_SIZE = 6;
    static constexpr int CRC_SIZE = 4;

    struct Record {
        int tag;
        std::vector<byte> bytes;
    };

    void add(int tag, const std::vector<byte>& bytes) { _records.push_back({tag, bytes}); }
    std::vector<byte> build() const;

    // False for a short file, a wrong magic, another version, a record that
    // runs past the end or a bad CRC; out is then left empty.
    static bool parse(const byte* data, int length, std::vector<Record>& out);
    static uint32_t crc32(const byte* data, size_t length);

private:
    std::vector<Record> _records;
};

} // namespace lonstack
