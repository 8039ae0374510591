// libFuzzer entry: the JSON parser on text and on stream windows, the writer and the re-parse.
// Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::jsonInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::jsonFault(text); }, data, size);
}
