/*
 * Puts a device on the LonTalk stack, built from a list of variables or from an XIF file, and
 * links its network variables and file server to the plug-in's callback table. Both constructors
 * register the application, then the variables, end the definition and enter the device in an
 * index registry guarded by the stack lock. Stack events come in through the overridden handlers,
 * which feed the FileXfer base and report values under the device's Neuron ID. Plug-in requests go
 * the other way through readNv, writeNv and the length and create calls. The flags _defining and
 * _ready decide whether changes are reported and whether the network is used.
 */
#include "OXA_driver/HostDevice.h"

#include "OXA_driver/HostCallbacks.h"
#include "OXA_driver/lon_ltip_config_server/CMutex.h"
#include "fileimport/CFileImporter.h"
#include "kest/base/Buffer.h"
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
    // Built on first use, so it exists whenever the first device enters. The function takes no
    // lock itself; its callers must hold the stack lock while they use the reference.
    static std::map<int32_t, HostDevice*> devices;
    return devices;
}

// The directory's memory window of the file server.
constexpr int kMemoryWindowSize = 0xF000;

} // namespace

HostDevice::HostDevice(int32_t index, LtLogicalChannel* channel, const std::vector<NvSpec>& nvs,
                       const uint8_t* programId)
    : LtaBase("LtaDevice", 240, 10000, channel, 200, 200), FileXfer(), _index(index), _continuation(wdCreate())
{
    // The FileXfer base was constructed without an owner. It gets one before registration, because
    // messages, status writes and the timer are reached only through that pointer.
    setFileXferOwner(this);
    setTxIdLifetime(3000);
    // Elements are counted, not variables: specs with array sizes 0 and 4 give 1 + 4 = 5. The
    // total has to be ready before registerApplication, which takes it as an argument.
    for (const NvSpec& spec : nvs) _nvCount += spec.arraySize > 0 ? spec.arraySize : 1;
    setNetworkVariableNamesUnique(false);
    LtProgramId id;
    if (programId) id.setData(programId);
    _registration = registerApplication(index, this, 2, 15, _nvCount, 0, 1000, 0, 0, 0, 0, 0, 0, nullptr, &id);
    // If registration fails, the device gets no variables, yet it is still entered in the registry
    // and _registration keeps the error.
    if (_registration == LT_NO_ERROR) {
        readOwnId();
        for (const NvSpec& spec : nvs) {
            auto* nv = new LtNetworkVariable(0, spec.length, spec.standardType, spec.arraySize, spec.output,
                                             spec.flags, spec.name.c_str(),
                                             spec.selfDoc.empty() ? nullptr : spec.selfDoc.c_str(), 0, 0);
            // A refused variable still belongs to this code and is deleted here; an accepted one
            // must not be.
            if (registerNetworkVariable(nv) != LT_NO_ERROR) delete nv;
        }
    }
    endDefinition();
    endOfDefinition();
    enterRegistry();
}

HostDevice::HostDevice(int32_t index, LtLogicalChannel* channel, const char* xifPath)
    : LtaBase("LtaDevice", 240, 10000, channel, 200, 200), FileXfer(), _index(index), _continuation(wdCreate())
{
    setFileXferOwner(this);
    setTxIdLifetime(3000);
    buildFromXif(xifPath ? xifPath : DEFAULT_XIF);
    enterRegistry();
}

void HostDevice::readOwnId()
{
    // Known before the callbacks may run: they name the device by it.
    byte image[LtReadOnlyData::SIZE];
    getReadOnlyData(image);
    LtReadOnlyData readOnly;
    if (readOnly.fromLonTalk(image, LtReadOnlyData::SIZE)) readOnly.getUniqueId(_ownId);
}

void HostDevice::endOfDefinition()
{
    // Cleared first, so that from here on nvAdded and nvChanged report to the plug-in.
    _defining.store(false);
    setDirectCallbackMode(false);
    if (_registration == LT_NO_ERROR) {
        goOffline();
        setOffline(false);
    }
    // Set even when registration failed, so _ready alone does not prove that the device is
    // registered.
    _ready.store(1);
}

// A second device with the same index replaces the first one's entry without deleting it; the
// destructor allows for that.
void HostDevice::enterRegistry()
{
    CMutexLock guard(&GetLonTalkStackLock());
    registry()[_index] = this;
}

