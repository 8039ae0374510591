// libFuzzer entry: the LON driver's NSS import over databases the bytes choose. Built and run
// by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "fuzz/NssImportProperties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::nssImportInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(kest::fuzz::nssImportFault, data, size);
}
