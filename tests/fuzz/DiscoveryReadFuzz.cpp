// libFuzzer entry: the reads of a discovery against simulated devices whose answers have any
// length. Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/DiscoveryReadProperties.h"
#include "fuzz/FuzzEntry.h"

namespace {

// One network for every input; it lives as long as the process.
kest::fuzz::DiscoveryRig& rig()
{
    static auto* instance = new kest::fuzz::DiscoveryRig();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lonstack::sim::install();
    return kest::fuzz::initialize(kest::fuzz::discoveryReadInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view input) { return kest::fuzz::discoveryReadFault(rig(), input); },
                             data, size);
}
