// libFuzzer entry: the masking of log texts: every secret of a text the JSON parser accepts comes out masked.
// Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::maskingInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::maskingFault(text); }, data, size);
}
