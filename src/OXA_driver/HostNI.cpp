#include "OXA_driver/HostNI.h"

#include "OXA_driver/HostCallbacks.h"
#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtReadOnlyData.h"

#include <cstring>
#include <vector>

using kest::base::Logger;
using kest::lon_driver::hostNiCallbacks;
using kest::lon_driver::HostNiCallbacks;
using namespace lonstack;

namespace {

// The driver's program id when its creator gives none.
const byte kDefaultProgramId[LtProgramId::LENGTH] = {0x90, 0x01, 0x03, 0x01, 0x02, 0x81, 0x04, 0x01};

constexpr int kServicePinCode = 127;
constexpr int kFileTransferCode = 62;
constexpr int kFarSideEscape = 0x7E;
constexpr int kFetchNv = 0x73;
constexpr int kWriteByIndex = 0x60;
constexpr int kWriteByIndexExpanded = 0x70;
constexpr int kRouterMode = 0x74;
constexpr int kRouterTableUpdate = 0x76;
constexpr int kRouterTableQuery = 0x7B;
constexpr int kSuccessBit = 0x20;
constexpr int kNvResponseBit = 0x80;
constexpr int kRouterTableSize = 8;

bool debugOn() { return Logger::_logLevel >= Logger::DEBUG; }

// The registered nodes by index, guarded by the stack lock.
std::map<int, HostNI*>& registry()
{
    static std::map<int, HostNI*> nodes;
    return nodes;
}

std::string neuronIdText(const LtUniqueId& id)
{
    return kest::util::BinaryUtils::toString(kest::base::Buffer(id.getData(), LtUniqueId::LENGTH), " ");
}

// One byte below 255, else 255 and the index in two bytes, high first.
void appendIndex(std::vector<byte>& data, int index)
{
    if (index < 255) {
        data.push_back(static_cast<byte>(index));
        return;
    }
    data.push_back(255);
    data.push_back(static_cast<byte>(index >> 8));
    data.push_back(static_cast<byte>(index));
}

void appendValue(std::vector<byte>& data, const uint8_t* value, int length)
{
    if (value && length > 0) data.insert(data.end(), value, value + length);
}

std::vector<byte> nvUpdateData(int selector, const uint8_t* value, int length)
{
    std::vector<byte> data{static_cast<byte>(selector & 0xFF)};
    appendValue(data, value, length);
    return data;
}

int nvUpdateCode(int selector) { return kNvResponseBit | ((selector >> 8) & 0x3F); }

std::vector<byte> writeByIndexData(bool alternative, int nvIndex, const uint8_t* value, int length)
{
    std::vector<byte> data{static_cast<byte>(alternative ? 8 : 2), static_cast<byte>(nvIndex >> 8),
                           static_cast<byte>(nvIndex)};
    appendValue(data, value, length);
    return data;
}

} // namespace

uint8_t HostNI::RouterSegment::toByte() const
{
    return static_cast<uint8_t>((table != 0 ? 0x80 : 0) | (domainIndex >= 1 ? 0x40 : 0) | (flag ? 0x20 : 0) |
                                (segment & 0x03));
}

HostNI::HostNI(int index, LtLogicalChannel* channel, const uint8_t* programId)
    : LtaBase("NI", 240, 10000, channel, 200, 200), CSemaphore(), _index(index)
{
    LtProgramId id(programId ? programId : kDefaultProgramId);
    setTxIdLifetime(3000);
    _registration = registerApplication(index, this, 2, 4096, 0, 3000, 0, 1024, 0, 0, 0, 0, 3, nullptr, &id);
    endDefinition();
    setDirectCallbackMode(false);
    setMessageOutMaximum(100, 100);
    goOffline();
    if (_registration == LT_NO_ERROR) {
        byte image[LtReadOnlyData::SIZE];
        getReadOnlyData(image);
        LtReadOnlyData readOnly;
        if (readOnly.fromLonTalk(image, LtReadOnlyData::SIZE)) {
            // The application thread already runs, and reads it for the service pins.
            CLocalLock node(*this);
            readOnly.getUniqueId(_ownId);
        }
        setReceiveAllBroadcasts(true);
        setOffline(false);
        // A node that did not register is not found: it could answer nothing.
        CMutexLock guard(&GetLonTalkStackLock());
        registry()[index] = this;
    }
}

