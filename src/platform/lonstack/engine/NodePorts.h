/*
 * Adapts the node to the interfaces that its transaction engine and its network-management server
 * call, so that those parts do not depend on the node class itself. Calls pass straight to the
 * node, or to bodies in the node's source files that read its state. Neither port holds state
 * beyond a reference to the node. Several of the server port's methods take the node's state
 * mutex, which is not recursive, so the server must be run without holding it.
 */
#pragma once

// The views the engine's parts have of their node; private to the node's
// own files.
#include "platform/lonstack/engine/LonTalkNode.h"

namespace lonstack {

// The transaction engine's view of its node (NodeTransmit.cpp).
class LonTalkNode::TxPort : public TransactionEngine::Host {
public:
    // The port does not own the node; the node has to outlive it.
    explicit TxPort(LonTalkNode& node) : _node(node) {}
    bool frameDomain(const LtOutgoingAddress& address, Transaction& tx, LtFrame& frame) override
    {
        return _node.frameDomain(address, tx, frame);
    }
    void transmit(const LtPacket& frame, bool loopToSelf) override { _node.transmit(frame, loopToSelf); }
    uint64_t startTimer(int ms, int priority, uint64_t serial) override;
    void cancelTimer(uint64_t id) override;
    void responseArrived(const Transaction& tx, const LtFrame& response) override { _node.responseArrived(tx, response); }
    void completed(OutItem& item, bool success) override { _node.completed(item, success); }
    void timedOut() override;

private:
    LonTalkNode& _node;
};

// The network-management server's view of its node (NodeNm.cpp).
class LonTalkNode::NmPort : public NmServer::Node {
public:
    explicit NmPort(LonTalkNode& node) : _node(node) {}
    void readStatus(LtStatus& out) const override { _node.readStatus(out); }
    void clearStatusCounters() override { _node.clearStatusCounters(); }
    void fullVersion(byte* five) const override;
    void nmVersion(int& version, int& capabilities) const override;
    int stateByte() const override { return _node.nodeStateByte(); }
    void setState(int state) override { _node.setState(state); }
    void setSoftOffline(bool offline) override { _node.setSoftOffline(offline); }
    // Only notes the wish. serveNm carries the reset out once the answer has been given, and
    // escapeToPartner does so for a request that came in through the other half.
    void requestReset() override { _node._resetPending = true; }
    bool isSelected() const override;
    void setSelected(bool selected) override { _node.setSelected(selected); }
    void identity(byte* fourteen) const override;

    LtErrorType readDomain(int index, LtDomainConfiguration& out) const override { return _node.readDomain(index, out); }
    LtErrorType writeDomain(int index, const LtDomainConfiguration& domain) override
    {
        return _node.writeDomain(index, domain, true);
    }
    LtErrorType readAddress(int index, LtAddressConfiguration& out) const override { return _node.readAddress(index, out); }
    LtErrorType writeAddress(int index, const LtAddressConfiguration& address) override
    {
        return _node.writeAddress(index, address);
    }
    LtErrorType readNvConfig(int index, LtNetworkVariableConfiguration& out) const override
    {
        return _node.readNvConfig(index, out);
    }
    LtErrorType writeNvConfig(int index, const LtNetworkVariableConfiguration& config) override
    {
        return _node.writeNvConfig(index, config);
    }
    int nvCapacity() const override;
    // Both ends of the range are included; false means the table is not one that can be cleared.
    bool clearTable(int table, int first, int last) override { return _node.clearTable(table, first, last); }

    bool readStructure(int mode, int offset, int count, std::vector<byte>& out) const override;
    bool writeStructure(int mode, int offset, const byte* data, int count) override;
    int memoryWindow(int address, int count) const override;
    void readMemory(int address, int count, std::vector<byte>& out) const override;
    void writeMemory(int address, int count, const byte* data) override;
    // True means the request is with the application and its answer will come through
    // completeMemory; false means the event was refused and no answer will follow from there, so
    // the caller has to report the failure.
    bool toApplication(NmServer::WindowRequest kind, int code, int address, std::vector<byte> data,
                       const RxContext& ctx) override
    {
        return _node.toApplication(kind, code, address, std::move(data), ctx);
    }

    // False when the application is offline or the variable does not take a value of this length.
    // Otherwise the value travels to the application as an update event.
    bool writeNvByIndex(int index, const byte* value, int length, const RxContext& ctx) override
    {
        return _node.nvWriteByIndex(index, value, length, ctx);
    }
    bool fetchNv(int index, std::vector<byte>& value) const override;
    void wink(const RxContext& ctx, const byte* apdu, int length) override;

    bool isRouterHalf() const override { return _node._routerHalf; }
    void setRouterMode(int mode) override { _node.setRouterMode(mode); }
    void readRouteSegment(int domain, bool groups, int offset, byte* eight) const override;
    void writeRouteSegment(int domain, bool groups, int offset, const byte* eight) override;
    // Returns no result, because escapeToPartner sends the answer itself, either later from the
    // far half's result or at once as a failure.
    void escape(const byte* apdu, int length, const RxContext& ctx) override
    {
        _node.escapeToPartner(apdu, length, ctx);
    }

private:
    // Bound for the life of the port.
    LonTalkNode& _node;
};

} // namespace lonstack
