/*
 * Writes the input to a temporary file, reads it through ApbFile and compares each step with a
 * second, independent parse of the same bytes. A file is a 12-byte header followed by records,
 * each with five leading bytes (address high, address low, data length, flags and one byte that is
 * not compared) and then its data. apbFileFault walks the input into a list of expected records
 * first, then holds the reader, the build search and close against it. An empty result means that
 * everything agreed.
 */
#pragma once

// What must hold for any application image file: the header, the records and the
// system-image-build search read exactly what an in-memory reading of the same bytes finds,
// never past the file's end, and give only the codes of the download's table. The seeded
// fuzz test and the libFuzzer entry check the same. Needs the LON driver's code.

#include "OXA_driver/ApbFile.h"
#include "fuzz/FuzzSeeds.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kest {
namespace fuzz {

// Ten zero bytes, the model and 0x13 make up the 12-byte header, and the records follow with
// nothing between them.
inline std::string apbSeed(const std::vector<std::string>& records, char model = 36)
{
    std::string bytes(10, '\0');
    bytes += model;
    bytes += '\x13';
    for (const std::string& r : records) bytes += r;
    return bytes;
}

inline const FuzzInputs& apbFileInputs()
{
    // Lengths are given explicitly because the bytes contain zeros, which would end a plain
    // literal early. The seeds include a record that claims 255 data bytes but has one, a file
    // shorter than the header, and an empty 0x20 record ahead of one that matches.
    static const FuzzInputs inputs{
        {apbSeed({}), apbSeed({std::string("\x40\x00\x04\x00\x00\x01\x02\x03\x04", 9)}),
         apbSeed({std::string("\x00\x00\x05\x20\x00\x02\x24\x13\x01\x02", 10),
                  std::string("\x00\x10\x02\x40\x00\xAA\xBB", 7)},
                 '\xFF'),
         apbSeed({std::string("\x00\x01\x03\x02\x00\x40\x21\x03", 8), std::string("\x00\x00\x00\x01\x00", 5)}),
         apbSeed({std::string("\x40\x00\xFF\x00\x00\x01", 6)}), std::string("\x00\x01\x02", 3),
         apbSeed({std::string("\x00\x00\x00\x20\x00", 5), std::string("\x00\x00\x01\x20\x00\x02", 6)}, '\xFF')},
        {std::string("\x20\x00", 2), std::string("\x02", 1), std::string("\xFF", 1), std::string("\x40", 1),
         std::string("\x80", 1), std::string("\x00\x00\x00\x00\x00", 5), std::string(12, '\0')},
        std::string("\x00\x01\x02\x03\x04\x05\x20\x40\x80\xC0\xFF", 11)};
    return inputs;
}

inline std::string apbFileFault(std::string_view input)
{
    // The process id keeps fuzzers running side by side from overwriting each other's file. Within
    // one process the same file is truncated and reused for each input.
    static const std::string path = "/tmp/kest_apb_fuzz_" + std::to_string(::getpid()) + ".apb";
    {
        // The inner block closes the stream, so the bytes are flushed before ApbFile opens the
        // path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    const size_t size = input.size();
    // Plain char may be signed. Without the cast a length byte of 0xFF would become a huge size_t
    // instead of 255.
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(input[at]); };
    lon_driver::ApbFile file;
    if (file.open(path) != 0) return "the file did not open";
    if (file.getSize() != static_cast<int32_t>(size)) return "size " + std::to_string(file.getSize());
    const int32_t header = file.readHeader();
    if (header != (size < 12 ? 5 : 0)) return "header code " + std::to_string(header);
    if (header == 0 && std::memcmp(file.getHeader(), input.data(), 12) != 0) return "header bytes differ";

    // The records as the bytes hold them.
    struct Expected {
        uint16_t address;
        uint8_t flags;
        std::string data;
    };
    std::vector<Expected> expected;
    int32_t endCode = size < 12 ? 5 : 0;
    for (size_t at = 12; size >= 12 && at < size;) {
        if (size - at < 5) {
            endCode = 5;
            break;
        }
        const size_t n = byte(at + 2);
        // The check above guarantees five bytes, so this subtraction cannot wrap. With 18 bytes in
        // the file and a record at 12, one data byte is left; a stated length of 255 then gives
        // code 5.
        if (size - at - 5 < n) {
            endCode = 5;
            break;
        }
        expected.push_back({static_cast<uint16_t>((byte(at) << 8) | byte(at + 1)), byte(at + 3),
                            std::string(input.substr(at + 5, n))});
        at += 5 + n;
    }
    lon_driver::ApbFile::Record record;
    bool more = false;
    int32_t code = file.firstRecord(record, more);
    size_t read = 0;
    while (code == 0 && more) {
        // Checked before indexing, so a reader that returns too many records is reported instead
        // of reading past the vector.
        if (read >= expected.size()) return "a record past the last one";
        const Expected& e = expected[read];
        if (record.address != e.address || record.flags != e.flags || record.length != e.data.size() ||
            std::string(record.data.begin(), record.data.end()) != e.data)
            return "record " + std::to_string(read) + " differs";
        ++read;
        code = file.nextRecord(record, more);
    }
    if (code != endCode) return "end code " + std::to_string(code) + ", not " + std::to_string(endCode);
    if (code == 0 && read != expected.size()) return "records missed";

    uint8_t build[lon_driver::ApbFile::sysImageBuildSize];
    // The loop above has left the file at its end or at a cut record, so the search has to go back
    // to the first record by itself.
    const int32_t found = file.findSysImageBuild(build);
    const Expected* wanted = nullptr;
    // The first match wins, and a 0x20 record without data is passed over. Complete records ahead
    // of a cut one still count.
    for (const Expected& e : expected)
        if (e.flags == 0x20 && !e.data.empty() && e.data[0] == 2) {
            wanted = &e;
            break;
        }
    if (found != (wanted ? 0 : 18)) return "system image build code " + std::to_string(found);
    if (wanted) {
        // Data shorter than the build size is filled up with zeros and longer data is cut, so a
        // record holding just 02 must give 02 followed by zeros.
        std::string bytes(lon_driver::ApbFile::sysImageBuildSize, '\0');
        bytes.replace(0, std::min(wanted->data.size(), bytes.size()), wanted->data.substr(0, bytes.size()));
        if (std::memcmp(build, bytes.data(), bytes.size()) != 0) return "system image build bytes differ";
    }
    // The records can be read again after the search.
    code = file.firstRecord(record, more);
    if (code == 0 && more != !expected.empty()) return "the first record again";
    if (file.close() != 1) return "close";
    // Closing a file that is already closed must be reported with code 20, while the first close
    // gives 1.
    if (file.close() != 20) return "second close";
    return "";
}

} // namespace fuzz
} // namespace kest