HostNI::~HostNI()
{
    // Waiting callers wake first and find no success; they hold the stack lock for their
    // request, which ends once they are woken.
    {
        CLocalLock node(*this);
        _closing = true;
        for (Transaction* t : _transactions) semGive(t->semaphore);
    }
    {
        CMutexLock guard(&GetLonTalkStackLock());
        auto it = registry().find(_index);
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    // Neither lock is held here: the application thread may be waiting for the node lock.
    stopApp();
    shutDown();
    CLocalLock node(*this);
    for (Transaction* t : _transactions) {
        semDelete(t->semaphore);
        delete t;
    }
    _transactions.clear();
    for (auto& entry : _tagsOut) delete entry.first;
    _tagsOut.clear();
}

HostNI* HostNI::getHostNI(CMutexLock& guard)
{
    guard.Lock(&GetLonTalkStackLock());
    std::map<int, HostNI*>& nodes = registry();
    return nodes.empty() ? nullptr : nodes.begin()->second;
}

bool HostNI::setOffline(bool offline)
{
    LtDeviceStack::setOffline(offline);
    return true;
}

// ---------------------------------------------------------------- send mechanisms

LtMsgOut* HostNI::allocMessage()
{
    for (int attempt = 0; attempt <= ALLOC_RETRIES; ++attempt) {
        {
            CLocalLock node(*this);
            if (_closing) return nullptr;
        }
        if (LtMsgOut* message = msgAlloc()) return message;
        if (attempt < ALLOC_RETRIES) taskDelay(msToTicksX(ALLOC_RETRY_MS));
    }
    Logger::error("Allocation of a LonTalk message failed\n");
    return nullptr;
}

LtMsgOut* HostNI::allocRequest()
{
    if ((getModeAndState() & 0x0F) != LtStatus::STATE_CONFIGURED) return nullptr;
    return allocMessage();
}

LtMsgTag* HostNI::newTag(int index)
{
    auto* tag = new LtMsgTag(index);
    _tagsOut[tag] = false;
    return tag;
}

bool HostNI::dropTag(LtMsgTag* tag, bool* failed)
{
    CLocalLock node(*this);
    auto it = _tagsOut.find(tag);
    if (it == _tagsOut.end()) return false;
    if (failed) *failed = it->second;
    _tagsOut.erase(it);
    return true;
}

void HostNI::tagAndSend(LtMsgOut* message, int tag)
{
    CLocalLock node(*this);
    message->setTag(newTag(tag));
    send(message, true);
}

void HostNI::addTransaction(Transaction* transaction)
{
    CLocalLock node(*this);
    if (_tagCounter <= TAG_LAST)
        _tagCounter = TAG_FIRST;
    else
        --_tagCounter;
    transaction->tag = _tagCounter;
    transaction->semaphore = semBCreatez(SEM_Q_FIFO, SEM_EMPTY);
    transaction->success = false;
    _transactions.push_back(transaction);
}

bool HostNI::findTransaction(int tag, Transaction*& out)
{
    CLocalLock node(*this);
    for (Transaction* t : _transactions)
        if (t->tag == tag) {
            out = t;
            return true;
        }
    return false;
}

void HostNI::removeTransaction(int tag)
{
    CLocalLock node(*this);
    for (auto it = _transactions.begin(); it != _transactions.end(); ++it)
        if ((*it)->tag == tag) {
            semDelete((*it)->semaphore);
            delete *it;
            _transactions.erase(it);
            return;
        }
}

bool HostNI::waitFor(LtMsgOut* message, bool endsAtResponse, Outcome& outcome)
{
    {
        CLocalLock node(*this);
        if (_closing) {
            msgFree(message);
            return false;
        }
    }
    auto* transaction = new Transaction();
    transaction->endsAtResponse = endsAtResponse;
    addTransaction(transaction);
    const int tag = transaction->tag;
    const SEM_ID semaphore = transaction->semaphore;
    tagAndSend(message, tag);
    if (semTake(semaphore, msToTicksX(WAIT_MS)) == 0) {
        CLocalLock node(*this);
        outcome.completed = true;
        outcome.success = transaction->success;
        outcome.responseArrived = transaction->responseArrived;
        outcome.response = transaction->response;
    } else {
        Logger::error("LON NI has an error while waiting for completion of a message.\n");
    }
    removeTransaction(tag);
    return outcome.completed;
}

bool HostNI::sendAndWait(LtMsgOut* message, kest::base::Buffer& answer)
{
    Outcome outcome;
    if (!waitFor(message, true, outcome)) return false;
    if (!outcome.success || !outcome.responseArrived || (outcome.response.getCode() & kSuccessBit) == 0) return false;
    answer.setData(outcome.response.getData(), static_cast<uint32_t>(outcome.response.getDataLength()));
    return true;
}

bool HostNI::sendAndWaitCode(LtMsgOut* message, int& code, kest::base::Buffer& answer)
{
    Outcome outcome;
    if (!waitFor(message, true, outcome) || !outcome.success) return false;
    if (outcome.responseArrived) {
        code = outcome.response.getCode();
        answer.setData(outcome.response.getData(), static_cast<uint32_t>(outcome.response.getDataLength()));
    }
    return true;
}

bool HostNI::sendAndWaitAck(LtMsgOut* message, LtRespIn& response)
{
    Outcome outcome;
    if (!waitFor(message, false, outcome) || !outcome.success) return false;
    response = outcome.response;
    return true;
}

bool HostNI::sendNoWait(LtMsgOut* message, int tag)
{
    {
        CLocalLock node(*this);
        if (_closing) {
            msgFree(message);
            return false;
        }
    }
    tagAndSend(message, tag);
    return true;
}

// ---------------------------------------------------------------- builders

LtMsgOut* HostNI::prepare(LtMsgOut* message, int service, int code, const uint8_t* data, int length, bool farSide,
                          bool authenticated)
{
    if (!message) return nullptr;
    std::vector<byte> bytes;
    if (farSide) bytes.push_back(static_cast<byte>(code));
    appendValue(bytes, data, length);
    message->setServiceType(service);
    message->setAuthenticated(authenticated);
    message->setCode(farSide ? kFarSideEscape : code);
    if (!message->setData(bytes.data(), static_cast<int>(bytes.size()))) {
        msgFree(message);
        return nullptr;
    }
    return message;
}

LtMsgOut* HostNI::request(const LtUniqueId& neuronId, int service, int code, const uint8_t* data, int length,
                          int txTimer, int retries, bool farSide, bool authenticated)
{
    LtMsgOut* message = allocRequest();
    if (!message) return nullptr;
    message->getAddress().setUniqueId(0, 0, neuronId, txTimer, retries);
    return prepare(message, service, code, data, length, farSide, authenticated);
}

LtMsgOut* HostNI::request(int subnet, int node, int service, int code, const uint8_t* data, int length, int txTimer,
                          int retries, bool authenticated)
{
    LtMsgOut* message = allocRequest();
    if (!message) return nullptr;
    message->getAddress().setSubnetNode(0, subnet, node, txTimer, retries);
    return prepare(message, service, code, data, length, false, authenticated);
}

bool HostNI::fetchNv(int tag, const LtUniqueId& neuronId, int nvIndex, int txTimer, int retries, bool authenticated)
{
    std::vector<byte> data;
    appendIndex(data, nvIndex);
    LtMsgOut* message = request(neuronId, LT_REQUEST, kFetchNv, data.data(), static_cast<int>(data.size()), txTimer,
                                retries, false, authenticated);
    return message && sendNoWait(message, tag);
}

bool HostNI::fetchNv(int tag, int subnet, int node, int nvIndex, int txTimer, int retries, bool authenticated)
{
    std::vector<byte> data;
    appendIndex(data, nvIndex);
    LtMsgOut* message = request(subnet, node, LT_REQUEST, kFetchNv, data.data(), static_cast<int>(data.size()),
                                txTimer, retries, authenticated);
    return message && sendNoWait(message, tag);
}

bool HostNI::sendNvUpdate(int tag, const LtUniqueId& neuronId, const uint8_t* value, int length, int selector,
                          int txTimer, int retries, bool authenticated)
{
    const std::vector<byte> data = nvUpdateData(selector, value, length);
    LtMsgOut* message = request(neuronId, LT_ACKD, nvUpdateCode(selector), data.data(),
                                static_cast<int>(data.size()), txTimer, retries, false, authenticated);
    return message && sendNoWait(message, tag);
}

bool HostNI::sendNvUpdate(int tag, int subnet, int node, const uint8_t* value, int length, int selector,
                          int txTimer, int retries, bool authenticated)
{
    const std::vector<byte> data = nvUpdateData(selector, value, length);
    LtMsgOut* message = request(subnet, node, LT_ACKD, nvUpdateCode(selector), data.data(),
                                static_cast<int>(data.size()), txTimer, retries, authenticated);
    return message && sendNoWait(message, tag);
}

// Sent as a request: a device that does not take the command answers with its failure
// code, which an acknowledged message could not carry back.
bool HostNI::writeNvByIndex(int tag, const LtUniqueId& neuronId, const uint8_t* value, int length, int nvIndex,
                            int txTimer, int retries, bool alternative, bool authenticated)
{
    const std::vector<byte> data = writeByIndexData(alternative, nvIndex, value, length);
    LtMsgOut* message = request(neuronId, LT_REQUEST, alternative ? kWriteByIndexExpanded : kWriteByIndex,
                                data.data(), static_cast<int>(data.size()), txTimer, retries, false, authenticated);
    return message && sendNoWait(message, tag);
}

bool HostNI::writeNvByIndex(int tag, int subnet, int node, const uint8_t* value, int length, int nvIndex, int txTimer,
                            int retries, bool alternative, bool authenticated)
{
    const std::vector<byte> data = writeByIndexData(alternative, nvIndex, value, length);
    LtMsgOut* message = request(subnet, node, LT_REQUEST, alternative ? kWriteByIndexExpanded : kWriteByIndex,
                                data.data(), static_cast<int>(data.size()), txTimer, retries, authenticated);
    return message && sendNoWait(message, tag);
}

bool HostNI::queryRouterTable(const LtUniqueId* neuronId, int txTimer, int retries, const RouterSegment& segment,
                              uint8_t* table, bool farSide, bool authenticated)
{
    if (!neuronId || !table) return false;
    const byte data[] = {segment.toByte()};
    LtMsgOut* message =
        request(*neuronId, LT_REQUEST, kRouterTableQuery, data, 1, txTimer, retries, farSide, authenticated);
    kest::base::Buffer answer;
    if (!message || !sendAndWait(message, answer) || answer.getSize() != kRouterTableSize) return false;
    std::memcpy(table, answer.getData(), kRouterTableSize);
    if (debugOn())
        Logger::debug("LON NI send SendRtrTableQuery to: '%s'%s. Received: %s\n", neuronIdText(*neuronId).c_str(),
                      farSide ? "to router far side" : "", kest::util::BinaryUtils::toString(answer).c_str());
    return true;
}

bool HostNI::updateRouterTable(const LtUniqueId* neuronId, int txTimer, int retries, const RouterSegment& segment,
                               const uint8_t* table, bool farSide, bool authenticated)
{
    if (!neuronId || !table) return false;
    byte data[1 + kRouterTableSize];
    data[0] = segment.toByte();
    std::memcpy(data + 1, table, kRouterTableSize);
    LtMsgOut* message = request(*neuronId, LT_REQUEST, kRouterTableUpdate, data, static_cast<int>(sizeof(data)),
                                txTimer, retries, farSide, authenticated);
    if (!message) return false;
    if (debugOn())
        Logger::debug("LON NI send SendRtrTableUpdate to: '%s'%s. SendData: %s\n", neuronIdText(*neuronId).c_str(),
                      farSide ? "to router far side" : "",
                      kest::util::BinaryUtils::toString(kest::base::Buffer(table, kRouterTableSize)).c_str());
    kest::base::Buffer answer;
    return sendAndWait(message, answer);
}

bool HostNI::setRouterMode(const LtUniqueId* neuronId, int mode, int txTimer, int retries, bool farSide,
                           bool authenticated)
{
    if (!neuronId) return false;
    if (isSelf(*neuronId)) return true;
    const byte data[] = {static_cast<byte>(mode)};
    LtMsgOut* message = request(*neuronId, LT_ACKD, kRouterMode, data, 1, txTimer, retries, farSide, authenticated);
    return message && sendNoWait(message, TAG_UNTRACKED);
}

// ---------------------------------------------------------------- the stack's calls

void HostNI::msgArrives(LtMsgIn* message)
{
    if (!message) return;
    const HostNiCallbacks* callbacks = hostNiCallbacks();
    if (callbacks) {
        switch (message->getCode()) {
        case kServicePinCode:
            if (callbacks->servicePin) {
                LtUniqueId own;
                {
                    CLocalLock node(*this);
                    own = _ownId;
                }
                callbacks->servicePin(own.getData(), message->getData(), message->getDataLength());
            }
            break;
        case kFileTransferCode:
            if (callbacks->fileTransferPacket) callbacks->fileTransferPacket(message);
            break;
        default:
            if (callbacks->explicitMessage) callbacks->explicitMessage(message);
            break;
        }
    }
    release(message);
}

void HostNI::msgCompletes(LtMsgTag* tag, bool success)
{
    if (!tag) return;
    const int index = tag->getIndex();
    bool refused = false;
    dropTag(tag, &refused);
    delete tag;
    const HostNiCallbacks* callbacks = hostNiCallbacks();
    if (index == TAG_FILE_TRANSFER) {
        if (callbacks && callbacks->fileTransferComplete) callbacks->fileTransferComplete(success);
        return;
    }
    if (index == TAG_UNTRACKED) return;
    if (isOwnTag(index)) {
        // Explicit results are reported outside the node lock.
        bool report = false;
        int callerId = -1;
        bool haveResponse = false;
        LtRespIn response;
        {
            CLocalLock node(*this);
            for (auto it = _transactions.begin(); it != _transactions.end(); ++it) {
                Transaction* t = *it;
                if (t->tag != index) continue;
                if (success) t->success = true;
                if (t->explicitMode == 0) {
                    semGive(t->semaphore);
                } else {
                    report = true;
                    callerId = t->callerTransactionId;
                    haveResponse = t->responseArrived;
                    response = t->response;
                    semDelete(t->semaphore);
                    delete t;
                    _transactions.erase(it);
                }
                break;
            }
        }
        // A transaction whose waiter has gone (it ended at the response, or timed out)
        // finishes here and wakes nobody.
        if (report && callbacks && callbacks->explicitResponse)
            callbacks->explicitResponse(callerId, success, haveResponse ? &response : nullptr);
        return;
    }
    if (callbacks && callbacks->externalData) callbacks->externalData(index, nullptr, 0, 0, 0, success && !refused, true);
}

void HostNI::respArrives(LtMsgTag* tag, LtRespIn* response)
{
    if (debugOn())
        Logger::debug("LON NI respArrives: tag: %p, response: %p\n", static_cast<void*>(tag),
                      static_cast<void*>(response));
    if (!tag || !response) {
        if (response) release(response);
        return;
    }
    const int index = tag->getIndex();
    const int code = response->getCode();
    const int length = response->getDataLength();
    const uint8_t* data = response->getData();
    if (debugOn())
        Logger::debug("LON NI respArrives: tagIndex: %d, response code: %02X, length: %d\n", index, code, length);
    const HostNiCallbacks* callbacks = hostNiCallbacks();
    if (index == TAG_FILE_TRANSFER) {
        if (callbacks && callbacks->fileTransferWindow) callbacks->fileTransferWindow(code);
    } else if (index == TAG_UNTRACKED) {
    } else if (isOwnTag(index)) {
        CLocalLock node(*this);
        for (Transaction* t : _transactions) {
            if (t->tag != index) continue;
            t->response = *response;
            t->responseArrived = true;
            if (t->endsAtResponse && t->explicitMode == 0) {
                // The request got through; the rest of the transaction finishes unwaited.
                t->success = true;
                semGive(t->semaphore);
            }
            break;
        }
    } else if ((code & kNvResponseBit) != 0) {
        if (callbacks && callbacks->externalData)
            callbacks->externalData(index, length > 1 ? data + 1 : nullptr, length > 1 ? length - 1 : 0, 0, 0, true,
                                    false);
    } else if ((code & kSuccessBit) != 0) {
        // After the echo of the variable's index: three bytes for an escaped index.
        const int skip = length > 0 && data[0] == 255 ? 3 : 1;
        const int valueLength = length - skip > 0 ? length - skip : 0;
        if (callbacks && callbacks->externalData)
            callbacks->externalData(index, valueLength > 0 ? data + skip : nullptr, valueLength, 0, 0, true, false);
    } else {
        // The device refused the request: its completion must not read as a success.
        {
            CLocalLock node(*this);
            auto it = _tagsOut.find(tag);
            if (it != _tagsOut.end()) it->second = true;
        }
        if (code == 0 && callbacks && callbacks->updateFail) callbacks->updateFail(index);
    }
    release(response);
}
