/*
 * Takes an object reference from the answer, parses it into a numeric id and has the driver
 * request that network interface's name; if either step returns false, nothing is requested.
 */
#include "OXA_driver/GetIfaceFromNiFaceResponseHandler.h"

#include "OXA_driver/LonDriver.h"

namespace kest {
namespace lon_driver {

GetIfaceFromNiFaceResponseHandler::~GetIfaceFromNiFaceResponseHandler() = default;

void GetIfaceFromNiFaceResponseHandler::handleMsg(rest::RestRequest& answer)
{
    std::string reference;
    if (!stringAnswer(answer, "GetIfaceFromNiFaceResponseHandler::handleMsg", reference)) return;
    int32_t id = 0;
    if (LonDriver::parseObjectReference(reference, id, "GetIfaceFromNiFaceResponseHandler::handleMsg"))
        getDriver()->requestNetworkInterfaceName(id);
}

} // namespace lon_driver
} // namespace kest
