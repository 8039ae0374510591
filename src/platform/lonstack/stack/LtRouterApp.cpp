/*
 * Registers a router half as a device with no application and no variables, and keeps the link
 * between two halves the same on both sides. On an IP-852 channel the half is also made known to
 * the channel, until its destructor withdraws it.
 */
#include "platform/lonstack/stack/LtRouterApp.h"

#include "platform/lonstack/channel/LtIpLogicalChannel.h"

namespace lonstack {

namespace {

// [D] a half presents itself with the router family's program id.
const byte kRouterProgramId[LtProgramId::LENGTH] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01};

} // namespace

LtRouterApp::LtRouterApp(int index, LtLogicalChannel* channel, int)
    : LtRouterApp(index, channel, LtProgramId(kRouterProgramId), true, "router " + std::to_string(index))
{
}

LtRouterApp::LtRouterApp(int index, LtLogicalChannel* channel, const LtProgramId& programId, bool persistTables,
                         const std::string& name)
    : LtDeviceStack(channel)
{
    setRouterHalf(true);
    setNodeName(name);
    // Has to precede registerApplication, which hands the persistence setting to startNode.
    setTablesPersistent(persistTables);
    LtProgramId program = programId;
    _result = registerApplication(index, nullptr, DOMAINS, ADDRESS_ENTRIES, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                  &program);
    // On IP-852 the half registers as a router and reports what it forwards.
    if (auto* ip = dynamic_cast<LtIpLogicalChannel*>(channel))
        if (_result == LT_NO_ERROR) ip->setRouterHalf(this);
}

// The channel and the partner let go of this half before it shuts down, so neither keeps a pointer
// to it.
LtRouterApp::~LtRouterApp()
{
    if (auto* ip = dynamic_cast<LtIpLogicalChannel*>(getChannel()))
        if (_result == LT_NO_ERROR) ip->setRouterHalf(nullptr);
    setPartner(nullptr);
    shutDown();
}

void LtRouterApp::setPartner(LtRouterApp* partner)
{
    // Storing the new partner first ends the mutual calls: A.setPartner(B) calls B.setPartner(A),
    // which finds A already pointing at B.
    LtRouterApp* previous = _partnerApp.exchange(partner);
    if (previous == partner) return;
    setPartnerNode(partner);
    // When A moves from B to C, B is cleared too, but only if it still points at A.
    if (previous != nullptr && previous->getPartner() == this) {
        previous->_partnerApp.store(nullptr);
        previous->setPartnerNode(nullptr);
    }
    if (partner != nullptr && partner->getPartner() != this) partner->setPartner(this);
}

LtRouterApp* LtRouterApp::getPartner() const { return _partnerApp.load(); }

} // namespace lonstack
