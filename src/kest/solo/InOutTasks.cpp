// The stand-alone host behind the driver's provider for a run without host.
#include "kest/driver/InOutProvider.h"
#include "kest/solo/Master.h"

namespace kest {
namespace solo {

namespace {

base::Task* makeHost(const std::string& cfgFile) { return new Master(cfgFile); }

const bool gMakersSet = [] {
    driver::InOutTaskMakers::get().standaloneHost = &makeHost;
    return true;
}();

} // namespace

} // namespace solo
} // namespace kest
