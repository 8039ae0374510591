/*
 * Keeps one record per sender, so that a transaction number seen again is told from a new one. An
 * incoming message goes to repeatOf first. If that returns null, open turns the sender's record,
 * or a new one, into the new transaction. The transaction's answer is stored later through
 * cacheReply, matched by the record's id because the sender may have moved on by then. Time comes
 * in as nowMs, and a record counts as expired once expiresMs is reached.
 */
#include "platform/lonstack/engine/ReceiveRecords.h"

#include <cstring>
#include <random>

namespace lonstack {

// The lengths are compared first, so memcmp covers only domain bytes that count in both keys; what
// lies behind them may differ.
bool RxKey::operator==(const RxKey& o) const
{
    return domainLength == o.domainLength && std::memcmp(domain, o.domain, static_cast<size_t>(domainLength)) == 0 &&
           subnet == o.subnet && node == o.node && priority == o.priority;
}

size_t RxKeyHash::operator()(const RxKey& k) const
{
    // Mixes only fields that operator== compares, so equal keys hash alike. Subnet 1, node 5, no
    // priority and an empty domain give 131 + 35 + 0 = 166.
    size_t h = static_cast<size_t>(k.subnet) * 131u + static_cast<size_t>(k.node) * 7u + (k.priority ? 1u : 0u);
    for (int i = 0; i < k.domainLength; ++i) h = h * 31u + k.domain[i];
    return h;
}

RxKey RxContext::senderKey() const
{
    RxKey sender{};
    std::memcpy(sender.domain, domain, sizeof(sender.domain));
    sender.domainLength = domainLength;
    sender.subnet = sourceSubnet;
    sender.node = sourceNode;
    sender.priority = priority;
    return sender;
}

ReceiveRecords::Record* ReceiveRecords::find(const RxKey& key, uint64_t id)
{
    // Expiry is not looked at here; callers that care compare expiresMs themselves. Ids start at
    // 1, which leaves 0 free to mean any transaction.
    auto it = _records.find(key);
    if (it == _records.end()) return nullptr;
    if (id != 0 && it->second.id != id) return nullptr;
    return &it->second;
}

ReceiveRecords::Record* ReceiveRecords::repeatOf(const RxKey& key, int tid, uint64_t nowMs, Record*& found)
{
    Record* record = found = find(key);
    // found is already set here, so open can reuse an expired or older record without a second
    // lookup.
    if (record == nullptr || record->tid != tid || record->expiresMs <= nowMs) return nullptr;
    record->expiresMs = nowMs + static_cast<uint64_t>(record->lifetimeMs);
    return record;
}

ReceiveRecords::Record* ReceiveRecords::open(const RxContext& ctx, uint64_t nowMs, Record* found)
{
    Record* record = found;
    if (record == nullptr) {
        // Only a sender without a record adds to the map, so the sweep and the limit apply here
        // alone; a known sender gets its record reused even when the map is full.
        if (_records.size() > PRUNE_ABOVE)
            for (auto it = _records.begin(); it != _records.end();)
                it = it->second.expiresMs <= nowMs ? _records.erase(it) : std::next(it);
        if (_records.size() >= MAX_RECORDS) return nullptr;
        record = &_records[ctx.key];
    }
    *record = Record();
    // The new id makes a late cacheReply for the sender's previous transaction miss this record.
    record->id = _nextId++;
    record->tid = ctx.tid;
    record->lifetimeMs = ctx.receiveTimerMs;
    record->expiresMs = nowMs + static_cast<uint64_t>(record->lifetimeMs);
    record->fault = ctx.fault;
    return record;
}

void ReceiveRecords::challenge(Record& record, const LtPacket& original)
{
    record.authPending = true;
    if (_randomState == 0) _randomState = (static_cast<uint64_t>(std::random_device()()) << 32) | 1u;
    for (byte& b : record.challenge) {
        _randomState = _randomState * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<byte>(_randomState >> 56);
    }
    record.original = original;
}

ReceiveRecords::Record* ReceiveRecords::challenged(const RxKey& key, int tid)
{
    Record* record = find(key);
    return record != nullptr && record->authPending && record->tid == tid ? record : nullptr;
}

void ReceiveRecords::proven(Record& record, uint64_t nowMs)
{
    record.authPending = false;
    record.expiresMs = nowMs + static_cast<uint64_t>(record.lifetimeMs);
}

const LtPacket* ReceiveRecords::cachedReply(const RxKey& key, int tid, uint64_t nowMs)
{
    // Unlike repeatOf, a hit here does not extend the record's life.
    Record* record = find(key);
    if (record == nullptr || record->tid != tid || !record->hasReply || record->expiresMs <= nowMs) return nullptr;
    return &record->reply;
}

void ReceiveRecords::cacheReply(const RxKey& key, uint64_t id, const LtPacket& reply)
{
    if (Record* record = find(key, id)) {
        record->reply = reply;
        record->hasReply = true;
    }
}

LtFault ReceiveRecords::faultOf(const RxKey& key, uint64_t id, const LtFault& fallback)
{
    if (Record* record = find(key, id)) return record->fault;
    return fallback;
}

} // namespace lonstack