namespace {

std::string joined(const std::vector<fileimport::text_rec>& chunks)
{
    base::Buffer buffer;
    fileimport::CFileImporter::process_data(chunks, buffer);
    // The length is passed explicitly, so zero bytes inside the text survive here; callers that go
    // on with c_str() see the text only up to the first one.
    return std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
}

// The variable's flags from the numbers of its binding line.
uint32_t bindFlags(const fileimport::nv_mt_header& h)
{
    uint32_t flags = 0;
    if (h.bind_field1 != 0) flags |= 0x0010;
    // The one field with several values: 0, 1 and 2 each choose their own bit, and other values
    // set none. With bind_field5 = 1, bind_field13 = 1 and the rest 0 the result is 0x0801.
    // bind_field4 is left out here because buildFromXif passes it separately as the direction.
    switch (h.bind_field5) {
    case 0: flags |= 0x0400; break;
    case 1: flags |= 0x0800; break;
    case 2: flags |= 0x1000; break;
    default: break;
    }
    if (h.bind_field6 != 0) flags |= 0x0008;
    if (h.bind_field7 != 0) flags |= 0x0200;
    if (h.bind_field8 != 0) flags |= 0x0002;
    if (h.bind_field9 != 0) flags |= 0x0100;
    if (h.bind_field10 != 0) flags |= 0x0004;
    if (h.bind_field11 != 0) flags |= 0x0020;
    if (h.bind_field12 != 0) flags |= 0x0040;
    if (h.bind_field13 != 0) flags |= 0x0001;
    return flags;
}

} // namespace

void HostDevice::buildFromXif(const char* path)
{
    // Raised before anything is registered, so that nvAdded and nvChanged stay silent while the
    // file is worked through; endOfDefinition lowers it again.
    _defining.store(true);
    const fileimport::CFileImporter xif(path);
    const fileimport::xif_global_info& g = xif.global_info;
    auto n = [&g](unsigned k) { return static_cast<int>(g.network_config.field(k)); };
    // Zero counts as "not given" in the first number, and the second then takes its place.
    auto either = [](int first, int second) { return first != 0 ? first : second; };
    const std::string selfDoc = joined(g.self_doc);

    setNetworkVariableNamesUnique(false);
    byte overrides[CAPABILITY_OVERRIDE_LENGTH];
    // Override byte k comes from configuration field 27 + k.
    for (int k = 0; k < CAPABILITY_OVERRIDE_LENGTH; ++k) overrides[k] = static_cast<byte>(n(27 + static_cast<unsigned>(k)));
    setExtendedCapabilityFlagOverrides(overrides);
    if (n(41) == 0) disableOma();
    setDynamicFbCapacity(n(43));
    setMaxNmVer(n(25));
    LtProgramId programId(g.program_id);

    for (const auto& nv : xif.nv_list)
        _nvCount += nv->header.array_size > 0 ? static_cast<int32_t>(nv->header.array_size) : 1;
    // What field 23 leaves beyond the static elements is room for dynamic variables, never below
    // zero: 20 with 15 static elements gives 5, and 10 with 15 gives 0.
    const int dynamic = n(23) - _nvCount > 0 ? n(23) - _nvCount : 0;
    _registration = registerApplication(_index, this, either(n(33), n(1)), either(n(34), n(2)), _nvCount, dynamic,
                                        1000, n(19), n(36), n(37), n(38), either(n(35), n(5)),
                                        n(26) != 0 ? n(26) : n(20) + 1, selfDoc.c_str(), &programId);
    if (_registration == LT_NO_ERROR) {
        readOwnId();
        for (const auto& def : xif.nv_list) {
            const fileimport::nv_mt_header& h = def->header;
            const std::string doc = joined(def->self_doc);
            uint32_t flags = bindFlags(h);
            int length = static_cast<int>(h.byte_size);
            // A question mark anywhere in the self-documentation makes the length changeable. The
            // variable is then registered at the maximum length, which later bounds setNvLength.
            const bool changeable = doc.find('?') != std::string::npos;
            if (changeable) {
                flags |= CHANGEABLE_FLAGS;
                length = CHANGEABLE_MAX_LENGTH;
            }
            // The cast yields null for a definition that is not a snvt_def, and the type index
            // then falls back to 0, as it does when is_snvt is 0.
            const auto* standard = h.is_snvt != 0 ? dynamic_cast<const fileimport::snvt_def*>(def.get()) : nullptr;
            auto* nv = new LtNetworkVariable(0, length, standard ? static_cast<int>(standard->snvt_index) : 0,
                                             static_cast<int>(h.array_size), h.bind_field4 != 0, flags, h.name,
                                             doc.empty() ? nullptr : doc.c_str(), static_cast<int>(h.header_field4),
                                             static_cast<int>(h.header_field5));
            // It starts as long as the file says, and may grow to the maximum.
            if (changeable) nv->setCurLength(static_cast<int>(h.byte_size));
            if (registerNetworkVariable(nv) != LT_NO_ERROR) delete nv;
        }
    }
    endDefinition();
    // Files are created whatever registration returned. createFile refuses an index of 3 or more
    // and data above 65535 bytes, and the loop then goes on with the next file.
    for (const fileimport::file_def& file : xif.file_list) {
        base::Buffer data;
        fileimport::CFileImporter::process_data(file.data, data);
        createFile(static_cast<int32_t>(file.index), static_cast<uint16_t>(file.type), file.name, data);
    }
    endOfDefinition();
}

