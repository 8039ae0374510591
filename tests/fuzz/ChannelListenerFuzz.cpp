// libFuzzer entry: any datagram to a channel's listener, handled as on its thread without a
// socket. Built and run by scripts/fuzz.sh.
#include "fuzz/ConfigServerFuzz.h"
#include "fuzz/FuzzEntry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return kest::fuzz::initialize(kest::fuzz::listenerInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(kest::fuzz::listenerFault, data, size);
}
