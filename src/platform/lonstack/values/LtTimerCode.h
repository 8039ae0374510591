#pragma once

namespace lonstack {

// The 4-bit timer codes of address-table entries. A code c stands for
// base * 2^(c / 2), half as much again when c is odd, at most 65535 ms. [P binding-tables]
class LtTimerCode {
public:
    static constexpr int TX_BASE_MS = 16;  // repeat and transmit timers
    static constexpr int RCV_BASE_MS = 128; // receive timer

    static int decode(int code, int baseMs);
    // The smallest code whose time is not below ms; 15 above the largest.
    static int encode(int ms, int baseMs);

    static int decodeTx(int code) { return decode(code, TX_BASE_MS); }
    static int encodeTx(int ms) { return encode(ms, TX_BASE_MS); }
    static int decodeRcv(int code) { return decode(code, RCV_BASE_MS); }
    static int encodeRcv(int ms) { return encode(ms, RCV_BASE_MS); }
};

} // namespace lonstack
