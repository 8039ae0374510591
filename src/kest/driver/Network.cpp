/*
 * Forwards a network's REST requests to FieldRest and keeps its keys current through FieldKeys,
 * with no state of its own. After creation and after an update the keys are refreshed before the
 * Document hook runs; before deletion they are removed first.
 */
#include "kest/driver/Network.h"

#include "kest/driver/FieldKeys.h"
#include "kest/driver/FieldRest.h"

namespace kest {
namespace driver {

namespace {
// Handed to FieldRest with fragment requests and at driver start; the GET path does without it.
const char* const sKind = "Network";
} // namespace

Network::Network() = default;
Network::~Network() = default;

void Network::processRestGet(rest::RestRequest& request) { FieldRest::get(*this, request); }

void Network::processRestPutFragment(rest::RestRequest& request)
{
    FieldRest::putFragment(*this, request, DT_Network, sKind);
}

void Network::processRestDeleteFragment(rest::RestRequest& request)
{
    FieldRest::deleteFragment(*this, request, sKind);
}

void Network::keysUpdated() { FieldKeys::update(*this); }

void Network::afterCreate()
{
    FieldKeys::update(*this);
    Document::afterCreate();
}

void Network::afterUpdate()
{
    FieldKeys::update(*this);
    Document::afterUpdate();
}

void Network::beforeDelete()
{
    FieldKeys::remove(*this);
    Document::beforeDelete();
}

void Network::handleDriverInited() { FieldRest::driverInited(*this, sKind); }

} // namespace driver
} // namespace kest
