#include "OXA_driver/GetNetworkNameInterfaceResponseHandler.h"

namespace kest {
namespace lon_driver {

GetNetworkNameInterfaceResponseHandler::~GetNetworkNameInterfaceResponseHandler() = default;

void GetNetworkNameInterfaceResponseHandler::handleMsg(rest::RestRequest&) {}

} // namespace lon_driver
} // namespace kest