HostDevice::~HostDevice()
{
    // The continuation would reach a server that is going.
    wdCancel(_continuation);
    // Once out of the registry no request reaches the device; one under way ends first.
    {
        CMutexLock guard(&GetLonTalkStackLock());
        auto it = registry().find(_index);
        // The entry is erased only if it still points here, since a later device with the same
        // index may have taken it over.
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    stopApp();
    shutDown();
    // Deleted last, because armFileTimer needs a valid timer handle for as long as the stack can
    // still call in.
    wdDelete(_continuation);
}

// The lock covers the lookup only. A caller that goes on using the pointer must make sure the
// device is not destroyed meanwhile.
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
    // Elements of an array are reported as data points of their own: element 2 of an array at
    // index 10 becomes "name[2]" with index 12.
    if (nv.getArraySize() > 0) name += "[" + std::to_string(arrayIndex) + "]";
    callbacks->addDp(_ownId.getData(), name.c_str(), nv.getSelfDoc().c_str(), nv.getCurLength(), nv.getIsOutput(),
                     static_cast<uint16_t>(nv.getStandardTypeIndex()), nv.getIndex() + arrayIndex, nv.getFlags());
}

void HostDevice::announceNvs()
{
    // Silences nvAdded and nvChanged during the pass, so that a variable is not reported twice.
    _defining.store(true);
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (callbacks && callbacks->addDp) {
        goOffline();
        flush(true);
        // getNv finds the variable that holds index i, and the difference is the element: for an
        // array at index 10, i = 12 gives element 2. The loop covers the elements counted at
        // construction.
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
    // Only a bound input with the poll flag qualifies, and binding is checked for the single
    // element, so elements of one array can differ.
    return !nv.getIsOutput() && nv.isBound(arrayIndex, 3) && (nv.getFlags() & POLLED_FLAG) != 0;
}

void HostDevice::reportValue(LtNetworkVariable& nv, int arrayIndex, int sourceSubnet, int sourceNode)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (!callbacks || !callbacks->readData) return;
    byte value[LtNetworkVariable::MAX_LENGTH];
    // When nothing could be copied, the callback still reports success, but with a null pointer
    // and length 0, so receivers must check the length.
    const int length = nv.copyNvData(value, sizeof(value), arrayIndex);
    callbacks->readData(_ownId.getData(), nv.getIndex() + arrayIndex, length > 0 ? value : nullptr,
                        length > 0 ? length : 0, true, sourceSubnet, sourceNode);
}

