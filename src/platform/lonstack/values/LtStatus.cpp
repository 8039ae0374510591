/*
 * Converts a status record to and from its 15-byte wire form. Reader and writer must keep the same
 * field order, since the bytes carry no tags. Setters store plain ints unchecked; values are
 * fitted to their wire width only when written.
 */
#include "platform/lonstack/values/LtStatus.h"

#include "platform/lonstack/values/ByteCodec.h"

namespace lonstack {

namespace {

// Saturates instead of wrapping: 70000 is sent as 65535 and a negative count as 0.
unsigned counter16(int value) { return value < 0 ? 0u : (value > 0xFFFF ? 0xFFFFu : static_cast<unsigned>(value)); }

} // namespace

LtStatus::LtStatus()
    : _txErrors(0), _txTimeouts(0), _rxTransactionFulls(0), _lost(0), _missed(0), _resetCause(0), _nodeState(0),
      _version(0), _error(0), _model(0)
{
}

int LtStatus::toLonTalk(byte* out, int capacity) const
{
    ByteWriter w(out, capacity);
    w.u16(counter16(_txErrors));           // [S] transmit errors
    w.u16(counter16(_txTimeouts));         // [S] transmit time-outs
    w.u16(counter16(_rxTransactionFulls)); // [S] receive transaction full
    w.u16(counter16(_lost));               // [S] lost messages
    w.u16(counter16(_missed));             // [S] missed messages
    // Unlike the counters, the single-byte fields keep just their low 8 bits, so 0x18C would go
    // out as 0x8C.
    w.u8(static_cast<unsigned>(_resetCause) & 0xFFu); // [S] reset cause
    w.u8(static_cast<unsigned>(_nodeState) & 0xFFu);  // [S] node state
    w.u8(static_cast<unsigned>(_version) & 0xFFu);    // [S] version
    w.u8(static_cast<unsigned>(_error) & 0xFFu);      // [S] error log
    w.u8(static_cast<unsigned>(_model) & 0xFFu);      // [S] model
    return w.result();
}

bool LtStatus::fromLonTalk(const byte* data, int length)
{
    ByteReader in(data, length);
    // Parsed into a temporary, so the one check after the last read is enough to protect the
    // current record.
    LtStatus s;
    s._txErrors = in.u16();
    s._txTimeouts = in.u16();
    s._rxTransactionFulls = in.u16();
    s._lost = in.u16();
    s._missed = in.u16();
    s._resetCause = in.u8();
    s._nodeState = in.u8();
    s._version = in.u8();
    s._error = in.u8();
    s._model = in.u8();
    if (!in.ok()) return false;
    *this = s;
    return true;
}

bool LtStatus::operator==(const LtStatus& o) const
{
    return _txErrors == o._txErrors && _txTimeouts == o._txTimeouts && _rxTransactionFulls == o._rxTransactionFulls &&
           _lost == o._lost && _missed == o._missed && _resetCause == o._resetCause && _nodeState == o._nodeState &&
           _version == o._version && _error == o._error && _model == o._model;
}

} // namespace lonstack
