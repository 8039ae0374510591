// libFuzzer entry: the channel archive as the host may write it into "configurationDump".
// Built and run by scripts/fuzz.sh.
#include "fuzz/ConfigServerFuzz.h"
#include "fuzz/FuzzEntry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return kest::fuzz::initialize(kest::fuzz::channelArchiveInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(kest::fuzz::channelArchiveFault, data, size);
}
