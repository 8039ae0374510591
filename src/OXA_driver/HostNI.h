#pragma once

#include "OXA_driver/lon_ltip_config_server/CMutex.h"
#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"
#include "kest/base/Buffer.h"
#include "platform/lonstack/platform/OsLayer.h"
#include "platform/lonstack/stack/LtaBase.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtMsgIn.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtProgramId.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>

namespace lonstack {
class LtLogicalChannel;
}

// The driver's own LonTalk node on the channel of a network interface: every request to a
// field device leaves through it, and every answer, completion and message the stack
// delivers to it goes on to the plug-in's callback table or to the caller waiting for it.
//
// All users reach it through getHostNI, which takes the process-wide LonTalk stack lock
// into the caller's guard: requests are serialised process-wide. The stack's threads that
// deliver answers take only the node lock, so a caller waiting under the stack lock is
// always woken.
class HostNI : public lonstack::LtaBase, public CSemaphore {
public:
    // Tags of messages that are not tracked by a waiting caller.
    static constexpr int TAG_FILE_TRANSFER = -3;
    static constexpr int TAG_UNTRACKED = -2;
    // The node's own tags run from -11 down to -100000, then from -10 again.
    static constexpr int TAG_FIRST = -10;
    static constexpr int TAG_LAST = -100000;
    static constexpr int WAIT_MS = 15000;
    static constexpr int ALLOC_RETRIES = 500;
    static constexpr int ALLOC_RETRY_MS = 100;

    // One request the node tracks.
    struct Transaction {
        int tag = 0;
        lonstack::SEM_ID semaphore = nullptr;
        bool success = false;
        lonstack::LtRespIn response;
        bool responseArrived = false;
        int callerTransactionId = -1;
        // 0: a thread waits; 1: the result goes to the explicit-response callback.
        int explicitMode = 0;
        // The wait ends with the first response rather than with the completion.
        bool endsAtResponse = false;
    };

    // Which 8 bytes of which forwarding table a router-table request names.
    struct RouterSegment {
        int domainIndex = 0;
        int table = 0; // 0 subnet, 1 group
        bool flag = false;
        int segment = 0; // 0 to 3
        // Bit 7 group table, bit 6 domain 1, bit 5 the flag, bits 1-0 the segment.
        uint8_t toByte() const;
    };

    // Registers the node under the index on the channel, with the program id (8 bytes) or
    // the driver's default one.
    HostNI(int index, lonstack::LtLogicalChannel* channel, const uint8_t* programId);
    ~HostNI() override;

    // Takes the stack lock into the guard (held until the guard ends, also when the answer
    // is null) and gives the registered node with the lowest index.
    static HostNI* getHostNI(CMutexLock& guard);

    int getIndex() const { return _index; }
    lonstack::LtErrorType getRegistrationResult() const { return _registration; }
    const lonstack::LtUniqueId& getOwnUniqueId() const { return _ownId; }
    bool setOffline(bool offline);

    // --- requests sent without waiting: the answer comes to the callbacks under the tag ---
    bool fetchNv(int tag, const lonstack::LtUniqueId& neuronId, int nvIndex, int txTimer, int retries,
                 bool authenticated);
    bool fetchNv(int tag, int subnet, int node, int nvIndex, int txTimer, int retries, bool authenticated);
    bool sendNvUpdate(int tag, const lonstack::LtUniqueId& neuronId, const uint8_t* data, int length, int selector,
                      int txTimer, int retries, bool authenticated);
    bool sendNvUpdate(int tag, int subnet, int node, const uint8_t* data, int length, int selector, int txTimer,
                      int retries, bool authenticated);
    // The alternative command is the expanded one.
    bool writeNvByIndex(int tag, const lonstack::LtUniqueId& neuronId, const uint8_t* data, int length, int nvIndex,
                        int txTimer, int retries, bool alternative, bool authenticated);
    bool writeNvByIndex(int tag, int subnet, int node, const uint8_t* data, int length, int nvIndex, int txTimer,
                        int retries, bool alternative, bool authenticated);

    // --- discovery and the node's state (through the router's far side when asked) ---
    // Query ID broadcast in the domain, to the selected devices (unconfiguredOnly: the
    // selected and unconfigured ones). Returns at the first answer, which must fill the
    // buffer; the broadcast goes on in the background and its later answers are dropped.
    bool queryId(int domainIndex, int txTimer, int retries, bool unconfiguredOnly, uint8_t* buffer, int length);
    // To the device, or to every device in the domain when neuronId is null; not waited for.
    // To the node itself nothing is sent.
    bool respondToQuery(const lonstack::LtUniqueId* neuronId, int domainIndex, int txTimer, int retries, bool on,
                        bool authenticated = false);
    // The node itself answers from its own stack.
    bool queryStatus(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, lonstack::LtStatus& status,
                     bool farSide);
    // The classic request, then the expanded one when that fails or answers short.
    bool queryDomain(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                     lonstack::LtDomainConfiguration& domain, bool farSide, int domainIndex,
                     bool authenticated = false);
    // The far side's Neuron ID, read through the near side.
    bool readFarSideNeuronId(const lonstack::LtUniqueId* nearNeuronId, int txTimer, int retries,
                             lonstack::LtUniqueId& farNeuronId, bool authenticated = false);
    // The answer must be exactly 8 bytes.
    bool queryProgramId(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                        lonstack::LtProgramId& programId, bool farSide, bool authenticated = false);
    // The node serves no memory window of its own.
    using lonstack::LtApplication::readMemory;
    using lonstack::LtApplication::writeMemory;
    // count bytes at the address (mode 0 absolute, 1 read-only data, 2 configuration); an
    // answer shorter than count fails and leaves the bytes alone.
    bool readMemory(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, int address, int mode,
                    uint8_t* bytes, int count, bool farSide, bool authenticated = false);

