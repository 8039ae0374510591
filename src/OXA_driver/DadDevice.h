#pragma once

#include "OXA_driver/NeuronId.h"

#include <cstdint>

class HostNI;

namespace kest {
namespace lon_driver {

// The target of one application download: each operation is one network-management
// request through the host node, with the device's timer, retries and authentication.
// Every operation returns 0, 21 without a host node or 22 when the request fails, unless
// said otherwise. The caller holds the stack lock throughout.
class DadDevice {
public:
    static constexpr int32_t resultOk = 0;
    static constexpr int32_t resultResponseFailure = 15;
    static constexpr int32_t resultNoHost = 21;
    static constexpr int32_t resultFail = 22;
    // Reset and checksum: rounds of a request and up to 20 status polls a second apart.
    static constexpr int rounds = 4;
    static constexpr int pollsPerRound = 20;
    static constexpr int pollPauseMs = 1000;

    DadDevice(HostNI* host, const NeuronId& neuronId, int32_t txTimer, int32_t retries, bool authenticated);
    virtual ~DadDevice() = default;

    // Whether the download may go on (asked with 8 before each record); true for 8 only.
    virtual bool GetFuncFlag(int32_t flag);

    int32_t LonQueryStatus(int32_t& resetCause, int32_t& modelNumber, int32_t& versionNumber);
    int32_t LonQueryStatus();
    int32_t LonPing(int32_t txTimer);
    int32_t LonClearStatus();
    int32_t LonSetOffline();
    int32_t LonChangeState(int32_t state);
    // Bits 7, 3 and 2-0 of the node state last read.
    uint8_t GetState() const { return _state; }
    int32_t LonGetClock(int32_t& high, int32_t& low);
    int32_t LonQueryFullVersion(uint8_t* version);
    int32_t LonReadEncodedBuffers(uint8_t* codes);
    int32_t LonReadShortReadOnly(uint8_t* data, bool& protectedFlag);
    int32_t LonSetNvConfig(int32_t index, const uint8_t* entry);
    int32_t LonWriteMemory(int32_t mode, int32_t offset, const uint8_t* data, int32_t length, int32_t form);
    // 0 once a status poll shows a reset cause; else 21/22, or 15 when the polls answered.
    int32_t LonApplReset();
    // 0 at the first answered status poll; else 21 or 22.
    int32_t LonRecalcChecksum();
    bool LonAuthRequired() const;

    const NeuronId& getNeuronId() const { return _neuronId; }

private:
    // 21, 22 or 0 for a request through the host node.
    template <class Request>
    int32_t call(Request request);
    void cacheState(int32_t nodeState);
    // Polls after the request (a reset or a checksum) in rounds; needsReset: the round ends
    // well only when a reset cause shows.
    template <class Request>
    int32_t pollRounds(Request request, bool needsReset, const char* name);

    HostNI* _host;
    uint8_t _state = 0;
    bool _authenticated;
    NeuronId _neuronId;
    int32_t _retries;
    int32_t _txTimer;
};

} // namespace lon_driver
} // namespace kest
