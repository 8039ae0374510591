#include "OXA_driver/GetIfaceFromNiFaceResponseHandler.h"

namespace kest {
namespace lon_driver {

GetIfaceFromNiFaceResponseHandler::~GetIfaceFromNiFaceResponseHandler() = default;

void GetIfaceFromNiFaceResponseHandler::handleMsg(rest::RestRequest&) {}

} // namespace lon_driver
} // namespace kest
