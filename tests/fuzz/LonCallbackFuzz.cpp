// libFuzzer entry: sequences of the LonTalk stack's callbacks into a LON driver with pending
// requests. Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"
#include "fuzz/LonCallbackProperties.h"

namespace {

// One driver for every input; it lives as long as the process.
kest::fuzz::LonCallbackRig& rig()
{
    static auto* instance = new kest::fuzz::LonCallbackRig();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lonstack::sim::install();
    return kest::fuzz::initialize(kest::fuzz::lonCallbackInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view input) { return kest::fuzz::lonCallbackFault(rig(), input); }, data,
                             size);
}
