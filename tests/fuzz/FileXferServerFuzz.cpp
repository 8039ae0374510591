// libFuzzer entry: requests, positions, code-62 packets, completions and memory accesses fed
// to a host device's file server. Built and run by scripts/fuzz.sh (clang, address and
// undefined-behaviour sanitizers).
#include "fuzz/FileXferServerProperties.h"
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::fileXferServerInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view input) { return kest::fuzz::fileXferServerFault(input); }, data, size);
}
