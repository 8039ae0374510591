/*
 * Runs a LonTalk node of the driver's own, sends requests to field devices from it and matches
 * completions and responses to whoever asked. A call builds its message through request(),
 * broadcast() or address(), then blocks in waitFor() or returns at once through sendNoWait() or
 * sendExplicit(). Outgoing messages, except responses, all pass submit(), which attaches the tag
 * that later leads respArrives() and msgCompletes() to a waiting transaction or a driver callback.
 * The transactions and outstanding tags are shared between callers and the application thread
 * under the node lock; the registry of nodes is under the stack lock instead.
 */
#include "OXA_driver/HostNI.h"

#include "OXA_driver/HostCallbacks.h"
#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtReadOnlyData.h"

#include <algorithm>
#include <cstring>
#include <vector>

using kest::base::Logger;
using kest::lon_driver::hostNiCallbacks;
using kest::lon_driver::HostNiCallbacks;
using namespace lonstack;

namespace {

// The driver's program id when its creator gives none.
const byte kDefaultProgramId[LtProgramId::LENGTH] = {0x90, 0x01, 0x03, 0x01, 0x02, 0x81, 0x04, 0x01};

// Some codes serve several commands, told apart by the data sent with them: 0x60 is kQueryVersion
// with a first byte of 1 and kWriteByIndex with 2; 0x70 is kWink without data,
// kWriteByIndexExpanded with 8, and kExpanded with sub-command 32, 37 or 38. Changing a leading
// data byte therefore changes the command.
constexpr int kServicePinCode = 127;
constexpr int kFileTransferCode = 62;
constexpr int kFarSideEscape = 0x7E;
constexpr int kFetchNv = 0x73;
constexpr int kQueryStatus = 0x51;
constexpr int kQueryId = 0x61;
constexpr int kRespondToQuery = 0x62;
constexpr int kQueryDomain = 0x6A;
constexpr int kReadMemory = 0x6D;
constexpr int kExpanded = 0x70;
constexpr int kExpandedQuery = 38;
constexpr int kDomainTable = 2;
constexpr int kReadOnlyMode = 1;
constexpr int kProgramIdOffset = 13;
constexpr int kWriteByIndex = 0x60;
constexpr int kWriteByIndexExpanded = 0x70;
constexpr int kRouterMode = 0x74;
constexpr int kRouterTableUpdate = 0x76;
constexpr int kRouterTableQuery = 0x7B;
constexpr int kClearStatus = 0x53;
constexpr int kQueryFullVersion = 0x59;
constexpr int kQueryVersion = 0x60;
constexpr int kUpdateDomain = 0x63;
constexpr int kUpdateAddress = 0x66;
constexpr int kQueryAddress = 0x67;
constexpr int kQueryNvConfig = 0x68;
constexpr int kUpdateNvConfig = 0x6B;
constexpr int kNodeMode = 0x6C;
constexpr int kWriteMemory = 0x6E;
constexpr int kRecalcChecksum = 0x6F;
constexpr int kWink = 0x70;
constexpr int kExpandedUpdate = 37;
constexpr int kExpandedClear = 32;
constexpr int kAddressTable = 3;
constexpr int kNvTable = 5;
constexpr int kAliasTable = 6;
constexpr int kModeOffline = 0;
constexpr int kModeOnline = 1;
constexpr int kModeReset = 2;
constexpr int kModeChangeState = 3;
constexpr int kBlockMode = 7;
constexpr int kBlockSize = 16;
constexpr int kFullVersionSize = 5;
// Tested in the code of a response, not of a request. For example 0x33 has the bit and counts as
// an answer, while 0x13 lacks it and counts as a refusal.
constexpr int kSuccessBit = 0x20;
// Marks a network variable message in both directions: nvUpdateCode() sets it on updates, and
// respArrives() tests it before kSuccessBit, because the selector bits below it can happen to
// include 0x20.
constexpr int kNvResponseBit = 0x80;
constexpr int kRouterTableSize = 8;

// The registered nodes by index, guarded by the stack lock.
std::map<int, HostNI*>& registry()
{
    // Created at first use. The map holds plain pointers and owns no node; each node enters itself
    // in its constructor and leaves in its destructor.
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
    // 255 is the escape marker, so index 255 itself already needs the long form: 254 becomes FE,
    // 255 becomes FF 00 FF and 300 becomes FF 01 2C.
    if (index < 255) {
        data.push_back(static_cast<byte>(index));
        return;
    }
    data.push_back(255);
    data.push_back(static_cast<byte>(index >> 8));
    data.push_back(static_cast<byte>(index));
}

// A null value or a length of zero or less adds nothing, so the message then carries just its
// header bytes.
void appendValue(std::vector<byte>& data, const uint8_t* value, int length)
{
    if (value && length > 0) data.insert(data.end(), value, value + length);
}

// The selector is split over the message: its low eight bits lead the data here, its upper six go
// into the code through nvUpdateCode(). Both must be given the same selector.
std::vector<byte> nvUpdateData(int selector, const uint8_t* value, int length)
{
    std::vector<byte> data{static_cast<byte>(selector & 0xFF)};
    appendValue(data, value, length);
    return data;
}

// With selector 0x2A05 the code is 0x80 | 0x2A = 0xAA, and nvUpdateData() begins with 05. Bits
// above the fourteenth are lost.
int nvUpdateCode(int selector) { return kNvResponseBit | ((selector >> 8) & 0x3F); }

// Unlike appendIndex() this uses two index bytes whatever the index: 5 gives 02 00 05 and 300
// gives 02 01 2C. The first byte has to fit the message code chosen by the caller, see
// writeNvByIndex().
std::vector<byte> writeByIndexData(bool alternative, int nvIndex, const uint8_t* value, int length)
{
    std::vector<byte> data{static_cast<byte>(alternative ? 8 : 2), static_cast<byte>(nvIndex >> 8),
                           static_cast<byte>(nvIndex)};
    appendValue(data, value, length);
    return data;
}

// The code, the bytes it holds and where it came from: not the whole 228-byte buffer.
void copyResponse(LtRespIn& to, const LtRespIn& from)
{
    to.setCode(from.getCode());
    to.setData(from.getData(), from.getDataLength());
    to.getAddress() = from.getAddress();
}

} // namespace