    // --- the node's state and its tables (through the router's far side when asked) ---
    // Needs no configured node; the node itself clears its own counters.
    bool clearStatus(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, bool farSide,
                     bool authenticated);
    // The value after the index echo, at most length bytes: how many were copied, or -1.
    int fetchNvValue(const lonstack::LtUniqueId* neuronId, int nvIndex, int txTimer, int retries, uint8_t* value,
                     int length, bool authenticated);
    // count bytes at the address, or count blocks of 16 bytes in mode 7.
    bool writeMemory(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, int address, int mode, int form,
                     const uint8_t* data, int count, bool farSide, bool authenticated);
    // Not waited for.
    bool recalcChecksum(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, bool farSide,
                        bool authenticated);
    // At most 5 bytes into version.
    bool queryFullVersion(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, uint8_t* version,
                          bool farSide, bool authenticated);
    // The network-management version and capabilities; a device that does not know the
    // request is of version 1 without capabilities. True when the request got through.
    bool queryVersion(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, int& version,
                      int& capabilities, bool farSide, bool authenticated);
    // The expanded form cannot go through a router's near side.
    bool updateDomain(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, int domainIndex,
                      const lonstack::LtDomainConfiguration& domain, bool expanded, bool farSide, bool authenticated);
    // The entry's index names the table entry.
    bool updateAddress(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                       const lonstack::LtAddressConfiguration& entry, bool expanded, bool authenticated);
    bool queryAddress(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                      lonstack::LtAddressConfiguration& entry, bool authenticated);
    bool queryNvConfig(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                       lonstack::LtNetworkVariableConfiguration& entry, bool authenticated);
    bool updateNvConfig(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                        const lonstack::LtNetworkVariableConfiguration& entry, bool expanded, bool authenticated);
    // Every entry of the table (3 address, 5 variables, 6 aliases).
    bool clearTable(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, int tableId, bool authenticated);
    // Not waited for, and nobody hears how it went.
    bool sendNvUpdateUntracked(const lonstack::LtUniqueId* neuronId, const uint8_t* data, int length, int selector,
                               int txTimer, int retries, bool authenticated);
    // Not waited for.
    bool setNodeMode(const lonstack::LtUniqueId* neuronId, int mode, int txTimer, int retries, bool farSide,
                     bool authenticated);
    // Not waited for; the node itself goes on- or offline at once.
    bool setOnline(const lonstack::LtUniqueId* neuronId, bool online, int txTimer, int retries, bool farSide,
                   bool authenticated);
    // Not waited for; the node itself resets its application.
    bool resetNode(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, bool farSide, bool authenticated);
    bool changeState(const lonstack::LtUniqueId* neuronId, int state, int txTimer, int retries, bool farSide,
                     bool authenticated);
    // True once the device acknowledged it.
    bool wink(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, bool farSide, bool authenticated);
    // The window byte, then the packet; its window answer and completion go to the
    // file-transfer callbacks.
    bool sendFileTransferMessage(int subnet, int node, int txTimer, int retries, uint8_t window, const uint8_t* data,
                                 int length, bool withResponse, bool authenticated);

    // --- router tables (through the router's far side when asked) ---
    // The answer must be exactly 8 bytes.
    bool queryRouterTable(const lonstack::LtUniqueId* neuronId, int txTimer, int retries, const RouterSegment& segment,
                          uint8_t* table, bool farSide, bool authenticated);
    bool updateRouterTable(const lonstack::LtUniqueId* neuronId, int txTimer, int retries,
                           const RouterSegment& segment, const uint8_t* table, bool farSide, bool authenticated);
    // Not waited for; to the node itself nothing is sent.
    bool setRouterMode(const lonstack::LtUniqueId* neuronId, int mode, int txTimer, int retries, bool farSide,
                       bool authenticated);

