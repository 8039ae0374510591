/*
 * Sends management requests to one device, addressed by its neuron id, through the host node. Most
 * methods wrap a single request in call, which turns a missing host or a refused request into a
 * result code. Reset and checksum recalculation go through pollRounds instead, which repeats the
 * request and judges the outcome by status queries. Status answers and successful state changes
 * refresh the cached _state, which LonAuthRequired consults without any network traffic.
 */
#include "OXA_driver/DadDevice.h"

#include "OXA_driver/HostNI.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/platform/OsLayer.h"

#include <cstring>
#include <vector>

namespace kest {
namespace lon_driver {

using base::Logger;
using lonstack::LtStatus;
using lonstack::LtUniqueId;

namespace {

// In this mode writeMemory is given a count of 16-byte blocks instead of bytes.
constexpr int kBlockMode = 7;
constexpr int kBlockSize = 16;
constexpr int kFuncFlagGoOn = 8;

void enter(const char* name)
{
    if (Logger::debugOn()) Logger::debug("[DadDevice::%s]Enter\n", name);
}

} // namespace

DadDevice::DadDevice(HostNI* host, const NeuronId& neuronId, int32_t txTimer, int32_t retries, bool authenticated)
    : _host(host), _authenticated(authenticated), _neuronId(neuronId), _retries(retries), _txTimer(txTimer)
{
    if (Logger::debugOn())
        Logger::debug("[DadDevice::%s]Enter (Timeout: %d, Retry: %d)\n", "DadDevice", txTimer, retries);
}

// Compares the whole value, not a bit: 8 gives true, 9 gives false.
bool DadDevice::GetFuncFlag(int32_t flag) { return flag == kFuncFlagGoOn; }

// Runs one request with the host and the device's id. The id is a local, so the pointer a request
// passes on is valid only until the request returns.
template <class Request>
int32_t DadDevice::call(Request request)
{
    if (!_host) return resultNoHost;
    const LtUniqueId id = _neuronId.toLtUniqueId();
    return request(*_host, id) ? resultOk : resultFail;
}

// Keeps bits 0 to 3 and bit 7 and drops bits 4 to 6: 0xF4 is stored as 0x84.
void DadDevice::cacheState(int32_t nodeState) { _state = static_cast<uint8_t>(nodeState & 0x8F); }

// The three outputs are written only on success; after a failure they and _state keep their former
// values.
int32_t DadDevice::LonQueryStatus(int32_t& resetCause, int32_t& modelNumber, int32_t& versionNumber)
{
    enter("LonQueryStatus");
    LtStatus status;
    const int32_t code = call([&](HostNI& n, const LtUniqueId& id) {
        return n.queryStatus(&id, _txTimer, _retries, status, false);
    });
    if (code != resultOk) return code;
    cacheState(status.getNodeState());
    resetCause = status.getResetCause();
    modelNumber = status.getModelNumber();
    versionNumber = status.getVersionNumber();
    return resultOk;
}

// Drops the reported values, yet still refreshes _state when the device answers.
int32_t DadDevice::LonQueryStatus()
{
    int32_t cause = 0;
    int32_t model = 0;
    int32_t version = 0;
    return LonQueryStatus(cause, model, version);
}

// One attempt without retries, on the caller's timer instead of _txTimer. Unlike LonQueryStatus it
// leaves _state as it was.
int32_t DadDevice::LonPing(int32_t txTimer)
{
    enter("LonPing");
    LtStatus status;
    return call([&](HostNI& n, const LtUniqueId& id) { return n.queryStatus(&id, txTimer, 0, status, false); });
}

int32_t DadDevice::LonClearStatus()
{
    enter("LonClearStatus");
    return call([&](HostNI& n, const LtUniqueId& id) {
        return n.clearStatus(&id, _txTimer, _retries, false, _authenticated);
    });
}

int32_t DadDevice::LonSetOffline()
{
    enter("LonSetOffline");
    return call([&](HostNI& n, const LtUniqueId& id) {
        return n.setOnline(&id, false, _txTimer, _retries, false, _authenticated);
    });
}

int32_t DadDevice::LonChangeState(int32_t state)
{
    enter("LonChangeState");
    const int32_t code = call([&](HostNI& n, const LtUniqueId& id) {
        return n.changeState(&id, state, _txTimer, _retries, false, _authenticated);
    });
    // Replaces just the bits under STATE_MASK, and only after success, so the other cached bits
    // survive until the next status answer.
    if (code == resultOk) _state = static_cast<uint8_t>((_state & ~LtStatus::STATE_MASK) | (state & LtStatus::STATE_MASK));
    return code;
}

int32_t DadDevice::LonGetClock(int32_t& high, int32_t& low)
{
    enter("LonGetClock");
    uint8_t clock = 0;
    const int32_t code = call([&](HostNI& n, const LtUniqueId& id) {
        return n.readMemory(&id, _txTimer, _retries, 8, 2, &clock, 1, false, _authenticated);
    });
    if (code != resultOk) return code;
    // One byte carries both parts, the upper five bits and the lower three: 0x2E gives high 5 and
    // low 6.
    high = clock >> 3;
    low = clock & 0x07;
    return resultOk;
}

int32_t DadDevice::LonQueryFullVersion(uint8_t* version)
{
    enter("LonQueryFullVersion");
    // The caller's buffer must hold 5 bytes. It is cleared first, so it is zeroed even when there
    // is no host.
    std::memset(version, 0, 5);
    return call([&](HostNI& n, const LtUniqueId& id) {
        return n.queryFullVersion(&id, _txTimer, _retries, version, false, _authenticated);
    });
}

int32_t DadDevice::LonReadEncodedBuffers(uint8_t* codes)
{
    enter("LonReadEncodedBuffers");
    std::memset(codes, 0, 5);
    return call([&](HostNI& n, const LtUniqueId& id) {
        return n.readMemory(&id, _txTimer, _retries, 24, 1, codes, 5, false, _authenticated);
    });
}

int32_t DadDevice::LonReadShortReadOnly(uint8_t* data, bool& protectedFlag)
{
    enter("LonReadShortReadOnly");
    std::memset(data, 0, 13);
    const int32_t code = call([&](HostNI& n, const LtUniqueId& id) {
        return n.readMemory(&id, _txTimer, _retries, 10, 1, data, 13, false, _authenticated);
    });
    // Taken from the top bit of the first byte. A failed read gives false as well, so the flag
    // means something only together with resultOk.
    protectedFlag = code == resultOk && (data[0] & 0x80) != 0;
    return code;
}

// Unpacks a three-byte entry into the configuration object. For 0xC1 0x23 0xB4: priority and
// output are set, the selector is 0x123, turnaround is set, the service type is 1, authentication
// is on and the address table index is 4.
int32_t DadDevice::LonSetNvConfig(int32_t index, const uint8_t* entry)
{
    enter("LonSetNvConfig");
    lonstack::LtNetworkVariableConfiguration config(index, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    config.setPriority((entry[0] & 0x80) != 0);
    config.setOutput((entry[0] & 0x40) != 0);
    config.setSelector(((entry[0] & 0x3F) << 8) | entry[1]);
    config.setTurnaround((entry[2] & 0x80) != 0);
    config.setServiceType((entry[2] >> 5) & 0x03);
    config.setAuthenticated((entry[2] & 0x10) != 0);
    config.setAddressTableIndex(entry[2] & 0x0F);
    return call([&](HostNI& n, const LtUniqueId& id) {
        return n.updateNvConfig(&id, _txTimer, _retries, config, false, _authenticated);
    });
}

int32_t DadDevice::LonWriteMemory(int32_t mode, int32_t offset, const uint8_t* data, int32_t length, int32_t form)
{
    if (Logger::debugOn())
        Logger::debug("[DadDevice::%s]Enter (Offset: 0x%04X, Length: %d, Mode: %d, Form: %d)\n", "LonWriteMemory",
                      offset, length, mode, form);
    // A write that carries data, or is of a form, takes the device longer.
    const int32_t timer = (length != 0 || form != 0) ? _txTimer + 100 : _txTimer;
    if (Logger::debugOn()) Logger::debug("[DadDevice::%s]TxTimer: %d)\n", "LonWriteMemory", timer);
    int32_t count = length;
    const uint8_t* bytes = data;
    // Declared outside the branch below because bytes may point into it until the request has run.
    std::vector<uint8_t> blocks;
    if (mode == kBlockMode) {
        // Whole blocks go out: the last one padded with zeros.
        count = (length + kBlockSize - 1) / kBlockSize;
        // A length of 20 gives 2 blocks, 32 bytes with the last 12 zero; a length of 0 gives none.
        blocks.assign(static_cast<size_t>(count) * kBlockSize, 0);
        // The guard allows a null data pointer when there is nothing to copy.
        if (length > 0) std::memcpy(blocks.data(), data, static_cast<size_t>(length));
        bytes = blocks.data();
    }
    return call([&](HostNI& n, const LtUniqueId& id) {
        return n.writeMemory(&id, timer, _retries, offset, mode, form, bytes, count, false, _authenticated);
    });
}

// Sends the request anew in each round, then polls the status until the first answer or until
// pollsPerRound is used up. With needsReset, an answer whose reset cause is 0 ends the round and
// the request is sent again. The code returned at the end reflects the last poll alone: resultFail
// for silence, resultResponseFailure for an answer that showed no reset.
template <class Request>
int32_t DadDevice::pollRounds(Request request, bool needsReset, const char* name)
{
    enter(name);
    if (!_host) return resultNoHost;
    const LtUniqueId id = _neuronId.toLtUniqueId();
    int32_t last = resultFail;
    for (int round = 0; round < rounds; ++round) {
        // The request's own result is not used; the polls below decide.
        request(*_host, id);
        bool answered = false;
        for (int poll = 0; poll < pollsPerRound && !answered; ++poll) {
            // The pause precedes every poll, the first included, so the device has time to act
            // before it is asked.
            lonstack::taskDelay(lonstack::msToTicksX(pollPauseMs));
            LtStatus status;
            // No retries here, as this loop does the repeating.
            if (!_host->queryStatus(&id, _txTimer, 0, status, false)) {
                last = resultFail;
                continue;
            }
            answered = true;
            cacheState(status.getNodeState());
            if (!needsReset || status.getResetCause() != 0) return resultOk;
            last = resultResponseFailure;
        }
    }
    return last;
}

int32_t DadDevice::LonApplReset()
{
    return pollRounds([this](HostNI& n, const LtUniqueId& id) { n.resetNode(&id, _txTimer, _retries, false, _authenticated); },
                      true, "LonApplReset");
}

int32_t DadDevice::LonRecalcChecksum()
{
    // Without needsReset the first status answer ends the call, so resultOk says that the device
    // responds again after the request.
    return pollRounds(
        [this](HostNI& n, const LtUniqueId& id) { n.recalcChecksum(&id, _txTimer, _retries, false, _authenticated); },
        false, "LonRecalcChecksum");
}

// Works on the cached state, so the answer is as recent as the last status answer or successful
// LonChangeState.
bool DadDevice::LonAuthRequired() const
{
    const int state = _state & LtStatus::STATE_MASK;
    return _authenticated && (state == 4 || state == 6 || state == 7);
}

} // namespace lon_driver
} // namespace kest
