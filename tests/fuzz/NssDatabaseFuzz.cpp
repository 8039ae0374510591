// libFuzzer entry: the NSS network-database loader, and the reader's walk over every database
// it takes. Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "fuzz/NssFuzzProperties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::nssDatabaseInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(kest::fuzz::nssDatabaseFault, data, size);
}
