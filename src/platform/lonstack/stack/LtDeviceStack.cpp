/*
 * Carries the application's calls to the node underneath. Registration sets the identity, starts
 * the node with its table sizes, recreates the stored dynamic variables and then runs the derived
 * class's hook. Messages, once handed over, are submitted to the node, and created variables pass
 * to it when it accepts them.
 */
#include "platform/lonstack/stack/LtDeviceStack.h"

#include "platform/lonstack/values/LtNetworkVariable.h"

namespace lonstack {

LtDeviceStack::LtDeviceStack(LtLogicalChannel* channel) : LonTalkStack(channel) {}

// LtRouterApp and LtaBase shut down in their own destructors too, so stopNode must bear a repeated
// call.
LtDeviceStack::~LtDeviceStack() { shutDown(); }

LtErrorType LtDeviceStack::registerApplication(int index, LtApplication* application, int domains, int addressEntries,
                                               int staticNvs, int dynamicNvs, int, int aliases, int, int, int, int, int,
                                               const char* name, LtProgramId* programId)
{
    // A null or empty name keeps the one set earlier, as a router half relies on.
    if (name != nullptr && name[0] != 0) setNodeName(name);
    // Null keeps the id already written through getProgramIdRef.
    if (programId != nullptr) _programId = *programId;
    Sizes sizes;
    sizes.domains = domains;
    sizes.addressEntries = addressEntries;
    sizes.staticNvs = staticNvs;
    sizes.dynamicNvs = dynamicNvs;
    sizes.aliases = aliases;
    const LtErrorType result = startNode(index, application, sizes, _programId, _persistent);
    if (result != LT_NO_ERROR) return result;
    // Must follow startNode, because createDynamicNv answers LT_NOT_READY until the node is
    // started.
    for (const DynamicNv& nv : storedDynamicNvs()) createDynamicNv(nv.index, nv.type, nv.length, nv.flags, nv.name);
    // Reached only on success; LtaBase starts its application thread from this hook.
    onRegistered();
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::updateDomainConfiguration(int index, const LtDomainConfiguration& domain, bool persist,
                                                     bool)
{
    return writeDomain(index, domain, persist);
}

LtErrorType LtDeviceStack::retrieveStatus(LtStatus& out) const
{
    readStatus(out);
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::clearStatus()
{
    clearStatusCounters();
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::getAddress(LtUniqueId& out) const
{
    if (!isStarted()) return LT_NOT_READY;
    out = uniqueId();
    return LT_NO_ERROR;
}

void LtDeviceStack::send(LtMsgOut* message, bool) { submitMessage(message); }

LtErrorType LtDeviceStack::sendMessage(LtMsgOut* message, int, int)
{
    if (message == nullptr) return LT_INVALID_PARAMETER;
    submitMessage(message);
    return LT_NO_ERROR;
}

LtRespOut* LtDeviceStack::respAlloc(LtMsgIn* request)
{
    // A response is built from its request, so one without a valid request reference gets null.
    if (request == nullptr || !request->getRequestRef().valid) return nullptr;
    return new LtRespOut(*request);
}

LtErrorType LtDeviceStack::registerNetworkVariable(LtNetworkVariable* nv) { return addNetworkVariable(nv, -1, false); }

LtErrorType LtDeviceStack::createDynamicNv(int index, int type, int length, uint32_t flags, const std::string& name)
{
    if (!isStarted()) return LT_NOT_READY;
    // An index in use is accepted only for an identical definition: asking for length 4 where
    // length 2 is defined gives LT_IN_USE.
    if (const LtNetworkVariable* existing = networkVariableAt(index)) {
        // The stack restored it from its file: the caller defines it again.
        const bool same = existing->getIndex() == index && existing->getStandardTypeIndex() == type &&
                          existing->getDefinedLength() == length && existing->getFlags() == flags &&
                          existing->getName() == name;
        return same ? LT_NO_ERROR : LT_IN_USE;
    }
    // The top flag bit picks the direction: 0x80000001 makes an output, 0x00000001 an input.
    auto* nv = new LtNetworkVariable(0, length, type, 0, (flags & DYNAMIC_OUTPUT_FLAG) != 0, flags, name.c_str(),
                                     nullptr, 0, 0);
    const LtErrorType result = addNetworkVariable(nv, index, true);
    // Ownership passes only on success, so a refused variable is freed here.
    if (result != LT_NO_ERROR) delete nv;
    return result;
}

LtErrorType LtDeviceStack::getRoute(int domainIndex, int, LtRoutingMap& out) const { return routeOf(domainIndex, out); }

} // namespace lonstack
