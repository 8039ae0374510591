#include "OXA_driver/HostDevice.h"

#include "OXA_driver/HostCallbacks.h"
#include "OXA_driver/lon_ltip_config_server/CMutex.h"
#include "platform/lonstack/platform/OsLayer.h"
#include "platform/lonstack/values/LtIncomingAddress.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtReadOnlyData.h"

#include <algorithm>
#include <map>

namespace kest {
namespace lon_driver {

using namespace lonstack;

namespace {

// The host devices by index, guarded by the stack lock.
std::map<int32_t, HostDevice*>& registry()
{
    static std::map<int32_t, HostDevice*> devices;
    return devices;
}

// The directory's memory window of the file server.
constexpr int kMemoryWindowSize = 0xF000;

} // namespace

HostDevice::HostDevice(int32_t index, LtLogicalChannel* channel, const std::vector<NvSpec>& nvs,
                       const uint8_t* programId)
    : LtaBase("LtaDevice", 240, 10000, channel, 200, 200), FileXfer(), _index(index)
{
    setTxIdLifetime(3000);
    for (const NvSpec& spec : nvs) _nvCount += spec.arraySize > 0 ? spec.arraySize : 1;
    setNetworkVariableNamesUnique(false);
    LtProgramId id;
    if (programId) id.setData(programId);
    _registration = registerApplication(index, this, 2, 15, _nvCount, 0, 1000, 0, 0, 0, 0, 0, 0, nullptr, &id);
    if (_registration == LT_NO_ERROR) {
        // Known before the callbacks may run: they name the device by it.
        byte image[LtReadOnlyData::SIZE];
        getReadOnlyData(image);
        LtReadOnlyData readOnly;
        if (readOnly.fromLonTalk(image, LtReadOnlyData::SIZE)) readOnly.getUniqueId(_ownId);
        for (const NvSpec& spec : nvs) {
            auto* nv = new LtNetworkVariable(0, spec.length, spec.standardType, spec.arraySize, spec.output,
                                             spec.flags, spec.name.c_str(),
                                             spec.selfDoc.empty() ? nullptr : spec.selfDoc.c_str(), 0, 0);
            if (registerNetworkVariable(nv) != LT_NO_ERROR) delete nv;
        }
    }
    endDefinition();
    _defining.store(false);
    setDirectCallbackMode(false);
    if (_registration == LT_NO_ERROR) {
        goOffline();
        setOffline(false);
    }
    _ready.store(1);
    CMutexLock guard(&GetLonTalkStackLock());
    registry()[index] = this;
}

HostDevice::~HostDevice()
{
    // Once out of the registry no request reaches the device; one under way ends first.
    {
        CMutexLock guard(&GetLonTalkStackLock());
        auto it = registry().find(_index);
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    stopApp();
    shutDown();
}

HostDevice* HostDevice::findByIndex(int32_t index)
{
    CMutexLock guard(&GetLonTalkStackLock());
    auto it = registry().find(index);
    return it == registry().end() ? nullptr : it->second;
}

void HostDevice::reportNv(LtNetworkVariable& nv, int arrayIndex)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (!callbacks || !callbacks->addDp) return;
    std::string name = nv.getName();
    if (nv.getArraySize() > 0) name += "[" + std::to_string(arrayIndex) + "]";
    callbacks->addDp(_ownId.getData(), name.c_str(), nv.getSelfDoc().c_str(), nv.getCurLength(), nv.getIsOutput(),
                     static_cast<uint16_t>(nv.getStandardTypeIndex()), nv.getIndex() + arrayIndex, nv.getFlags());
}

void HostDevice::announceNvs()
{
    _defining.store(true);
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (callbacks && callbacks->addDp) {
        goOffline();
        flush(true);
        for (int32_t i = 0; i < _nvCount; ++i)
            if (LtNetworkVariable* nv = getNv(i)) reportNv(*nv, i - nv->getIndex());
        flushCancel();
        setOffline(false);
        _ready.store(1);
    }
    _defining.store(false);
}

bool HostDevice::isPolledInput(const LtNetworkVariable& nv, int arrayIndex)
{
    return !nv.getIsOutput() && nv.isBound(arrayIndex, 3) && (nv.getFlags() & POLLED_FLAG) != 0;
}

void HostDevice::reportValue(LtNetworkVariable& nv, int arrayIndex)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (!callbacks || !callbacks->readData) return;
    byte value[LtNetworkVariable::MAX_LENGTH];
    const int length = nv.copyNvData(value, sizeof(value), arrayIndex);
    callbacks->readData(_ownId.getData(), nv.getIndex() + arrayIndex, length > 0 ? value : nullptr,
                        length > 0 ? length : 0, true, 0, 0);
}

bool HostDevice::readNv(int32_t nvIndex)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (!callbacks || !callbacks->readData) return false;
    LtNetworkVariable* nv = nvIndex >= 0 ? getNv(nvIndex) : nullptr;
    if (!nv) {
        callbacks->readData(_ownId.getData(), nvIndex, nullptr, 0, true, 0, 0);
        return true;
    }
    const int element = nvIndex - nv->getIndex();
    // The value of a polled input comes from the network, reported when it arrives.
    if (isReady() && isPolledInput(*nv, element) && poll(nv) == LT_NO_ERROR) return true;
    reportValue(*nv, element);
    return true;
}

