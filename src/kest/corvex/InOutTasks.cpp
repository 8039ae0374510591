// The corvex tasks behind the driver's provider for a corvex host.
#include "kest/corvex/CorvexIn.h"
#include "kest/corvex/CorvexOut.h"
#include "kest/driver/InOutProvider.h"

namespace kest {
namespace corvex {

namespace {

const bool gMakersSet = [] {
    driver::InOutTaskMakers& makers = driver::InOutTaskMakers::get();
    makers.corvexIn = &driver::InOutTaskMakers::make<CorvexIn>;
    makers.corvexOut = &driver::InOutTaskMakers::make<CorvexOut>;
    return true;
}();

} // namespace

} // namespace corvex
} // namespace kest
