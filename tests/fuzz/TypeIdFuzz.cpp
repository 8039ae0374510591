// libFuzzer entry for the text forms of LON type ids; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/TypeIdFuzz.cpp -Lbuild/<dir>/src/nvdefs -Lbuild/<dir>/src/kest
//       -lnvdefs -lkest -o typeid_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/nvdefs:build/<dir>/src/kest ./typeid_fuzz -max_len=128
#include "kest/base/Logger.h"
#include "nvdefs/TypeId.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    std::string text(reinterpret_cast<const char*>(data), size);
    kest::nvdefs::TypeId id;
    id.fromString(text);
    const std::string printed = id.toString();
    id.toLonFormat();
    kest::nvdefs::TypeId byLonId;
    byLonId.fromLonFormatId(text);
    byLonId.setPrefix(text);
    byLonId.toString();
    if (id && id.isPrefixValid()) {
        kest::nvdefs::TypeId again;
        again.fromString(printed);
        if (again.toString() != printed) std::abort();
    }
    return 0;
}