bool HostDevice::readNv(int32_t nvIndex)
{
    // False means only that nobody listens for values. In the other cases true is returned and the
    // outcome, even "no such variable", comes through readData.
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (!callbacks || !callbacks->readData) return false;
    LtNetworkVariable* nv = nvIndex >= 0 ? getNv(nvIndex) : nullptr;
    if (!nv) {
        // Answered at once, and as what it is: no such variable.
        callbacks->readData(_ownId.getData(), nvIndex, nullptr, 0, false, 0, 0);
        return true;
    }
    const int element = nvIndex - nv->getIndex();
    // The value of a polled input comes from the network, reported when it arrives.
    if (isReady() && isPolledInput(*nv, element) && poll(nv) == LT_NO_ERROR) return true;
    // Reached when the device is not ready, when the element is not a polled input and when the
    // poll was refused; the value held locally is reported instead.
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
    // With a current length of 4, the bytes 1, 2 are stored as 1, 2, 0, 0, and of six bytes only
    // the first four are kept. Null data stores zeros.
    if (data && length > 0) std::copy(data, data + std::min(length, current), value);
    nv->setNvData(value, current, element);
    // Before the device is ready, or during a reset, the value is only stored; nothing is sent,
    // and the write still counts as done.
    if (!isReady()) return true;
    if (isPolledInput(*nv, element)) {
        poll(nv);
    } else if (nv->getIsOutput()) {
        // The previous propagation may still be under way; after the last refusal the value
        // did not go out, and the caller hears so.
        for (int attempt = 0; propagate(nv) == LT_NOT_READY; ++attempt) {
            // Only LT_NOT_READY leads to another attempt. With a limit of 3 there would be three
            // calls and two sleeps before false is returned.
            if (attempt + 1 >= PROPAGATE_RETRIES) return false;
            OsalSleep(1);
        }
    }
    return true;
}

int HostDevice::createNv(int32_t nvIndex, int32_t length, int32_t type, const char* name, bool output)
{
    // The two flag words differ only in the top bit, which is set for an output.
    const LtErrorType result =
        createNvs(nvIndex, type, length, output ? 0xE0000000u : 0x60000000u, name ? name : "", 65535, 65535);
    return result == LT_NO_ERROR ? 0 : -1;
}

int HostDevice::deleteNv(int32_t nvIndex) { return deleteNvs(nvIndex) == LT_NO_ERROR ? 0 : -1; }

int HostDevice::setNvLength(int32_t nvIndex, int32_t length)
{
    LtNetworkVariable* nv = nvIndex >= 0 ? getNv(nvIndex) : nullptr;
    if (!nv) return -1;
    // An unchanged length succeeds before the range check; any other must lie between 0 and the
    // defined length.
    if (length == nv->getCurLength()) return 0;
    if (length < 0 || length > nv->getDefinedLength()) return -1;
    if (nv->isChangeableLength()) nv->setCurLength(length);
    return 0;
}

void HostDevice::setStateNvIndex(int32_t nvIndex)
{
    _stateNvIndex.store(nvIndex);
    // The window runs from address 32 over 0xF000 bytes, so up to 61471. It is registered even
    // when the index is negative and no variable is written.
    registerMemory(getDirectoryAddress(), kMemoryWindowSize);
    if (nvIndex < 0) return;
    // High byte first: the directory address 32 goes out as 0x00, 0x20.
    const uint8_t address[] = {static_cast<uint8_t>(getDirectoryAddress() >> 8),
                               static_cast<uint8_t>(getDirectoryAddress())};
    writeNv(nvIndex, address, sizeof(address));
}

void HostDevice::reset()
{
    // While this is 0, readNv does not poll and writeNv does not propagate, so neither uses the
    // network in the middle of the reset.
    _ready.store(0);
    LtaBase::reset();
    _ready.store(1);
}

void HostDevice::nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress* address)
{
    if (!nv || !callbacksAllowed()) return;
    // Counted by element, like the numbers given to setFileNvIndexes: element 2 of an array at
    // index 10 is 12.
    const int32_t index = nv->getIndex() + arrayIndex;
    if (index == _filePositionNv.load() || index == _fileRequestNv.load() || index == _objectRequestNv.load()) {
        byte value[LtNetworkVariable::MAX_LENGTH];
        const int length = nv->copyNvData(value, sizeof(value), arrayIndex);
        // Stands in when the stack gives no sender, as the file server's methods take a reference.
        const LtIncomingAddress none;
        const LtIncomingAddress& from = address ? *address : none;
        if (index == _filePositionNv.load())
            SeekFileForTransfer(value, length, from);
        else if (index == _fileRequestNv.load())
            OpenFileForTransfer(value, length, from);
        else
            handleObjectRequest(value, length);
    }
    // Who sent it, as subnet and node.
    reportValue(*nv, arrayIndex, address ? address->getSourceSubnet() : 0, address ? address->getSourceNode() : 0);
}

