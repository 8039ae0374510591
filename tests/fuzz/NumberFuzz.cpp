// libFuzzer entry: number, boolean, IPv4 address, program id and hexadecimal text conversions.
// Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::numberInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::numberFault(text); }, data, size);
}
