/*
 * Hands the string found in the answer to the driver as the network interface's hardware path; if
 * stringAnswer returns false, the driver is not called.
 */
#include "OXA_driver/GetNetworkNameInterfaceResponseHandler.h"

#include "OXA_driver/LonDriver.h"

namespace kest {
namespace lon_driver {

GetNetworkNameInterfaceResponseHandler::~GetNetworkNameInterfaceResponseHandler() = default;

void GetNetworkNameInterfaceResponseHandler::handleMsg(rest::RestRequest& answer)
{
    std::string path;
    if (stringAnswer(answer, "GetNetworkNameInterfaceResponseHandler::handleMsg", path))
        getDriver()->setNiHardwarePath(path);
}

} // namespace lon_driver
} // namespace kest
