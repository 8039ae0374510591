/*
 * Defines the error texts as constant pointers to string literals, which live as long as the
 * program, so a catch block can use a thrown one without copying or freeing it.
 */
#include "kest/driver/RestError.h"

namespace kest {
namespace driver {

const char* const RestError::noConfig = "The object has no config";
const char* const RestError::cannotConvert = "Doc cannot be converted";
const char* const RestError::notAccepted = "Doc not accepted by driver";
const char* const RestError::unexpectedUri = "Unexpected URI";
const char* const RestError::cannotProcessFragment = "Cannot process fragment";
const char* const RestError::differentType = "Object has already different type";
const char* const RestError::noPost = "Driver should not receive POST";
const char* const RestError::noMasterDoc = "Command has no master doc";

} // namespace driver
} // namespace kest
