// libFuzzer entry: the XML parser on text and on a stream, with skipped elements.
// Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::xmlInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::xmlFault(text); }, data, size);
}