bool HostDevice::writeNv(int32_t nvIndex, const uint8_t* data, int32_t length)
{
    LtNetworkVariable* nv = nvIndex >= 0 ? getNv(nvIndex) : nullptr;
    if (!nv) return false;
    const int element = nvIndex - nv->getIndex();
    // The variable keeps its current length: a shorter value is padded with zeros, a longer one cut.
    byte value[LtNetworkVariable::MAX_LENGTH] = {};
    const int current = nv->getCurLength();
    if (data && length > 0) std::copy(data, data + std::min(length, current), value);
    nv->setNvData(value, current, element);
    if (!isReady()) return true;
    if (isPolledInput(*nv, element)) {
        poll(nv);
    } else if (nv->getIsOutput()) {
        for (int attempt = 0; attempt < PROPAGATE_RETRIES && propagate(nv) == LT_NOT_READY; ++attempt) OsalSleep(1);
    }
    return true;
}

void HostDevice::setStateNvIndex(int32_t nvIndex)
{
    _stateNvIndex.store(nvIndex);
    registerMemory(getDirectoryAddress(), kMemoryWindowSize);
    if (nvIndex < 0) return;
    const uint8_t address[] = {static_cast<uint8_t>(getDirectoryAddress() >> 8),
                               static_cast<uint8_t>(getDirectoryAddress())};
    writeNv(nvIndex, address, sizeof(address));
}

void HostDevice::reset()
{
    _ready.store(0);
    LtaBase::reset();
    _ready.store(1);
}

void HostDevice::nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress*)
{
    if (!nv || !callbacksAllowed()) return;
    reportValue(*nv, arrayIndex);
}

void HostDevice::nvUpdateCompletes(LtNetworkVariable* nv, int arrayIndex, bool success)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (success || !nv || !callbacksAllowed() || !callbacks || !callbacks->writeData) return;
    byte value[LtNetworkVariable::MAX_LENGTH];
    const int length = nv->copyNvData(value, sizeof(value), arrayIndex);
    callbacks->writeData(_ownId.getData(), nv->getIndex() + arrayIndex, length > 0 ? value : nullptr,
                         length > 0 ? length : 0, false, 0, 0);
}

void HostDevice::nvAdded(LtNetworkVariable* nv)
{
    if (nv && !_defining.load()) reportNv(*nv, 0);
}

void HostDevice::nvChanged(LtNetworkVariable* nv, int kind)
{
    if (!nv || _defining.load() || kind < 0 || kind > 2) return;
    if (kind == 0 && nv->isChangeableLength()) nv->setCurLength(nv->getDefinedLength());
    reportNv(*nv, 0);
}

void HostDevice::nvDeleted(LtNetworkVariable* nv)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (nv && callbacks && callbacks->deleteDp) callbacks->deleteDp(_ownId.getData(), nv->getIndex());
}

} // namespace lon_driver
} // namespace kest
