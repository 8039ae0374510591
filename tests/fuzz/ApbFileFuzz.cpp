// libFuzzer entry: any application image file, read header, records and system-image-build
// record. Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/ApbFileProperties.h"
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::apbFileInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view bytes) { return kest::fuzz::apbFileFault(bytes); }, data, size);
}
