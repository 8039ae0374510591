// libFuzzer entry: any bytes from the bus and any JSON value from the host at a LON data
// point, and any value of a type property. Built and run by scripts/fuzz.sh (clang, address
// and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"
#include "fuzz/LonDataPointProperties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::lonDataPointInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::lonDataPointFault(text); }, data, size);
}
