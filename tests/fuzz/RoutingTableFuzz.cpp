// libFuzzer entry: any value of a router's "routerTableConfig" data point made into its
// 32-byte forwarding map. Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "fuzz/RoutingTableProperties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::routingTableInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::routingTableFault(text); }, data, size);
}
