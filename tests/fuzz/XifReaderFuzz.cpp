// libFuzzer entry for the device-interface file reader; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/XifReaderFuzz.cpp -Lbuild/<dir>/src/fileimport -Lbuild/<dir>/src/kest
//       -lfileimport -lkest -o xif_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/fileimport:build/<dir>/src/kest:build/<dir>/src/nvdefs
//       ./xif_fuzz -max_len=16384 tests/data/fileimport
// Coverage guidance and reports inside the library need it built with
// -fsanitize=fuzzer-no-link,address as well.
#include "MemoryImporter.h"
#include "fileimport/CFileImporter.h"
#include "kest/base/Buffer.h"
#include "kest/base/Logger.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    kest::fuzz::MemoryImporter importer;
    importer.readBytes(data, size);
    unsigned length = 0;
    kest::fileimport::CFileImporter::process_data(importer.global_info.self_doc, &length, nullptr, 0);
    std::vector<char> text(length + 1);
    kest::fileimport::CFileImporter::process_data(importer.global_info.self_doc, nullptr, text.data(), length);
    for (const auto& file : importer.file_list) {
        kest::base::Buffer buffer;
        kest::fileimport::CFileImporter::process_data(file.data, buffer);
    }
    for (const auto& nv : importer.nv_list) {
        kest::base::Buffer buffer;
        kest::fileimport::CFileImporter::process_data(nv->self_doc, buffer);
    }
    return 0;
}
