#include "platform/lonstack/stack/LtDeviceStack.h"

#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/NodeDef.h"

namespace lonstack {

LtDeviceStack::LtDeviceStack(LtLogicalChannel* channel) : LonTalkStack(channel) {}

LtDeviceStack::~LtDeviceStack() { shutDown(); }

LtErrorType LtDeviceStack::registerApplication(int index, LtApplication* application, int domains, int addressEntries,
                                               int staticNvs, int dynamicNvs, int, int aliases, int, int, int, int, int,
                                               const char* name, LtProgramId* programId)
{
    if (name != nullptr && name[0] != 0) setNodeName(name);
    LtProgramId program;
    if (programId != nullptr)
        program = *programId;
    else if (_nodeDef != nullptr)
        program = _nodeDef->getProgramIdRef();
    if (_nodeDef != nullptr) _nodeDef->getProgramIdRef() = program;
    Sizes sizes;
    sizes.domains = domains;
    sizes.addressEntries = addressEntries;
    sizes.staticNvs = staticNvs;
    sizes.dynamicNvs = dynamicNvs;
    sizes.aliases = aliases;
    const LtErrorType result = startNode(index, application, sizes, program, _persistent);
    if (result != LT_NO_ERROR) return result;
    if (_nodeDef != nullptr)
        for (const DynamicNv& nv : storedDynamicNvs())
            _nodeDef->createNvs(nv.index, nv.type, nv.length, nv.flags, nv.name.c_str(), 65535, 65535);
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
    if (request == nullptr || !request->getRequestRef().valid) return nullptr;
    return new LtRespOut(*request);
}

LtErrorType LtDeviceStack::registerNetworkVariable(LtNetworkVariable* nv)
{
    const LtErrorType result = addNetworkVariable(nv, -1, false);
    if (result == LT_NO_ERROR && _nodeDef != nullptr)
        _nodeDef->recordNv(nv->getIndex(), nv->getStandardTypeIndex(), nv->getDefinedLength(), nv->getFlags(),
                           nv->getName());
    return result;
}

LtErrorType LtDeviceStack::getRoute(int domainIndex, int, LtRoutingMap& out) const { return routeOf(domainIndex, out); }

} // namespace lonstack
