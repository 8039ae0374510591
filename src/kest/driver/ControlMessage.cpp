/*
 * Runs a terminate message by passing it to the driver's handleTerminate.
 */
#include "kest/driver/ControlMessage.h"

#include "kest/driver/Driver.h"

namespace kest {
namespace driver {

void ControlMessage_terminate::execute(Driver& driver) { driver.handleTerminate(*this); }

} // namespace driver
} // namespace kest
