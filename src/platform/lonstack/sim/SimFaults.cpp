/*
 * Decides how a simulated node misbehaves towards arriving messages and outgoing propagations.
 * Faults sit in one ordered list, and the order counts because the first fault that strikes ends
 * the search. The two questions share the list but not its entries: decide skips busy faults,
 * while refusePropagation looks at nothing else and uses them up. One mutex guards both the list
 * and the random generator.
 */
#include "platform/lonstack/sim/SimFaults.h"

#include <cstring>

namespace lonstack {
namespace sim {

namespace {

struct KindName {
    FaultSpec::Kind kind;
    const char* name;
};

// Both lookups below search this table, so a kind without a row has no name and cannot be read
// back.
const KindName kKinds[] = {
    {FaultSpec::SILENCE, "silence"},   {FaultSpec::DELAY_MS, "delayMs"}, {FaultSpec::FAIL_CODE, "failCode"},
    {FaultSpec::LENGTH, "length"},     {FaultSpec::DROP_PCT, "dropPct"}, {FaultSpec::ACK_ONLY, "ackOnly"},
    {FaultSpec::BUSY, "busy"},
};

} // namespace

const char* FaultSpec::nameOf(Kind kind)
{
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return nullptr;
}

bool FaultSpec::kindOf(const std::string& name, Kind& out)
{
    for (const KindName& k : kKinds)
        if (name == k.name) {
            out = k.kind;
            return true;
        }
    return false;
}

bool FaultSpec::matches(const byte* apdu, int length) const
{
    if (length < 1) return false;
    if (code != ANY && apdu[0] != code) return false;
    // A definite sub-command needs a second byte: code 0x6A with sub 38 matches 6A 26 but not a
    // lone 6A.
    return sub == ANY || (length >= 2 && apdu[1] == sub);
}

void FaultSet::set(const FaultSpec& fault)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (FaultSpec& f : _faults)
        if (f.code == fault.code && f.sub == fault.sub && f.kind == fault.kind) {
            // Overwriting in place keeps the fault's rank in the search order of decide.
            f = fault;
            return;
        }
    _faults.push_back(fault);
}

void FaultSet::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.clear();
}

std::vector<FaultSpec> FaultSet::list() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _faults;
}

LtFault FaultSet::decide(const byte* apdu, int length)
{
    LtFault out;
    std::lock_guard<std::mutex> lock(_mutex);
    // In the order given; a loss that does not strike leaves the others.
    for (const FaultSpec& f : _faults) {
        if (f.kind == FaultSpec::BUSY || !f.matches(apdu, length)) continue;
        switch (f.kind) {
        case FaultSpec::DROP_PCT:
            // With value 25 the draws 0 to 24 out of 0 to 99 lose the message; 0 never strikes,
            // 100 always does.
            if (static_cast<int>(_random() % 100u) < f.value) {
                out.kind = LtFault::DROP;
                return out;
            }
            continue;
        case FaultSpec::SILENCE: out.kind = LtFault::SILENCE; break;
        case FaultSpec::DELAY_MS: out.kind = LtFault::DELAY; break;
        case FaultSpec::FAIL_CODE: out.kind = LtFault::FAIL_CODE; break;
        case FaultSpec::LENGTH: out.kind = LtFault::LENGTH; break;
        case FaultSpec::ACK_ONLY: out.kind = LtFault::ACK_ONLY; break;
        case FaultSpec::BUSY: continue;
        }
        out.value = f.value;
        return out;
    }
    return out;
}

bool FaultSet::refusePropagation()
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (it->kind != FaultSpec::BUSY || it->value <= 0) continue;
        // Value 2 refuses two propagations, and the second erases the fault. Erasing invalidates
        // the iterator, so the loop must not go on.
        if (--it->value == 0) _faults.erase(it);
        return true;
    }
    return false;
}

} // namespace sim
} // namespace lonstack
