/*
 * Stores a REST request under both pointers, which needs its complete type for the conversion to
 * Message.
 */
#include "kest/driver/CallContext.h"

#include "kest/rest/RestRequest.h"

namespace kest {
namespace driver {

void CallContext::setRestRequest(rest::RestRequest* request)
{
    _message = request;
    _request = request;
    _timer = false;
}

} // namespace driver
} // namespace kest
