// libFuzzer entry: the object server's UTF-16 texts as the NSS reader turns them into narrow
// ones. Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "fuzz/NssFuzzProperties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::nssTextInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(kest::fuzz::nssTextFault, data, size);
}
