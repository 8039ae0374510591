// libFuzzer entry: any meta "address" object of a LON device document, created, updated and
// deleted. Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"
#include "fuzz/LonDeviceAddressProperties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::lonDeviceAddressInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::lonDeviceAddressFault(text); }, data, size);
}
