#include "kest/driver/Network.h"

#include "kest/driver/FieldRest.h"

namespace kest {
namespace driver {

Network::Network() = default;
Network::~Network() = default;

void Network::processRestGet(rest::RestRequest& request) { FieldRest::get(*this, request); }

void Network::processRestPutFragment(rest::RestRequest& request)
{
    FieldRest::putFragment(*this, request, DT_Network, "Network");
}

void Network::processRestDeleteFragment(rest::RestRequest& request)
{
    FieldRest::deleteFragment(*this, request, "Network");
}

void Network::keysUpdated() {}

} // namespace driver
} // namespace kest
