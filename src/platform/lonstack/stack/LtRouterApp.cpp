#include "platform/lonstack/stack/LtRouterApp.h"

namespace lonstack {

namespace {

// [D] a half presents itself with the router family's program id.
const byte kRouterProgramId[LtProgramId::LENGTH] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01};

} // namespace

LtRouterApp::LtRouterApp(int index, LtLogicalChannel* channel, int) : LtDeviceStack(channel)
{
    setRouterHalf(true);
    setNodeName("router " + std::to_string(index));
    LtProgramId programId(kRouterProgramId);
    _result = registerApplication(index, nullptr, DOMAINS, ADDRESS_ENTRIES, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                  &programId);
}

LtRouterApp::~LtRouterApp()
{
    setPartner(nullptr);
    shutDown();
}

void LtRouterApp::setPartner(LtRouterApp* partner)
{
    LtRouterApp* previous = _partnerApp.exchange(partner);
    if (previous == partner) return;
    setPartnerNode(partner);
    if (previous != nullptr && previous->getPartner() == this) {
        previous->_partnerApp.store(nullptr);
        previous->setPartnerNode(nullptr);
    }
    if (partner != nullptr && partner->getPartner() != this) partner->setPartner(this);
}

LtRouterApp* LtRouterApp::getPartner() const { return _partnerApp.load(); }

} // namespace lonstack
