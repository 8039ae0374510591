// libFuzzer entry for the format strings of the LON resource files; not part of the
// default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/FormatParserFuzz.cpp -Lbuild/<dir>/src/nvdefs -Lbuild/<dir>/src/kest
//       -lnvdefs -lkest -o format_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/nvdefs:build/<dir>/src/kest ./format_fuzz -max_len=1024
#include "kest/base/Logger.h"
#include "nvdefs/format/FormatParser.h"
#include "nvdefs/format/FormatQuery.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    std::string text(reinterpret_cast<const char*>(data), size);
    kest::nvdefs::format::FormatParser parser;
    parser._showRest = size % 2 == 0;
    if (parser.parse(text)) {
        std::string dump;
        parser._result->dump(dump, 0);
        kest::nvdefs::format::findDiscriminator(*parser._result, "u");
        kest::nvdefs::format::usesAsString(parser._result.get(), "a");
        kest::nvdefs::format::isCharFormat(parser._result.get(), "a");
    }
    return 0;
}
