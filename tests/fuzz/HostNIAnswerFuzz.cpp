// libFuzzer entry: the host network interface's requests answered at any length or refused,
// and responses of any code and length handed to it. Built and run by scripts/fuzz.sh
// (clang, address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"
#include "fuzz/HostNIAnswerProperties.h"
#include "platform/lonstack/sim/Install.h"

namespace {

// One network for every input; it lives as long as the process.
kest::fuzz::HostNIAnswerRig& rig()
{
    static auto* instance = new kest::fuzz::HostNIAnswerRig();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lonstack::sim::install();
    return kest::fuzz::initialize(kest::fuzz::hostNiAnswerInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view input) { return kest::fuzz::hostNiAnswerFault(rig(), input); },
                             data, size);
}
