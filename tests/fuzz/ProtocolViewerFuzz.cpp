// libFuzzer entry: the protocol viewer over any datagram. Built and run by scripts/fuzz.sh.
#include "fuzz/ConfigServerFuzz.h"
#include "fuzz/FuzzEntry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return kest::fuzz::initialize(kest::fuzz::protocolViewerInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(kest::fuzz::protocolViewerFault, data, size);
}
