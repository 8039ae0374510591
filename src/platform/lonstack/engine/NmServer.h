#pragma once

#include "platform/lonstack/engine/RxContext.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"

#include <vector>

namespace lonstack {

// The network-management and diagnostic server every node runs (the host's
// own nodes are devices to the network too): it reads one request and
// carries it out on its node, through the node's state calls. It keeps no
// state of its own; it runs on the node's strand.
class NmServer {
public:
    enum Result : int { OK, FAIL, SILENT, DEFERRED };
    // What a request may send to the application instead of answering.
    enum WindowRequest : int { WINDOW_READ, WINDOW_WRITE };

    // Request codes. [P nm-requests, S]
    static constexpr int QUERY_STATUS = 0x51;
    static constexpr int CLEAR_STATUS = 0x53;
    static constexpr int QUERY_FULL_VERSION = 0x59;
    static constexpr int EXTENDED = 0x60;
    static constexpr int QUERY_ID = 0x61;
    static constexpr int RESPOND_TO_QUERY = 0x62;
    static constexpr int UPDATE_DOMAIN = 0x63;
    static constexpr int UPDATE_ADDRESS = 0x66;
    static constexpr int QUERY_ADDRESS = 0x67;
    static constexpr int QUERY_NV_CONFIG = 0x68;
    static constexpr int QUERY_DOMAIN = 0x6A;
    static constexpr int UPDATE_NV_CONFIG = 0x6B;
    static constexpr int SET_NODE_MODE = 0x6C;
    static constexpr int READ_MEMORY = 0x6D;
    static constexpr int WRITE_MEMORY = 0x6E;
    static constexpr int CHECKSUM_RECALC = 0x6F;
    static constexpr int WINK_EXPANDED = 0x70;
    static constexpr int NV_FETCH = 0x73;
    static constexpr int ROUTER_MODE = 0x74;
    static constexpr int ROUTER_TABLE_UPDATE = 0x76;
    static constexpr int ROUTER_TABLE_QUERY = 0x7B;
    static constexpr int FAR_SIDE_ESCAPE = 0x7E;
    // Tables of the expanded commands. [D]
    static constexpr int TABLE_DOMAIN = 2;
    static constexpr int TABLE_ADDRESS = 3;
    static constexpr int TABLE_NV = 5;
    static constexpr int TABLE_ALIAS = 6;
    // Memory modes. [S, P 7]
    static constexpr int MODE_ABSOLUTE = 0;
    static constexpr int MODE_READ_ONLY = 1;
    static constexpr int MODE_CONFIG = 2;
    static constexpr int MODE_ABSOLUTE_BLOCKS = 7;
    static constexpr int MEMORY_SIZE = 0x10000;

    static int successCode(int code) { return (code & 0x1F) | 0x20; } // [P nm-requests bit 0x20, S]
    static int failureCode(int code) { return code & 0x1F; }           // [S]

    // What the server reads and changes of its node; called on the node's
    // strand. A change a node keeps across restarts is saved by the node.
    class Node {
    public:
        virtual ~Node() = default;
        virtual void readStatus(LtStatus& out) const = 0;
        virtual void clearStatusCounters() = 0;
        // Major, two bytes of the platform, minor, build.
        virtual void fullVersion(byte* five) const = 0;
        virtual void nmVersion(int& version, int& capabilities) const = 0;
        // Bits 2-0 the state, bit 3 soft offline.
        virtual int stateByte() const = 0;
        virtual void setState(int state) = 0;
        virtual void setSoftOffline(bool offline) = 0;
        // The reset follows once the answer has left.
        virtual void requestReset() = 0;
        virtual bool isSelected() const = 0;
        virtual void setSelected(bool selected) = 0;
        // The Neuron ID, then the program id.
        virtual void identity(byte* fourteen) const = 0;

        virtual LtErrorType readDomain(int index, LtDomainConfiguration& out) const = 0;
        virtual LtErrorType writeDomain(int index, const LtDomainConfiguration& domain) = 0;
        virtual LtErrorType readAddress(int index, LtAddressConfiguration& out) const = 0;
        virtual LtErrorType writeAddress(int index, const LtAddressConfiguration& address) = 0;
        virtual LtErrorType readNvConfig(int index, LtNetworkVariableConfiguration& out) const = 0;
        virtual LtErrorType writeNvConfig(int index, const LtNetworkVariableConfiguration& config) = 0;
        // Where the alias entries begin among the configuration indexes.
        virtual int nvCapacity() const = 0;
        // Entries first to last of a table back to their defaults; false for
        // a table the node does not have.
        virtual bool clearTable(int table, int first, int last) = 0;

        // The read-only structure or the configuration structure; false past its end.
        virtual bool readStructure(int mode, int offset, int count, std::vector<byte>& out) const = 0;
        virtual bool writeStructure(int mode, int offset, const byte* data, int count) = 0;
        // 1: inside the application's memory window, 0: outside, -1: across its edge.
        virtual int memoryWindow(int address, int count) const = 0;
        // Absolute memory outside the window.
        virtual void readMemory(int address, int count, std::vector<byte>& out) const = 0;
        virtual void writeMemory(int address, int count, const byte* data) = 0;
        // The application serves the window: the answer follows once it
        // has. False when the node cannot take the request now.
        virtual bool toApplication(WindowRequest kind, int code, int address, std::vector<byte> data,
                                   const RxContext& ctx) = 0;

        virtual bool writeNvByIndex(int index, const byte* value, int length, const RxContext& ctx) = 0;
        virtual bool fetchNv(int index, std::vector<byte>& value) const = 0;
        virtual void wink(const RxContext& ctx, const byte* apdu, int length) = 0;

        virtual bool isRouterHalf() const = 0;
        virtual void setRouterMode(int mode) = 0;
        // Eight bytes of a forwarding table at offset.
        virtual void readRouteSegment(int domain, bool groups, int offset, byte* eight) const = 0;
        virtual void writeRouteSegment(int domain, bool groups, int offset, const byte* eight) = 0;
        // The partner half carries the inner request of a far-side escape out
        // and answers it.
        virtual void escape(const byte* apdu, int length, const RxContext& ctx) = 0;
    };

    explicit NmServer(Node& node) : _node(node) {}

    // Carries out one request (code byte first); out receives the data of a
    // success answer.
    Result execute(const byte* apdu, int length, RxContext& ctx, std::vector<byte>& out);

private:
    Result status(int code, const byte* d, int n, RxContext& ctx, std::vector<byte>& out);
    Result identity(int code, const byte* d, int n, std::vector<byte>& out);
    Result tables(int code, const byte* d, int n, std::vector<byte>& out);
    Result nvConfig(int code, const byte* d, int n, std::vector<byte>& out);
    Result setMode(const byte* d, int n);
    Result memoryRead(int code, const byte* d, int n, RxContext& ctx, std::vector<byte>& out);
    Result memoryWrite(int code, const byte* d, int n, RxContext& ctx);
    Result expanded(const byte* d, int n, RxContext& ctx, std::vector<byte>& out);
    Result expandedUpdate(const byte* d, int n);
    Result router(int code, const byte* d, int n, std::vector<byte>& out);

    Node& _node;
};

} // namespace lonstack
