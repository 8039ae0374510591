#pragma once

#include "platform/lonstack/stack/LonTalkStack.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"

namespace lonstack {

class LtApplication;
class LtNetworkVariable;

// A device on a channel with the calls its application makes. Every call
// returns at once: what it starts ends in a callback on the application's
// event queue, never inside the call. Thread-safe.
class LtDeviceStack : public LonTalkStack {
public:
    explicit LtDeviceStack(LtLogicalChannel* channel);
    ~LtDeviceStack() override;

    // [D] reading of the numbers: domains (1-2), address-table entries,
    // static network variables, dynamic capacity, (stored), alias entries,
    // (stored five times). 0 when registered; LT_IN_USE for an index that is
    // taken or an IP-852 endpoint that already carries an application;
    // LT_NOT_FOUND without a Neuron ID for the index; LT_NO_INTERFACE when the
    // channel did not start. Loads the node's tables when their files match,
    // else starts unconfigured (and reports persistenceLost for a damaged one).
    LtErrorType registerApplication(int index, LtApplication* application, int domains, int addressEntries,
                                    int staticNvs, int dynamicNvs, int p5, int aliases, int p7, int p8, int p9, int p10,
                                    int p11, const char* name, LtProgramId* programId);
    int getRegisteredIndex() const { return getIndex(); }

    void setTxIdLifetime(int ms) { setTxIdLifetimeMs(ms); }
    void setDirectCallbackMode(bool on) { setDirectCallbacks(on); }
    void setMessageOutMaximum(int count, int priorityCount) { setMessageLimits(count, priorityCount); }
    void setReceiveAllBroadcasts(bool on) { setReceiveAll(on); }
    // Twelve-byte keys are not used; nothing to switch off.
    void disableOma() {}

    void goOffline() { setSoftOffline(true); }
    void setOffline(bool offline) { setSoftOffline(offline); }
    void goConfigured() { setState(LtStatus::STATE_CONFIGURED); }
    void goUnconfigured() { setState(LtStatus::STATE_UNCONFIGURED); }
    // Holds outgoing messages until flushCancel.
    void flush(bool on) { setFlush(on); }
    void flushCancel() { setFlush(false); }

    LtErrorType getDomainConfiguration(int index, LtDomainConfiguration& out) const { return readDomain(index, out); }
    LtErrorType updateDomainConfiguration(int index, const LtDomainConfiguration& domain, bool persist, bool notify);
    LtErrorType getAddressConfiguration(int index, LtAddressConfiguration& out) const
    {
        return readAddress(index, out);
    }
    LtErrorType updateAddressConfiguration(const LtAddressConfiguration& address)
    {
        return writeAddress(address.getIndex(), address);
    }
    // Index below the network-variable capacity: a variable's entry; above:
    // the alias entries.
    LtErrorType getNetworkVariableConfiguration(int index, LtNetworkVariableConfiguration& out) const
    {
        return readNvConfig(index, out);
    }
    LtErrorType updateNetworkVariableConfiguration(const LtNetworkVariableConfiguration& config)
    {
        return writeNvConfig(config.getIndex(), config);
    }
    LtErrorType retrieveStatus(LtStatus& out) const;
    LtErrorType clearStatus();
    LtErrorType getAddress(LtUniqueId& out) const;
    // LtReadOnlyData::SIZE bytes.
    void getReadOnlyData(byte* out) const { readOnlyData(out); }
    LtLogicalChannel* getChannel() const { return LonTalkNode::getChannel(); }

    // Null while the outstanding count is at its maximum.
    LtMsgOut* msgAlloc() { return allocMessage(false); }
    LtMsgOut* msgAllocPriority() { return allocMessage(true); }
    // Frees a message that was never sent.
    void msgFree(LtMsgOut* message) { freeMessage(message); }
    // The message belongs to the stack; its completion follows.
    void send(LtMsgOut* message, bool throttle = true);
    LtErrorType sendMessage(LtMsgOut* message, int reserved, int throttle);
    LtRespOut* respAlloc(LtMsgIn* request);
    void send(LtRespOut* response) { submitResponse(response); }
    void release(LtMsgIn* message) { releaseIn(message); }
    void release(LtRespIn* response) { releaseResp(response); }

    // A registered variable belongs to the stack from here on (a refused one
    // stays the caller's). It takes the next free indexes.
    LtErrorType registerNetworkVariable(LtNetworkVariable* nv);
    // The program id the node registered with (a router half's too); set it
    // before registration to register without one of the call's.
    LtProgramId& getProgramIdRef() { return _programId; }
    // LT_NOT_READY while the previous propagation is under way.
    LtErrorType propagate(LtNetworkVariable* nv) { return propagateNv(nv); }
    LtErrorType poll(LtNetworkVariable* nv) { return pollNv(nv); }
    // Absolute memory in [base, base + size) is the application's.
    void registerMemory(int base, int size) { addMemoryWindow(base, size); }
    void sendServicePinMessage() { servicePin(); }
    LtErrorType getRoute(int domainIndex, int reserved, LtRoutingMap& out) const;
    // Sets the forwarding tables of a router half's side.
    LtErrorType updateRoute(int domainIndex, const LtRoutingMap& route) { return writeRoute(domainIndex, route); }

    // No more traffic or callbacks; pending table writes are saved.
    void shutDown() { stopNode(); }
    void resetPersistence() { deleteFiles(); }

    // Runs the queued callbacks on the calling thread; how many ran.
    int eventPump() { return pumpEvents(); }
    // True when an event waits; false after ms (-1: without limit) or when
    // woken to stop.
    bool waitForEvent(int ms) { return waitEvents(ms); }

protected:
    // [D] the flag bit of a created variable that makes it an output.
    static constexpr uint32_t DYNAMIC_OUTPUT_FLAG = 0x80000000u;
    // A dynamic variable made by the stack; the same definition again at its
    // index is no error.
    LtErrorType createDynamicNv(int index, int type, int length, uint32_t flags, const std::string& name);
    // A node whose tables live only as long as the process (a simulated one)
    // keeps no files; set before registration.
    void setTablesPersistent(bool on) { _persistent = on; }
    // Called once the application is registered.
    virtual void onRegistered() {}

private:
    LtProgramId _programId;
    bool _persistent = true;
};

} // namespace lonstack
