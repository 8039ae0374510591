#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// A node's status as the query-status answer carries it.
class LtStatus {
public:
    static constexpr int WIRE_SIZE = 15;
    // Node states (low 3 bits of the node state), the soft-offline bit and bypass.
    static constexpr int STATE_UNCONFIGURED = 2;
    static constexpr int STATE_APPLICATIONLESS = 3;
    static constexpr int STATE_CONFIGURED = 4;
    static constexpr int STATE_HARD_OFFLINE = 6;
    // [D] applicationless with the configuration kept (a configured node
    // being loaded).
    static constexpr int STATE_APPLICATIONLESS_CONFIGURED = 7;
    static constexpr int STATE_MASK = 0x07;
    static constexpr int SOFT_OFFLINE = 0x08;
    static constexpr int STATE_BYPASS = 0x8C;

    LtStatus();

    int getTransmitErrors() const { return _txErrors; }
    void setTransmitErrors(int value) { _txErrors = value; }
    int getTransmitTimeouts() const { return _txTimeouts; }
    void setTransmitTimeouts(int value) { _txTimeouts = value; }
    int getReceiveTransactionFulls() const { return _rxTransactionFulls; }
    void setReceiveTransactionFulls(int value) { _rxTransactionFulls = value; }
    int getLostMessages() const { return _lost; }
    void setLostMessages(int value) { _lost = value; }
    int getMissedMessages() const { return _missed; }
    void setMissedMessages(int value) { _missed = value; }
    int getResetCause() const { return _resetCause; }
    void setResetCause(int value) { _resetCause = value; }
    int getNodeState() const { return _nodeState; }
    void setNodeState(int value) { _nodeState = value; }
    int getVersionNumber() const { return _version; }
    void setVersionNumber(int value) { _version = value; }
    int getErrorLog() const { return _error; }
    void setErrorLog(int value) { _error = value; }
    int getModelNumber() const { return _model; }
    void setModelNumber(int value) { _model = value; }

    // The five counters as u16, then reset cause, node state, version, error
    // and model as u8. Counters above 0xFFFF are written as 0xFFFF.
    int toLonTalk(byte* out, int capacity) const;
    // Needs 15 bytes; false leaves the record unchanged.
    bool fromLonTalk(const byte* data, int length);

    bool operator==(const LtStatus& other) const;

private:
    int _txErrors;
    int _txTimeouts;
    int _rxTransactionFulls;
    int _lost;
    int _missed;
    int _resetCause;
    int _nodeState;
    int _version;
    int _error;
    int _model;
};

} // namespace lonstack
