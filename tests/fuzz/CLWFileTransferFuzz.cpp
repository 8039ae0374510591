// libFuzzer entry: file-status records, code-62 packets, completions, responses and cut
// memory answers fed to the driver's file-transfer client during a read or a write. Built
// and run by scripts/fuzz.sh (clang, address and undefined-behaviour sanitizers).
#include "fuzz/CLWFileTransferProperties.h"
#include "fuzz/FuzzEntry.h"

namespace {

kest::fuzz::FileTransferRig& rig()
{
    static kest::fuzz::FileTransferRig* instance = new kest::fuzz::FileTransferRig();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::clwFileTransferInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view input) { return kest::fuzz::clwFileTransferFault(rig(), input); },
                             data, size);
}
