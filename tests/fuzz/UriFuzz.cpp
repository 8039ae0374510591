// libFuzzer entry: URI parsing, the URI grammar's classifiers, getters and cutters, the type request and URL decoding.
// Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::uriInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::uriFault(text); }, data, size);
}
