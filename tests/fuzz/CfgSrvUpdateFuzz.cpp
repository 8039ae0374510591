// libFuzzer entry: the configuration server in the LON driver given update messages of any kind and fields.
// Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/CfgSrvDriverProperties.h"
#include "fuzz/FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return kest::fuzz::initialize(kest::fuzz::cfgSrvUpdateInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(
        [](std::string_view input) { return kest::fuzz::cfgSrvUpdateFault(kest::fuzz::cfgSrvDriverRig(), input); }, data,
        size);
}