void HostDevice::nvUpdateCompletes(LtNetworkVariable* nv, int arrayIndex, bool success)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    // Only failures are passed on; a successful update ends here without a callback.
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
    // A change of kind 0 puts a changeable variable back to its full defined length, before the
    // report, so that the plug-in is told the new length.
    if (kind == 0 && nv->isChangeableLength()) nv->setCurLength(nv->getDefinedLength());
    reportNv(*nv, 0);
}

// Unlike additions and changes, a deletion is reported even while _defining is set.
void HostDevice::nvDeleted(LtNetworkVariable* nv)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (nv && callbacks && callbacks->deleteDp) callbacks->deleteDp(_ownId.getData(), nv->getIndex());
}

// Each index is stored atomically, but the five are not set as one step: an update arriving
// meanwhile may be compared with a mix of old and new numbers.
void HostDevice::setFileNvIndexes(int32_t request, int32_t status, int32_t position, int32_t objectRequest,
                                  int32_t objectStatus)
{
    _fileRequestNv.store(request);
    _fileStatusNv.store(status);
    _filePositionNv.store(position);
    _objectRequestNv.store(objectRequest);
    _objectStatusNv.store(objectStatus);
}

void HostDevice::msgArrives(LtMsgIn* message)
{
    // The answer is not needed, because the message is released whether or not it was a packet;
    // FileXfer leaves the release to its owner.
    handleMsgArrives(message);
    release(message);
}

void HostDevice::msgCompletes(LtMsgTag* tag, bool success)
{
    // Completions of messages with other tags do not concern the file server and are dropped.
    // Success is handed to abort_transfer, which FileXfer declares among its completion handlers
    // despite the name.
    if (!tag || tag != messageTag()) return;
    if (success)
        abort_transfer();
    else
        messageFailed();
}

void HostDevice::respArrives(LtMsgTag* tag, LtRespIn* response)
{
    // The qualified name is needed, since the override here hides the one-argument method of the
    // base. The response is released after use, whatever its tag.
    if (tag && tag == messageTag()) FileXfer::respArrives(response);
    release(response);
}

bool HostDevice::readMemory(int address, byte* data, int length) { return readDirectMemory(address, data, length); }

bool HostDevice::writeMemory(int address, const byte* data, int length)
{
    return writeDirectMemory(address, data, length);
}

LtMsgOut* HostDevice::fileMsgAlloc(bool priority) { return priority ? msgAllocPriority() : msgAlloc(); }

bool HostDevice::fileMsgSend(LtMsgOut* message) { return sendMessage(message, 0, 1) == LT_NO_ERROR; }

LtRespOut* HostDevice::fileRespAlloc(LtMsgIn* request) { return respAlloc(request); }

void HostDevice::fileRespSend(LtRespOut* response) { send(response); }

bool HostDevice::fileDomainConfig(LtDomainConfiguration& out) { return getDomainConfiguration(0, out) == LT_NO_ERROR; }

void HostDevice::writeServerNv(int32_t nvIndex, const uint8_t* value, int32_t length)
{
    // A negative index means that no variable is assigned, and the status is dropped. Otherwise
    // writeNv may sleep between attempts, which is why FileXfer calls this only after releasing
    // its lock.
    if (nvIndex >= 0) writeNv(nvIndex, value, length);
}

void HostDevice::writeFileStatus(const uint8_t* record, int32_t length)
{
    writeServerNv(_fileStatusNv.load(), record, length);
}

void HostDevice::writeObjectStatus(const uint8_t* value, int32_t length)
{
    writeServerNv(_objectStatusNv.load(), value, length);
}

// The timer holds a bare pointer to this device, so the destructor has to cancel it before
// anything is torn down.
void HostDevice::armFileTimer(int32_t ms) { wdStart(_continuation, msToTicksX(ms), &continuationExpired, this); }

void HostDevice::continuationExpired(void* self) { static_cast<HostDevice*>(self)->continueSending(); }

void HostDevice::fileRegionWritten(int32_t fileIndex, int32_t offset, int32_t length, const uint8_t* data)
{
    const HostDeviceCallbacks* callbacks = hostDeviceCallbacks();
    if (callbacks && callbacks->regionReceived) callbacks->regionReceived(_ownId.getData(), fileIndex, offset, length, data);
}

} // namespace lon_driver
} // namespace kest