uint8_t HostNI::RouterSegment::toByte() const
{
    // A segment 2 with table set, domain index 1 and no flag gives 0x80 | 0x40 | 0x02 = 0xC2. Just
    // one bit is left for the domain, so any index from 1 up looks the same, and the segment
    // number is cut to 0 to 3.
    return static_cast<uint8_t>((table != 0 ? 0x80 : 0) | (domainIndex >= 1 ? 0x40 : 0) | (flag ? 0x20 : 0) |
                                (segment & 0x03));
}

// Registers the node and stays offline until its identity is read; it is put in the registry last,
// so that nobody finds it half set up. If registration fails, the object exists but remains
// offline and unlisted, with the reason in _registration.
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
        // A later node with the same index takes over the entry. The destructor therefore compares
        // the pointer before it erases, or an older node would remove its successor.
        registry()[index] = this;
    }
}

// The order matters: wake the waiters, leave the registry, stop the application thread, shut the
// stack down, and free transactions and tags last, because the stack's calls reach them until
// then.
HostNI::~HostNI()
{
    // Waiting callers wake first and find no success; they hold the stack lock for their
    // request, which ends once they are woken.
    {
        CLocalLock node(*this);
        // Set under the node lock, the same one submit() holds when it tests the flag and lists a
        // transaction. A request is thus either refused there or already in the list that is woken
        // here.
        _closing.store(true);
        for (Transaction* t : _transactions) semGive(t->semaphore);
    }
    {
        // A caller that came through getHostNI() keeps this lock while it uses the node, so
        // getting it means that caller is finished.
        CMutexLock guard(&GetLonTalkStackLock());
        auto it = registry().find(_index);
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    // Neither lock is held here: the application thread may be waiting for the node lock.
    stopApp();
    shutDown();
    CLocalLock node(*this);
    // A waiter removes its own transaction in waitFor(), so what normally remains is explicit ones
    // whose completion never came.
    for (Transaction* t : _transactions) {
        semDelete(t->semaphore);
        delete t;
    }
    _transactions.clear();
    // Tags that completed were taken out of the map by dropTag() before msgCompletes() deleted
    // them, so each one left here is deleted once.
    for (auto& entry : _tagsOut) delete entry.first;
    _tagsOut.clear();
}

// Returns the registered node with the lowest index, or null when there is none. The caller's
// guard is locked in both cases and has to stay locked for as long as the node is used, since the
// destructor waits for that lock before it goes on.
HostNI* HostNI::getHostNI(CMutexLock& guard)
{
    guard.Lock(&GetLonTalkStackLock());
    std::map<int, HostNI*>& nodes = registry();
    return nodes.empty() ? nullptr : nodes.begin()->second;
}

bool HostNI::setOffline(bool offline)
{
    // The qualified name is needed: without it the method would call itself. The answer is true
    // whatever the stack does.
    LtDeviceStack::setOffline(offline);
    return true;
}

// ---------------------------------------------------------------- send mechanisms

LtMsgOut* HostNI::allocMessage()
{
    // Makes ALLOC_RETRIES + 1 attempts and sleeps between them, but not after the last. Closing is
    // checked on every pass, so a node that is going down does not sit out the remaining retries.
    for (int attempt = 0; attempt <= ALLOC_RETRIES; ++attempt) {
        if (_closing.load()) return nullptr;
        if (LtMsgOut* message = msgAlloc()) return message;
        if (attempt < ALLOC_RETRIES) taskDelay(msToTicksX(ALLOC_RETRY_MS));
    }
    Logger::error("Allocation of a LonTalk message failed\n");
    return nullptr;
}

LtMsgOut* HostNI::allocRequest()
{
    // The low four bits hold the node's state. Unless it is configured, the builders that allocate
    // here return null and the calls fail without sending; clearStatus() uses allocMessage()
    // directly to get round this check.
    if ((getModeAndState() & 0x0F) != LtStatus::STATE_CONFIGURED) return nullptr;
    return allocMessage();
}

// The caller holds the node lock. The map value starts as false and turns true when the device
// refuses the request. The tag object belongs to msgCompletes(), which deletes it, or to the
// destructor if no completion comes.
LtMsgTag* HostNI::newTag(int index)
{
    auto* tag = new LtMsgTag(index);
    _tagsOut[tag] = false;
    return tag;
}

// Takes the tag out of the map and hands over its refusal mark, but leaves deleting the object to
// the caller. False means the tag was not held, and then *failed is left as it was.
bool HostNI::dropTag(LtMsgTag* tag, bool* failed)
{
    CLocalLock node(*this);
    auto it = _tagsOut.find(tag);
    if (it == _tagsOut.end()) return false;
    if (failed) *failed = it->second;
    _tagsOut.erase(it);
    return true;
}

// Takes over the message and the transaction whatever happens: on false both are gone and the
// caller must not touch them. When a transaction is given, its freshly assigned tag replaces the
// tag argument.
bool HostNI::submit(LtMsgOut* message, int tag, Transaction* transaction)
{
    // Closing is looked at where the transaction is listed: a node that goes after this
    // finds it and wakes it.
    if (!message) {
        delete transaction;
        return false;
    }
    CLocalLock node(*this);
    if (_closing.load()) {
        delete transaction;
        msgFree(message);
        return false;
    }
    if (transaction) {
        enlist(transaction);
        tag = transaction->tag;
    }
    const int service = message->getServiceType();
    // Acknowledged messages and requests get a tag of their own even when untracked;
    // msgCompletes() deletes it and reports nothing.
    if (tag == TAG_UNTRACKED && (service == LT_UNACKD || service == LT_UNACKD_RPT)) {
        // Nobody hears how it went: its completion would only wake the application thread.
        message->setCompletionWanted(false);
        // One shared member for all silent messages. It is neither in _tagsOut nor ever deleted,
        // and msgCompletes() knows it by its address.
        message->setTag(&_silentTag);
    } else {
        message->setTag(newTag(tag));
    }
    // The node lock is still held, so a completion handled on the application thread waits until
    // submit() has finished, and the node cannot start closing between listing and sending.
    send(message, true);
    return true;
}

// Counts messages whose completion is still outstanding. Those sent with the silent tag are not in
// the map and do not count.
size_t HostNI::getTagsHeld()
{
    CLocalLock node(*this);
    return _tagsOut.size();
}

// For callers without the node lock; submit() already holds it and calls enlist() directly.
void HostNI::addTransaction(Transaction* transaction)
{
    CLocalLock node(*this);
    enlist(transaction);
}

void HostNI::enlist(Transaction* transaction)
{
    // Tags run downwards from TAG_FIRST to TAG_LAST and then start again at TAG_FIRST. This range
    // is set apart from the tags callers choose, which is how isOwnTag() can tell a transaction
    // from a driver tag. The caller holds the node lock.
    if (_tagCounter <= TAG_LAST)
        _tagCounter = TAG_FIRST;
    else
        --_tagCounter;
    transaction->tag = _tagCounter;
    // Created empty, so that the first semTake() blocks until a response, a completion or the
    // destructor gives it.
    transaction->semaphore = semBCreatez(SEM_Q_FIFO, SEM_EMPTY);
    transaction->success = false;
    _transactions.push_back(transaction);
}

// The lock is released on return, so the pointer is good only until the transaction is removed, by
// its waiter or by an explicit completion.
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

// Frees the semaphore together with the transaction, so nobody may still be waiting on it. An
// unknown tag changes nothing.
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

// Blocks until the transaction is woken or WAIT_MS has passed. With endsAtResponse the first
// response is enough; without it only the completion ends the wait. The result says that the
// request ended, not that it succeeded: that is in the outcome.
bool HostNI::waitFor(LtMsgOut* message, bool endsAtResponse, Outcome& outcome)
{
    auto* transaction = new Transaction();
    transaction->endsAtResponse = endsAtResponse;
    // On failure submit() has already deleted the transaction, so it must not be read or removed
    // here.
    if (!submit(message, 0, transaction)) return false;
    // The transaction can still be read after sending because msgCompletes() deletes explicit ones
    // only; a waited one stays until removeTransaction() below.
    const int tag = transaction->tag;
    const SEM_ID semaphore = transaction->semaphore;
    if (semTake(semaphore, msToTicksX(WAIT_MS)) == 0) {
        // The lock keeps respArrives() and msgCompletes() from changing the transaction while it
        // is copied.
        CLocalLock node(*this);
        // Woken by a node that goes: whatever arrived, the request did not end here.
        outcome.completed = !_closing.load();
        outcome.success = transaction->success;
        outcome.responseArrived = transaction->responseArrived;
        copyResponse(outcome.response, transaction->response);
    } else {
        Logger::error("LON NI has an error while waiting for completion of a message.\n");
    }
    // Needed after a timeout too: a late response or completion then finds no transaction, instead
    // of one whose caller has left.
    removeTransaction(tag);
    return outcome.completed;
}

// The strictest of the waiting calls: the transaction must succeed, a response must have come and
// its code must have the success bit. A refusal by the device is thus false, the same as silence,
// and the answer is left untouched.
bool HostNI::sendAndWait(LtMsgOut* message, kest::base::Buffer& answer)
{
    Outcome outcome;
    if (!waitFor(message, true, outcome)) return false;
    if (!outcome.success || !outcome.responseArrived || (outcome.response.getCode() & kSuccessBit) == 0) return false;
    answer.setData(outcome.response.getData(), static_cast<uint32_t>(outcome.response.getDataLength()));
    return true;
}

// Unlike sendAndWait() this lets a refusal through, so the caller can judge the code itself.
// Without a response the result may still be true, with code and answer unchanged; the caller
// should set code to a recognisable value first.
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

// Waits for the completion instead of a response, which suits acknowledged messages: their success
// comes with the completion. The response copied out is empty if none arrived.
bool HostNI::sendAndWaitAck(LtMsgOut* message, LtRespIn& response)
{
    Outcome outcome;
    if (!waitFor(message, false, outcome) || !outcome.success) return false;
    copyResponse(response, outcome.response);
    return true;
}

// Returns without waiting. The result comes later through the explicitResponse callback under
// callerTransactionId, when msgCompletes() also frees the transaction. On false no callback
// follows.
bool HostNI::sendExplicit(LtMsgOut* message, int callerTransactionId)
{
    if (!message) return false;
    auto* transaction = new Transaction();
    transaction->callerTransactionId = callerTransactionId;
    transaction->explicitMode = 1;
    return submit(message, 0, transaction);
}

// Answers with a code and no data. The request itself is not released here; for one that came
// through msgArrives() that happens after the callback returns.
bool HostNI::sendResponse(LtMsgIn* request, int code)
{
    if (!request || _closing.load()) return false;
    LtRespOut* response = respAlloc(request);
    if (!response) return false;
    response->setCode(code);
    send(response);
    return true;
}

// True means only that the message was handed to the stack. What comes of it is reported under the
// tag: TAG_FILE_TRANSFER goes to the file transfer callbacks, TAG_UNTRACKED to nobody, and a tag
// of the caller's to externalData.
bool HostNI::sendNoWait(LtMsgOut* message, int tag)
{
    return submit(message, tag, nullptr);
}

// ---------------------------------------------------------------- builders

LtMsgOut* HostNI::prepare(LtMsgOut* message, int service, int code, const uint8_t* data, int length, bool farSide,
                          bool authenticated)
{
    // Null passes through, so a builder can hand in the result of a failed allocation. A message
    // that cannot take its data is freed below, and the caller sees null in both cases.
    if (!message) return nullptr;
    std::vector<byte> bytes;
    // For a router's far side the real code moves into the data and the message goes out under the
    // escape code: kQueryStatus with no data becomes code 0x7E with the single byte 51.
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

// Takes over the message it is given. It does not look at the node's state, which is left to the
// allocation: request() passes allocRequest(), while clearStatus() passes allocMessage().
LtMsgOut* HostNI::address(LtMsgOut* message, const LtUniqueId& neuronId, int service, int code, const uint8_t* data,
                          int length, int txTimer, int retries, bool farSide, bool authenticated, int domainIndex)
{
    if (!message) return nullptr;
    message->getAddress().setUniqueId(domainIndex, 0, neuronId, txTimer, retries);
    return prepare(message, service, code, data, length, farSide, authenticated);
}

LtMsgOut* HostNI::request(const LtUniqueId& neuronId, int service, int code, const uint8_t* data, int length,
                          int txTimer, int retries, bool farSide, bool authenticated, int domainIndex)
{
    return address(allocRequest(), neuronId, service, code, data, length, txTimer, retries, farSide, authenticated,
                   domainIndex);
}

LtMsgOut* HostNI::request(int subnet, int node, int service, int code, const uint8_t* data, int length, int txTimer,
                          int retries, bool authenticated)
{
    // Checked here and not left to prepare(), because the address is written into the message
    // first.
    LtMsgOut* message = allocRequest();
    if (!message) return nullptr;
    // Subnet and node are addressed in domain index 0, and this form has no far side.
    message->getAddress().setSubnetNode(0, subnet, node, txTimer, retries);
    return prepare(message, service, code, data, length, false, authenticated);
}

LtMsgOut* HostNI::broadcast(int domainIndex, int service, int code, const uint8_t* data, int length, int txTimer,
                            int retries, bool authenticated)
{
    LtMsgOut* message = allocRequest();
    if (!message) return nullptr;
    message->getAddress().setBroadcast(domainIndex, 0, 0, txTimer, retries);
    return prepare(message, service, code, data, length, false, authenticated);
}

// Request and blocking wait in one. False covers a failed allocation, a timeout, a failed
// transaction and a refusal alike.
bool HostNI::ask(const LtUniqueId& neuronId, int code, const uint8_t* data, int length, int txTimer, int retries,
                 bool farSide, bool authenticated, kest::base::Buffer& answer)
{
    LtMsgOut* message = request(neuronId, LT_REQUEST, code, data, length, txTimer, retries, farSide, authenticated);
    return message && sendAndWait(message, answer);
}

// The value arrives later through externalData under this tag, after respArrives() has removed the
// index echo. The tag must lie outside the transactions' own range, or the response would be
// looked up as a transaction.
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

// The device finds the variable by its selector, not by its index. With an ordinary caller tag,
// the completion reaches externalData with the last argument true.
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
    // The alternative flag has to choose the code and the leading data byte together: 0x70 goes
    // with 8, and 0x60 with 2.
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

bool HostNI::queryId(int domainIndex, int txTimer, int retries, bool unconfiguredOnly, uint8_t* buffer, int length)
{
    if (!buffer || length < 0) return false;
    const byte data[] = {static_cast<byte>(unconfiguredOnly ? 2 : 1)};
    // Several devices may answer the broadcast, but the wait ends at the first response and
    // respArrives() ignores later ones, so one call gives one identity.
    LtMsgOut* message = broadcast(domainIndex, LT_REQUEST, kQueryId, data, 1, txTimer, retries, false);
    kest::base::Buffer answer;
    if (!message || !sendAndWait(message, answer)) return false;
    // A cut identity would name another device.
    if (static_cast<int>(answer.getSize()) < length) return false;
    std::memcpy(buffer, answer.getData(), static_cast<size_t>(length));
    return true;
}

bool HostNI::respondToQuery(const LtUniqueId* neuronId, int domainIndex, int txTimer, int retries, bool on,
                            bool authenticated)
{
    // The node does not answer its own queries: a request to itself would only wait out its
    // retries, holding back every request behind it.
    if (neuronId && isSelf(*neuronId)) return true;
    const byte data[] = {static_cast<byte>(on ? 1 : 0)};
    // Without a Neuron ID this goes to the whole domain, unacknowledged but repeated, and submit()
    // then silences its completion. A single device is asked for an acknowledgement instead,
    // though its outcome is not reported either.
    LtMsgOut* message =
        neuronId ? request(*neuronId, LT_ACKD, kRespondToQuery, data, 1, txTimer, retries, false, authenticated,
                           domainIndex)
                 : broadcast(domainIndex, LT_UNACKD_RPT, kRespondToQuery, data, 1, txTimer, retries, authenticated);
    return message && sendNoWait(message, TAG_UNTRACKED);
}

bool HostNI::queryStatus(const LtUniqueId* neuronId, int txTimer, int retries, LtStatus& status, bool farSide)
{
    if (!neuronId) return false;
    // The node's own status is read straight from the stack, without a message; farSide, timer and
    // retries do not matter then.
    if (isSelf(*neuronId)) return retrieveStatus(status) == LT_NO_ERROR;
    kest::base::Buffer answer;
    if (!ask(*neuronId, kQueryStatus, nullptr, 0, txTimer, retries, farSide, false, answer)) return false;
    return status.fromLonTalk(answer.getData(), static_cast<int>(answer.getSize()));
}

bool HostNI::queryDomain(const LtUniqueId* neuronId, int txTimer, int retries, LtDomainConfiguration& domain,
                         bool farSide, int domainIndex, bool authenticated)
{
    if (!neuronId) return false;
    const std::string target = neuronIdText(*neuronId);
    const char* side = farSide ? "to router far side" : "";
    const bool info = Logger::_logLevel >= Logger::INFO;
    // The classic query goes first. If it fails, or its answer is too short or cannot be parsed,
    // the expanded command is tried, so an unreachable device can cost two full waits.
    const byte classic[] = {static_cast<byte>(domainIndex)};
    if (info) Logger::info("LON NI send QueryDomain to: '%s'%s.\n", target.c_str(), side);
    kest::base::Buffer answer;
    if (ask(*neuronId, kQueryDomain, classic, 1, txTimer, retries, farSide, authenticated, answer)) {
        if (info)
            Logger::info("LON NI get response for QueryDomain from: '%s with length: %d\n", target.c_str(),
                         static_cast<int>(answer.getSize()));
        if (answer.getSize() >= LtDomainConfiguration::STYLE0_SIZE) {
            // Parsed into a local copy, so the caller's domain stays unchanged when parsing fails.
            LtDomainConfiguration read(domainIndex);
            if (read.fromLonTalk(answer.getData(), static_cast<int>(answer.getSize()))) {
                domain = read;
                return true;
            }
        }
    }
    // The index takes two bytes here, of which the high one is fixed at 0: domain index 1 is sent
    // as 26 02 00 01 in hexadecimal.
    const byte expanded[] = {kExpandedQuery, kDomainTable, 0, static_cast<byte>(domainIndex)};
    if (info) Logger::info("LON NI send enumerate Domain to: '%s'%s.\n", target.c_str(), side);
    answer.clear();
    if (!ask(*neuronId, kExpanded, expanded, 4, txTimer, retries, farSide, authenticated, answer)) return false;
    const int length = static_cast<int>(answer.getSize());
    if (info) Logger::info("LON NI get response for enumerate Domain from: '%s with length: %d\n", target.c_str(), length);
    // The entry follows the echo of sub-command and table.
    if (length - 2 < LtDomainConfiguration::STYLE0_SIZE) return false;
    LtDomainConfiguration read(domainIndex);
    if (!read.fromLonTalk(answer.getData() + 2, length - 2)) return false;
    domain = read;
    return true;
}

bool HostNI::readFarSideNeuronId(const LtUniqueId* nearNeuronId, int txTimer, int retries, LtUniqueId& farNeuronId,
                                 bool authenticated)
{
    if (!nearNeuronId) return false;
    // Read-only data from address 0, on the far side.
    const byte data[] = {kReadMemory, kReadOnlyMode, 0, 0, LtUniqueId::LENGTH};
    kest::base::Buffer answer;
    // Written out by hand in the form prepare() gives to far side messages: the escape as code and
    // the real command as first data byte. Hence farSide is false here; true would wrap it a
    // second time.
    if (!ask(*nearNeuronId, kFarSideEscape, data, static_cast<int>(sizeof(data)), txTimer, retries, false,
             authenticated, answer) ||
        answer.getSize() < static_cast<uint32_t>(LtUniqueId::LENGTH))
        return false;
    farNeuronId = LtUniqueId(answer.getData());
    return true;
}

bool HostNI::queryProgramId(const LtUniqueId* neuronId, int txTimer, int retries, LtProgramId& programId,
                            bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    // Reads LtProgramId::LENGTH bytes from kProgramIdOffset in the read-only data. The answer must
    // have exactly that length, or the program id is not touched.
    const byte data[] = {kReadOnlyMode, 0, kProgramIdOffset, LtProgramId::LENGTH};
    kest::base::Buffer answer;
    if (!ask(*neuronId, kReadMemory, data, static_cast<int>(sizeof(data)), txTimer, retries, farSide, authenticated,
             answer) ||
        answer.getSize() != static_cast<uint32_t>(LtProgramId::LENGTH))
        return false;
    programId.setData(answer.getData());
    return true;
}

bool HostNI::readMemory(const LtUniqueId* neuronId, int txTimer, int retries, int address, int mode, uint8_t* bytes,
                        int count, bool farSide, bool authenticated)
{
    // The count travels in a single byte, which limits a read to 255. Of the address only the low
    // 16 bits are sent, high byte first: 0x1234 goes as 12 34.
    if (!neuronId || !bytes || count < 0 || count > 255) return false;
    const byte data[] = {static_cast<byte>(mode), static_cast<byte>(address >> 8), static_cast<byte>(address),
                         static_cast<byte>(count)};
    kest::base::Buffer answer;
    if (!ask(*neuronId, kReadMemory, data, static_cast<int>(sizeof(data)), txTimer, retries, farSide, authenticated,
             answer) ||
        answer.getSize() < static_cast<uint32_t>(count))
        return false;
    // An answer longer than asked for is cut to count, so the caller's buffer needs no more than
    // that.
    std::memcpy(bytes, answer.getData(), static_cast<size_t>(count));
    return true;
}

bool HostNI::queryRouterTable(const LtUniqueId* neuronId, int txTimer, int retries, const RouterSegment& segment,
                              uint8_t* table, bool farSide, bool authenticated)
{
    if (!neuronId || !table) return false;
    const byte data[] = {segment.toByte()};
    LtMsgOut* message =
        request(*neuronId, LT_REQUEST, kRouterTableQuery, data, 1, txTimer, retries, farSide, authenticated);
    kest::base::Buffer answer;
    // Anything but exactly eight bytes is a failure, and the caller's table, which must have room
    // for eight, stays as it was.
    if (!message || !sendAndWait(message, answer) || answer.getSize() != kRouterTableSize) return false;
    std::memcpy(table, answer.getData(), kRouterTableSize);
    if (Logger::debugOn())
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
    // Sent as a request and waited for, so a router that refuses the table makes the call fail.
    // The nine bytes are the segment byte followed by the table.
    LtMsgOut* message = request(*neuronId, LT_REQUEST, kRouterTableUpdate, data, static_cast<int>(sizeof(data)),
                                txTimer, retries, farSide, authenticated);
    if (!message) return false;
    if (Logger::debugOn())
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
    // For the node itself nothing is sent and the call counts as done.
    if (isSelf(*neuronId)) return true;
    const byte data[] = {static_cast<byte>(mode)};
    LtMsgOut* message = request(*neuronId, LT_ACKD, kRouterMode, data, 1, txTimer, retries, farSide, authenticated);
    return message && sendNoWait(message, TAG_UNTRACKED);
}

// Waits for the device's answer and throws its data away; the result shows whether the device
// accepted. untracked() is the counterpart that does not wait.
bool HostNI::command(const LtUniqueId& neuronId, int code, const uint8_t* data, int length, int txTimer, int retries,
                     bool farSide, bool authenticated)
{
    kest::base::Buffer answer;
    return ask(neuronId, code, data, length, txTimer, retries, farSide, authenticated, answer);
}

// True says only that the message was submitted. A later failure or refusal is not reported to
// anyone.
bool HostNI::untracked(const LtUniqueId& neuronId, int service, int code, const uint8_t* data, int length,
                       int txTimer, int retries, bool farSide, bool authenticated)
{
    LtMsgOut* message = request(neuronId, service, code, data, length, txTimer, retries, farSide, authenticated);
    return message && sendNoWait(message, TAG_UNTRACKED);
}

bool HostNI::clearStatus(const LtUniqueId* neuronId, int txTimer, int retries, bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    // The qualified name picks the stack's own operation, which clears this node's counters
    // without a message.
    if (isSelf(*neuronId)) return LtDeviceStack::clearStatus() == LT_NO_ERROR;
    // Also a node that is not configured may clear a device's counters.
    LtMsgOut* message = address(allocMessage(), *neuronId, LT_REQUEST, kClearStatus, nullptr, 0, txTimer, retries,
                                farSide, authenticated, 0);
    kest::base::Buffer answer;
    return message && sendAndWait(message, answer);
}

// Returns the number of value bytes copied, which may be 0, or -1 on failure. A value longer than
// the buffer is cut without notice, so a result equal to length does not prove that the value was
// complete.
int HostNI::fetchNvValue(const LtUniqueId* neuronId, int nvIndex, int txTimer, int retries, uint8_t* value,
                         int length, bool authenticated)
{
    if (!neuronId || !value || length < 0) return -1;
    std::vector<byte> data;
    appendIndex(data, nvIndex);
    kest::base::Buffer answer;
    if (!ask(*neuronId, kFetchNv, data.data(), static_cast<int>(data.size()), txTimer, retries, false, authenticated,
             answer))
        return -1;
    const int size = static_cast<int>(answer.getSize());
    // The answer starts with the echo of the index in the form appendIndex() uses. For index 5 an
    // answer 05 01 F4 skips one byte and leaves two; for index 300 an answer FF 01 2C 07 skips
    // three and leaves one.
    const int skip = size > 0 && answer.getData()[0] == 255 ? 3 : 1;
    // An answer without its index echo holds no value.
    if (size < skip) return -1;
    const int copied = std::min(length, size - skip);
    if (copied > 0) std::memcpy(value, answer.getData() + skip, static_cast<size_t>(copied));
    return copied;
}

bool HostNI::writeMemory(const LtUniqueId* neuronId, int txTimer, int retries, int address, int mode, int form,
                         const uint8_t* data, int count, bool farSide, bool authenticated)
{
    if (!neuronId || count < 0 || count > 255) return false;
    // In block mode count means blocks of 16 bytes, so a count of 3 needs 48 bytes at data. The
    // count byte sent to the device remains 3.
    const int size = mode == kBlockMode ? count * kBlockSize : count;
    // A write without its data would be refused by the device.
    if (size > 0 && !data) return false;
    std::vector<byte> bytes{static_cast<byte>(mode), static_cast<byte>(address >> 8), static_cast<byte>(address),
                            static_cast<byte>(count), static_cast<byte>(form)};
    appendValue(bytes, data, size);
    return command(*neuronId, kWriteMemory, bytes.data(), static_cast<int>(bytes.size()), txTimer, retries, farSide,
                   authenticated);
}

bool HostNI::recalcChecksum(const LtUniqueId* neuronId, int txTimer, int retries, bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    const byte data[] = {1};
    // Goes out without waiting, so a true result does not mean that the checksum has been
    // recalculated.
    return untracked(*neuronId, LT_ACKD, kRecalcChecksum, data, 1, txTimer, retries, farSide, authenticated);
}

bool HostNI::queryFullVersion(const LtUniqueId* neuronId, int txTimer, int retries, uint8_t* version, bool farSide,
                              bool authenticated)
{
    if (!neuronId || !version) return false;
    kest::base::Buffer answer;
    if (!ask(*neuronId, kQueryFullVersion, nullptr, 0, txTimer, retries, farSide, authenticated, answer)) return false;
    // The buffer must have room for five bytes. A shorter answer fills just the front and still
    // counts as success, so the caller should clear the buffer beforehand.
    const size_t copied = std::min<size_t>(kFullVersionSize, answer.getSize());
    if (copied > 0) std::memcpy(version, answer.getData(), copied);
    return true;
}

bool HostNI::queryVersion(const LtUniqueId* neuronId, int txTimer, int retries, int& version, int& capabilities,
                          bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    const byte data[] = {1};
    LtMsgOut* message = request(*neuronId, LT_REQUEST, kQueryVersion, data, 1, txTimer, retries, farSide, authenticated);
    // Stays at -1 if the transaction succeeds without a response, so that this is not mistaken for
    // code 0, which has a meaning of its own below.
    int code = -1;
    kest::base::Buffer answer;
    // sendAndWait() would turn a response with code 0 into a plain failure; here that code is an
    // answer.
    if (!message || !sendAndWaitCode(message, code, answer)) return false;
    if (code == 0) {
        // A device of the first version does not know the request.
        version = 1;
        capabilities = 0;
    } else if (code == kSuccessBit && answer.getSize() >= 4 && answer.getData()[0] == 1) {
        // An answer 01 02 01 04 gives version 2 and capabilities 1 * 256 + 4 = 260. The leading 1
        // must match the byte that was sent.
        version = answer.getData()[1];
        capabilities = answer.getData()[2] * 256 + answer.getData()[3];
    }
    // Also true when neither case above applied. Version and capabilities then keep the caller's
    // values, so they should be set before the call.
    return true;
}

bool HostNI::updateDomain(const LtUniqueId* neuronId, int txTimer, int retries, int domainIndex,
                          const LtDomainConfiguration& domain, bool expanded, bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    std::vector<byte> data;
    // The expanded form puts the sub-command, the table and a high index byte of 0 in front, and
    // the index byte follows in both forms: domain 1 starts with 25 02 00 01 in hexadecimal, or
    // with just 01.
    if (expanded) data = {kExpandedUpdate, kDomainTable, 0};
    data.push_back(static_cast<byte>(domainIndex));
    byte entry[LtDomainConfiguration::STYLE0_SIZE];
    if (domain.toLonTalk(entry, sizeof(entry), 0) < 0) return false;
    data.insert(data.end(), entry, entry + sizeof(entry));
    return command(*neuronId, expanded ? kExpanded : kUpdateDomain, data.data(), static_cast<int>(data.size()),
                   txTimer, retries, expanded ? false : farSide, authenticated);
}

bool HostNI::updateAddress(const LtUniqueId* neuronId, int txTimer, int retries, const LtAddressConfiguration& entry,
                           bool expanded, bool authenticated)
{
    if (!neuronId) return false;
    const int index = entry.getIndex();
    std::vector<byte> data;
    // The entry's own index chooses the row in the device's table. The expanded form carries it in
    // two bytes and the classic one in a single byte, so only the expanded form reaches a row
    // above 255.
    if (expanded)
        data = {kExpandedUpdate, kAddressTable, static_cast<byte>(index >> 8), static_cast<byte>(index)};
    else
        data = {static_cast<byte>(index)};
    // Sized for the larger form 2; the number of bytes sent is what toLonTalk() returns, and a
    // negative size means the entry cannot be expressed in the chosen form.
    byte bytes[LtAddressConfiguration::FORM2_SIZE];
    const int size = entry.toLonTalk(bytes, sizeof(bytes), expanded ? 2 : 1);
    if (size < 0) return false;
    data.insert(data.end(), bytes, bytes + size);
    return command(*neuronId, expanded ? kExpanded : kUpdateAddress, data.data(), static_cast<int>(data.size()),
                   txTimer, retries, false, authenticated);
}

bool HostNI::queryAddress(const LtUniqueId* neuronId, int txTimer, int retries, LtAddressConfiguration& entry,
                          bool authenticated)
{
    if (!neuronId) return false;
    // The entry is input as well as output: its index says which row to read, and its present
    // contents are sent along.
    std::vector<byte> data{static_cast<byte>(entry.getIndex())};
    byte bytes[LtAddressConfiguration::FORM1_SIZE] = {};
    // An entry that has no classic form goes as an unbound one.
    if (entry.toLonTalk(bytes, sizeof(bytes), 1) < 0) std::memset(bytes, 0, sizeof(bytes));
    data.insert(data.end(), bytes, bytes + sizeof(bytes));
    kest::base::Buffer answer;
    if (!ask(*neuronId, kQueryAddress, data.data(), static_cast<int>(data.size()), txTimer, retries, false,
             authenticated, answer))
        return false;
    // Starts as a copy of the caller's entry, so that it keeps the index, and replaces it only
    // after the answer has been parsed.
    LtAddressConfiguration read(entry);
    if (!read.fromLonTalk(answer.getData(), static_cast<int>(answer.getSize()), 1)) return false;
    entry = read;
    return true;
}

bool HostNI::queryNvConfig(const LtUniqueId* neuronId, int txTimer, int retries, LtNetworkVariableConfiguration& entry,
                           bool authenticated)
{
    if (!neuronId) return false;
    std::vector<byte> data;
    appendIndex(data, entry.getIndex());
    kest::base::Buffer answer;
    if (!ask(*neuronId, kQueryNvConfig, data.data(), static_cast<int>(data.size()), txTimer, retries, false,
             authenticated, answer))
        return false;
    LtNetworkVariableConfiguration read(entry);
    const int size = static_cast<int>(answer.getSize());
    if (!read.fromLonTalk(answer.getData(), size, 1, 0)) return false;
    // An answer longer than a plain entry is taken for an alias; the length is the only sign used
    // here.
    read.setAlias(size > LtNetworkVariableConfigurationBase::FORM1_NV_SIZE ? 1 : 0);
    // Puts back the index that was asked for, so the entry still names the same variable after
    // parsing.
    read.setIndex(entry.getIndex());
    entry = read;
    return true;
}

bool HostNI::updateNvConfig(const LtUniqueId* neuronId, int txTimer, int retries,
                            const LtNetworkVariableConfiguration& entry, bool expanded, bool authenticated)
{
    if (!neuronId) return false;
    const int index = entry.getIndex();
    std::vector<byte> data;
    // The expanded form names the alias or the variable table and uses a plain two-byte index. The
    // classic form has no table byte and escapes the index instead: 300 goes as 01 2C in the first
    // and as FF 01 2C in the second.
    if (expanded) {
        data = {kExpandedUpdate, static_cast<byte>(entry.isAlias() ? kAliasTable : kNvTable),
                static_cast<byte>(index >> 8), static_cast<byte>(index)};
    } else {
        appendIndex(data, index);
    }
    byte bytes[LtNetworkVariableConfigurationBase::FORM2_ALIAS_SIZE];
    const int size = entry.toLonTalk(bytes, sizeof(bytes), 1, expanded ? 2 : 1, 0);
    if (size < 0) return false;
    data.insert(data.end(), bytes, bytes + size);
    return command(*neuronId, expanded ? kExpanded : kUpdateNvConfig, data.data(), static_cast<int>(data.size()),
                   txTimer, retries, false, authenticated);
}

bool HostNI::clearTable(const LtUniqueId* neuronId, int txTimer, int retries, int tableId, bool authenticated)
{
    if (!neuronId) return false;
    const byte data[] = {kExpandedClear, static_cast<byte>(tableId), 0, 0, 255, 255};
    return command(*neuronId, kExpanded, data, static_cast<int>(sizeof(data)), txTimer, retries, false, authenticated);
}

// Builds the same update as sendNvUpdate(), but no callback follows, so the caller cannot learn
// whether the device acknowledged it.
bool HostNI::sendNvUpdateUntracked(const LtUniqueId* neuronId, const uint8_t* value, int length, int selector,
                                   int txTimer, int retries, bool authenticated)
{
    if (!neuronId) return false;
    const std::vector<byte> data = nvUpdateData(selector, value, length);
    return untracked(*neuronId, LT_ACKD, nvUpdateCode(selector), data.data(), static_cast<int>(data.size()), txTimer,
                     retries, false, authenticated);
}

bool HostNI::setNodeMode(const LtUniqueId* neuronId, int mode, int txTimer, int retries, bool farSide,
                         bool authenticated)
{
    if (!neuronId) return false;
    // Sends the mode byte alone, whereas setOnline(), resetNode() and changeState() use the same
    // code with a second byte.
    const byte data[] = {static_cast<byte>(mode)};
    return untracked(*neuronId, LT_ACKD, kNodeMode, data, 1, txTimer, retries, farSide, authenticated);
}

bool HostNI::setOnline(const LtUniqueId* neuronId, bool online, int txTimer, int retries, bool farSide,
                       bool authenticated)
{
    if (!neuronId) return false;
    // The node's own mode is switched directly in the stack; no message is sent.
    if (isSelf(*neuronId)) return setOffline(!online);
    const byte data[] = {static_cast<byte>(online ? kModeOnline : kModeOffline), 0};
    return untracked(*neuronId, LT_ACKD, kNodeMode, data, 2, txTimer, retries, farSide, authenticated);
}

bool HostNI::resetNode(const LtUniqueId* neuronId, int txTimer, int retries, bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    if (isSelf(*neuronId)) {
        // Qualified to run the base class's reset on this node.
        LtaBase::reset();
        return true;
    }
    const byte data[] = {kModeReset, 0};
    // Unacknowledged and untracked, so submit() gives it the silent tag: nothing at all is heard
    // of the outcome.
    return untracked(*neuronId, LT_UNACKD, kNodeMode, data, 2, txTimer, retries, farSide, authenticated);
}

bool HostNI::changeState(const LtUniqueId* neuronId, int state, int txTimer, int retries, bool farSide,
                         bool authenticated)
{
    if (!neuronId) return false;
    const byte data[] = {kModeChangeState, static_cast<byte>(state)};
    // Waits for the device's answer, unlike the other mode changes here, so the result tells
    // whether the device accepted the new state.
    return command(*neuronId, kNodeMode, data, 2, txTimer, retries, farSide, authenticated);
}

bool HostNI::wink(const LtUniqueId* neuronId, int txTimer, int retries, bool farSide, bool authenticated)
{
    if (!neuronId) return false;
    LtMsgOut* message = request(*neuronId, LT_ACKD, kWink, nullptr, 0, txTimer, retries, farSide, authenticated);
    LtRespIn response;
    // Succeeds once the device has acknowledged. The response object is only there to satisfy the
    // call and is not looked at.
    return message && sendAndWaitAck(message, response);
}

bool HostNI::sendFileTransferMessage(int subnet, int node, int txTimer, int retries, uint8_t window,
                                     const uint8_t* data, int length, bool withResponse, bool authenticated)
{
    // The window byte precedes the payload. Only the form sent as a request can bring back a
    // response, whose code goes to fileTransferWindow; the completion goes to fileTransferComplete
    // in both forms.
    std::vector<byte> bytes{window};
    appendValue(bytes, data, length);
    LtMsgOut* message = request(subnet, node, withResponse ? LT_REQUEST : LT_UNACKD, kFileTransferCode, bytes.data(),
                                static_cast<int>(bytes.size()), txTimer, retries, authenticated);
    return message && sendNoWait(message, TAG_FILE_TRANSFER);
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
                    // Copied under the lock so that the callback runs without it and may call back
                    // into the node.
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
    // Done on every path, with or without a callback. A callback must therefore take what it needs
    // from the message before it returns.
    release(message);
}

// Last step in the life of a message: frees its tag and passes the outcome to the waiting caller,
// the explicit callback or externalData. The silent tag is the exception and is left alone.
void HostNI::msgCompletes(LtMsgTag* tag, bool success)
{
    if (!tag) return;
    if (tag == &_silentTag) {
        Logger::debug("LON NI drops a completion it did not ask for\n");
        return;
    }
    // Read first, because the tag is deleted a few steps below while the index is still needed.
    const int index = tag->getIndex();
    bool refused = false;
    // Fetches the mark respArrives() left if the device refused, and takes the tag out of the map
    // before it is deleted, so the destructor cannot delete it again.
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
        bool found = false;
        LtRespIn response;
        {
            CLocalLock node(*this);
            for (auto it = _transactions.begin(); it != _transactions.end(); ++it) {
                Transaction* t = *it;
                if (t->tag != index) continue;
                found = true;
                // Only ever raised here: if a response already marked the transaction as
                // successful, a failed completion does not take that back.
                if (success) t->success = true;
                // A waited transaction is just woken, since its waiter still reads it and frees
                // it. An explicit one has no waiter and is freed here, which is why its results
                // are copied first.
                if (t->explicitMode == 0) {
                    semGive(t->semaphore);
                } else {
                    report = true;
                    callerId = t->callerTransactionId;
                    haveResponse = t->responseArrived;
                    if (haveResponse) copyResponse(response, t->response);
                    semDelete(t->semaphore);
                    delete t;
                    _transactions.erase(it);
                }
                break;
            }
        }
        // A transaction whose waiter has gone (it ended at the response, or timed out)
        // finishes here and wakes nobody.
        if (!found && Logger::debugOn())
            Logger::debug("LON NI drops the completion of tag %d: nobody waits for it\n", index);
        if (report && callbacks && callbacks->explicitResponse)
            callbacks->explicitResponse(callerId, success, haveResponse ? &response : nullptr);
        return;
    }
    // The last argument true marks the end, where respArrives() passes false for a value. A
    // request that got through but was refused by the device is reported as failed.
    if (callbacks && callbacks->externalData) callbacks->externalData(index, nullptr, 0, 0, 0, success && !refused, true);
}

// Takes an answer to one of the node's own requests. The tag is not freed here, since the
// completion that follows still needs it.
void HostNI::respArrives(LtMsgTag* tag, LtRespIn* response)
{
    if (Logger::debugOn())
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
    if (Logger::debugOn())
        Logger::debug("LON NI respArrives: tagIndex: %d, response code: %02X, length: %d\n", index, code, length);
    const HostNiCallbacks* callbacks = hostNiCallbacks();
    if (index == TAG_FILE_TRANSFER) {
        // Only the response's code is passed on; its data is not used.
        if (callbacks && callbacks->fileTransferWindow) callbacks->fileTransferWindow(code);
    } else if (index == TAG_UNTRACKED) {
    } else if (isOwnTag(index)) {
        CLocalLock node(*this);
        bool found = false;
        for (Transaction* t : _transactions) {
            if (t->tag != index) continue;
            found = true;
            // The caller was woken by the first one: later answers of a broadcast change nothing.
            if (t->responseArrived) break;
            copyResponse(t->response, *response);
            t->responseArrived = true;
            // Explicit transactions, and those waiting for an acknowledgement, keep the response
            // and go on until msgCompletes().
            if (t->endsAtResponse && t->explicitMode == 0) {
                // The request got through; the rest of the transaction finishes unwaited.
                t->success = true;
                semGive(t->semaphore);
            }
            break;
        }
        if (!found && Logger::debugOn())
            Logger::debug("LON NI drops a response of tag %d: nobody waits for it\n", index);
    } else if ((code & kNvResponseBit) != 0) {
        if (callbacks && callbacks->externalData)
            callbacks->externalData(index, length > 1 ? data + 1 : nullptr, length > 1 ? length - 1 : 0, 0, 0, true,
                                    false);
    } else if ((code & kSuccessBit) != 0) {
        // After the echo of the variable's index: three bytes for an escaped index.
        const int skip = length > 0 && data[0] == 255 ? 3 : 1;
        // Kept from going negative when the answer is shorter than its echo: two bytes beginning
        // with 255 would otherwise give 2 - 3 = -1.
        const int valueLength = length - skip > 0 ? length - skip : 0;
        if (callbacks && callbacks->externalData)
            callbacks->externalData(index, valueLength > 0 ? data + skip : nullptr, valueLength, 0, 0, true, false);
    } else {
        // The device refused the request: its completion must not read as a success.
        {
            CLocalLock node(*this);
            auto it = _tagsOut.find(tag);
            // Only marked here; msgCompletes() picks the mark up through dropTag() and turns the
            // success of the transaction into a failure.
            if (it != _tagsOut.end()) it->second = true;
        }
        // Only code 0 is reported at once through updateFail. Other refusals show up solely in the
        // completion.
        if (code == 0 && callbacks && callbacks->updateFail) callbacks->updateFail(index);
    }
    // Until this point the data pointers handed to the callbacks refer to the response itself, so
    // a callback has to copy a value it wants to keep.
    release(response);
}