    // --- the send mechanisms ---
    // A message, or null after the retries (logged).
    lonstack::LtMsgOut* allocMessage();
    // Null unless the node is configured and online.
    lonstack::LtMsgOut* allocRequest();
    // Tracked, waited for at most WAIT_MS: true only with an answer that has bit 0x20.
    bool sendAndWait(lonstack::LtMsgOut* message, kest::base::Buffer& answer);
    // True when the request got through; the answer's code and data whatever the code.
    bool sendAndWaitCode(lonstack::LtMsgOut* message, int& code, kest::base::Buffer& answer);
    // True when the message was acknowledged; the last response, if any.
    bool sendAndWaitAck(lonstack::LtMsgOut* message, lonstack::LtRespIn& response);
    // Under the caller's tag (TAG_UNTRACKED, TAG_FILE_TRANSFER or its own). An unacknowledged
    // message under TAG_UNTRACKED ends without a completion.
    bool sendNoWait(lonstack::LtMsgOut* message, int tag);
    // Tracked but not waited for: the result goes to the explicit-response callback under
    // the caller's id.
    bool sendExplicit(lonstack::LtMsgOut* message, int callerTransactionId);
    // A response without data to a request that arrived.
    bool sendResponse(lonstack::LtMsgIn* request, int code);

    // The tags handed to the stack whose completion has not come back yet.
    size_t getTagsHeld();

    // --- list maintenance, under the node lock ---
    // Assigns the next tag and a fresh semaphore.
    void addTransaction(Transaction* transaction);
    bool findTransaction(int tag, Transaction*& out);
    void removeTransaction(int tag);

    // --- the stack's calls ---
    void reset() override { LtaBase::reset(); }
    void msgArrives(lonstack::LtMsgIn* message) override;
    void msgCompletes(lonstack::LtMsgTag* tag, bool success) override;
    void respArrives(lonstack::LtMsgTag* tag, lonstack::LtRespIn* response) override;

private:
    enum class WaitFor { ANSWER, ANSWER_CODE, ACK };
    // What a tracked send handed back.
    struct Outcome {
        bool completed = false;
        bool success = false;
        bool responseArrived = false;
        lonstack::LtRespIn response;
    };

    bool waitFor(lonstack::LtMsgOut* message, bool endsAtResponse, Outcome& outcome);
    // Tags the message and sends it under the node lock, with the transaction's tag when one
    // is given (the list then owns it); false (the message freed) once the node is closing.
    bool submit(lonstack::LtMsgOut* message, int tag, Transaction* transaction);
    // Assigns the next tag and a fresh semaphore and lists it; the node lock is held.
    void enlist(Transaction* transaction);
    // The target is the node itself.
    bool isSelf(const lonstack::LtUniqueId& neuronId) const { return neuronId == _ownId; }
    // Prepared for a request to a device by Neuron ID; null when none could be had.
    lonstack::LtMsgOut* request(const lonstack::LtUniqueId& neuronId, int service, int code, const uint8_t* data,
                                int length, int txTimer, int retries, bool farSide, bool authenticated,
                                int domainIndex = 0);
    lonstack::LtMsgOut* request(int subnet, int node, int service, int code, const uint8_t* data, int length,
                                int txTimer, int retries, bool authenticated);
    lonstack::LtMsgOut* broadcast(int domainIndex, int service, int code, const uint8_t* data, int length,
                                  int txTimer, int retries, bool authenticated);
    // A waited request: the answer's data when its code has the success bit.
    bool ask(const lonstack::LtUniqueId& neuronId, int code, const uint8_t* data, int length, int txTimer,
             int retries, bool farSide, bool authenticated, kest::base::Buffer& answer);
    // A request to a device whose answer only says it was done.
    bool command(const lonstack::LtUniqueId& neuronId, int code, const uint8_t* data, int length, int txTimer,
                 int retries, bool farSide, bool authenticated);
    // Sent under TAG_UNTRACKED.
    bool untracked(const lonstack::LtUniqueId& neuronId, int service, int code, const uint8_t* data, int length,
                   int txTimer, int retries, bool farSide, bool authenticated);
    lonstack::LtMsgOut* address(lonstack::LtMsgOut* message, const lonstack::LtUniqueId& neuronId, int service,
                                int code, const uint8_t* data, int length, int txTimer, int retries, bool farSide,
                                bool authenticated, int domainIndex);
    lonstack::LtMsgOut* prepare(lonstack::LtMsgOut* message, int service, int code, const uint8_t* data, int length,
                                bool farSide, bool authenticated);
    // The stack hands the tags back; the ones still out when the node goes are freed here.
    lonstack::LtMsgTag* newTag(int index);
    bool dropTag(lonstack::LtMsgTag* tag, bool* failed);
    static bool isOwnTag(int tag) { return tag <= TAG_FIRST && tag >= TAG_LAST; }

    std::list<Transaction*> _transactions;
    lonstack::LtUniqueId _ownId;
    int _tagCounter = TAG_FIRST;
    int _index = -1;
    lonstack::LtErrorType _registration = lonstack::LT_NO_ERROR;
    // Set once the node starts going: nothing new is sent, and a woken waiter fails.
    std::atomic<bool> _closing{false};
    // Tags handed to the stack and not yet back; with true, a caller's tag whose request was
    // refused by the device, so that its completion is reported as failed.
    std::map<lonstack::LtMsgTag*, bool> _tagsOut;
    // The one tag of every message sent without a completion: the stack never hands it
    // back, so it is neither listed nor freed.
    lonstack::LtMsgTag _silentTag{TAG_UNTRACKED};
};
