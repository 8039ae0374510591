// Placeholders for the handle, selector and binding resets of the binding part: a data
// point keeps the handle and selector it was given and holds no binding to reset.

#include "OXA_driver/DriverDp.h"

namespace kest {
namespace lon_driver {

void DriverDp::assignHandle() {}
void DriverDp::ensureSelector() {}
void DriverDp::releaseHandle() {}
void DriverDp::resetBinding(const schema::fragment::DeviceDp*) {}
void DriverDp::resetOldBindings(const schema::fragment::DeviceDp&, const schema::fragment::DeviceDp&) {}

} // namespace lon_driver
} // namespace kest
