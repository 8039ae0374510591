/*
 * Turns what simulated nodes observe into records and keeps them in memory and, when a file is
 * open, as JSON lines. fromTraffic builds a record with the raw platform time and with domain key
 * bytes masked; add makes the time relative, writes the line, stores the record and wakes the
 * waiters. One mutex guards the records, the origin, the capacity and the descriptor, and filters
 * and wait conditions run while it is held.
 */
#include "platform/lonstack/sim/CallLog.h"

#include "platform/lonstack/platform/LtPlatform.h"

#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace lonstack {
namespace sim {

namespace {

// JSON keys of a record.
constexpr const char* kT = "t";
constexpr const char* kNode = "node";
constexpr const char* kDirection = "dir";
constexpr const char* kEvent = "event";
constexpr const char* kService = "service";
constexpr const char* kTid = "tid";
constexpr const char* kCode = "code";
constexpr const char* kSub = "sub";
constexpr const char* kData = "data";
constexpr const char* kSource = "source";
constexpr const char* kDestination = "destination";
constexpr const char* kDuplicate = "duplicate";
constexpr const char* kFault = "fault";
constexpr const char* kNv = "nv";
constexpr const char* kIndex = "index";

constexpr const char* kReceived = "rx";
constexpr const char* kTransmitted = "tx";
constexpr const char* kMaskedByte = "**";
constexpr int kKeyBytes = 6;        // [S] the key bytes of a domain entry on the wire
constexpr int kEntryKeyOffset = 9;  // [S] where they sit in the 15-byte entry
constexpr size_t kSeenRecords = 20; // records shown when a wait times out

// An unknown service gives an empty text, which toJson leaves out.
const char* serviceName(int service)
{
    switch (service) {
    case LT_ACKD: return "ackd";
    case LT_UNACKD_RPT: return "unackdRpt";
    case LT_UNACKD: return "unackd";
    case LT_REQUEST: return "request";
    default: return "";
    }
}

const char* faultName(LtFault::Kind kind)
{
    switch (kind) {
    case LtFault::SILENCE: return "silence";
    case LtFault::DELAY: return "delayMs";
    case LtFault::FAIL_CODE: return "failCode";
    case LtFault::LENGTH: return "length";
    case LtFault::DROP: return "dropPct";
    case LtFault::ACK_ONLY: return "ackOnly";
    default: return "";
    }
}

// Where the key bytes of a domain entry sit in an APDU (code byte at 0), or
// -1: update domain, the expanded update of the domain table, behind any
// number of far-side escapes, and the answers of query domain and its
// expanded form.
int keyOffset(const byte* apdu, int length, bool response)
{
    int shift = 0;
    if (!response)
        while (shift < length && apdu[shift] == 0x7E) ++shift; // each escape puts the real code one further
    // Nothing but escapes, or an empty APDU: there is no code byte to judge by.
    if (length - shift < 1) return -1;
    const byte* a = apdu + shift;
    const int n = length - shift;
    // Where the domain entry starts, counted from the real code byte; -1 while no known layout
    // fits.
    int entry = -1;
    if (response) {
        if (a[0] == 0x2A) entry = 1;                                  // query domain: the entry
        if (a[0] == 0x30 && n >= 3 && a[1] == 38 && a[2] == 2) entry = 3; // expanded query: 38, 2, entry
    } else {
        if (a[0] == 0x63) entry = 2;                                  // update domain: index, entry
        if (a[0] == 0x70 && n >= 3 && a[1] == 37 && a[2] == 2) entry = 5; // 37, 2, index (2), entry
    }
    // Update domain gives 0 + 2 + 9 = 11, so the key is bytes 11 to 16 of the APDU; behind one
    // escape it is bytes 12 to 17. The result may lie past the end of a short APDU, which hexOf
    // tolerates because it only compares against it.
    return entry < 0 ? -1 : shift + entry + kEntryKeyOffset;
}

// Two characters per byte, masked or not, so positions in the text still match the data. A keyFrom
// of 11 masks i from 10 to 15; -1 masks nothing.
std::string hexOf(const byte* data, int length, int keyFrom)
{
    std::string out;
    out.reserve(static_cast<size_t>(2 * (length > 0 ? length : 0)));
    for (int i = 0; i < length; ++i) {
        // i counts from the data, the key offset from the code byte.
        if (keyFrom >= 0 && i + 1 >= keyFrom && i + 1 < keyFrom + kKeyBytes) {
            out += kMaskedByte;
            continue;
        }
        char high = 0;
        char low = 0;
        kest::util::BinaryUtils::getHexChars(data[i], high, low);
        out += high;
        out += low;
    }
    return out;
}

// The meaning of the numbers depends on the type: for a group, node carries the group number, and
// for a broadcast only subnet is used.
std::string addressText(int type, int subnet, int node, const byte* id)
{
    switch (type) {
    case LT_ADDRESS_SUBNET_NODE: return std::to_string(subnet) + "/" + std::to_string(node);
    case LT_ADDRESS_GROUP: return "group " + std::to_string(node);
    case LT_ADDRESS_GROUP_ACK: return std::to_string(subnet) + "/group";
    case LT_ADDRESS_BROADCAST: return "broadcast " + std::to_string(subnet);
    case LT_ADDRESS_UNIQUE_ID: return id != nullptr ? "id " + hexOf(id, LtUniqueId::LENGTH, -1) : "id";
    default: return "";
    }
}

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

} // namespace

// Time, node and event are in each line; the other keys appear only when set. Numbers use -1 for
// unset because 0 is a valid value and must be written.
std::string CallRecord::toJson() const
{
    kest::json::Value v(kest::json::JT_Object);
    v[kT] = t;
    v[kNode] = node;
    if (!direction.empty()) v[kDirection] = direction;
    v[kEvent] = event;
    if (!service.empty()) v[kService] = service;
    if (tid >= 0) v[kTid] = tid;
    if (code >= 0) v[kCode] = code;
    if (sub >= 0) v[kSub] = sub;
    if (!data.empty()) v[kData] = data;
    if (!source.empty()) v[kSource] = source;
    if (!destination.empty()) v[kDestination] = destination;
    if (duplicate) v[kDuplicate] = true;
    if (!fault.empty()) v[kFault] = fault;
    if (!nv.empty()) v[kNv] = nv;
    if (index >= 0) v[kIndex] = index;
    return v.stringify();
}

CallLog::CallLog() : _originMs(nowMs()) {}

// Affects later records only: those already added hold times worked out from the former origin.
void CallLog::setOrigin(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _originMs = ms;
}

CallLog::~CallLog() { closeFile(); }

bool CallLog::openFile(const std::string& path)
{
    // Opened before the lock is taken and the old descriptor closed, so a failed open leaves the
    // current file in use.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
    return true;
}

void CallLog::closeFile()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd >= 0) ::close(_fd);
    // The destructor closes again; without the reset it would close a number the process may have
    // reused by then.
    _fd = -1;
}

void CallLog::add(CallRecord record)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The times are unsigned, so an earlier one would wrap to a huge value. With an origin of
        // 5000, 5250 becomes 250 and 4990 becomes 0.
        record.t = record.t > _originMs ? record.t - _originMs : 0;
        if (_fd >= 0) {
            // One write per line: a line in the file is always whole, also
            // when the process is ended right after.
            const std::string line = record.toJson() + "\n";
            size_t done = 0;
            while (done < line.size()) {
                // An interrupted write is repeated and a short one goes on with the rest. Any
                // other failure ends the attempt, but the record still reaches memory.
                const ssize_t n = ::write(_fd, line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        }
        // Moved only after toJson has read it.
        _records.push_back(std::move(record));
        trim();
    }
    _changed.notify_all();
}

void CallLog::trim()
{
    if (_records.size() <= _capacity) return;
    // Dropping a quarter at once spares moving the whole vector on every add at the limit: with a
    // capacity of 100000, record 100001 leaves the newest 75000. Below a capacity of 4 the quarter
    // is 0 and the full capacity stays.
    const size_t keep = _capacity - _capacity / 4;
    _records.erase(_records.begin(), _records.end() - static_cast<std::ptrdiff_t>(keep));
}

void CallLog::setCapacity(size_t records)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A capacity of 0 would make trim drop each record as soon as it is added, and no wait could
    // see it.
    _capacity = records > 0 ? records : 1;
    trim();
}

void CallLog::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _records.clear();
}

// Returns copies, which stay valid after clear or trim. The filter must not call back into this
// log, because the mutex is held and is not recursive.
std::vector<CallRecord> CallLog::calls(const CallFilter& filter) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!filter) return _records;
    std::vector<CallRecord> out;
    for (const CallRecord& r : _records)
        if (filter(r)) out.push_back(r);
    return out;
}

bool CallLog::waitFor(const std::function<bool(const std::vector<CallRecord>&)>& done, int timeoutMs,
                      std::string* seen) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The condition is tested before the first sleep, so a zero or negative timeout still checks
    // once. It runs under the lock and must not call into this log.
    const bool ok = _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                      [&] { return done(_records); });
    if (!ok && seen != nullptr) {
        seen->assign(std::to_string(_records.size()) + " records");
        // With 25 records the text begins at index 5 and shows the last 20.
        const size_t first = _records.size() > kSeenRecords ? _records.size() - kSeenRecords : 0;
        for (size_t i = first; i < _records.size(); ++i) *seen += "\n" + _records[i].toJson();
    }
    return ok;
}

// Records already in memory count too, but trimmed ones do not, so a count above the capacity
// cannot be reached. Unlike in calls, the filter must not be empty: calling an empty std::function
// throws.
bool CallLog::waitForCount(const CallFilter& filter, size_t count, int timeoutMs, std::string* seen) const
{
    return waitFor(
        [&](const std::vector<CallRecord>& records) {
            size_t n = 0;
            for (const CallRecord& r : records) n += filter(r) ? 1u : 0u;
            return n >= count;
        },
        timeoutMs, seen);
}

CallRecord CallLog::fromTraffic(const std::string& node, const LtTrafficEvent& event)
{
    CallRecord r;
    // The raw platform clock; add subtracts the origin, so the record must pass through it once.
    r.t = nowMs();
    r.node = node;
    r.tid = event.tid;
    r.code = event.code;
    const byte* apdu = event.apdu;
    // Without an APDU the length is 0, which keeps the later steps from reading through the null
    // pointer.
    const int length = apdu != nullptr ? event.apduLength : 0;
    if (length >= 2 && (event.code == 0x60 || event.code == 0x70 || event.code == 0x7E)) r.sub = apdu[1];
    switch (event.kind) {
    case LtTrafficEvent::RECEIVED:
    case LtTrafficEvent::DUPLICATE:
    case LtTrafficEvent::DROPPED:
        r.direction = kReceived;
        // A duplicate is logged as an ordinary message and told apart by its flag; only a drop has
        // its own event name.
        r.event = event.kind == LtTrafficEvent::DROPPED ? CallRecord::DROPPED : CallRecord::MESSAGE;
        r.service = serviceName(event.service);
        r.duplicate = event.kind == LtTrafficEvent::DUPLICATE;
        r.fault = faultName(event.fault);
        r.source = std::to_string(event.sourceSubnet) + "/" + std::to_string(event.sourceNode);
        r.destination =
            addressText(event.destinationType, event.destinationSubnet, event.destinationNode, event.destinationId);
        break;
    case LtTrafficEvent::TRANSMITTED:
        r.direction = kTransmitted;
        switch (event.pdu) {
        case LtTrafficEvent::ACK: r.event = CallRecord::ACK; break;
        case LtTrafficEvent::RESPONSE: r.event = CallRecord::RESPONSE; break;
        case LtTrafficEvent::CHALLENGE: r.event = CallRecord::CHALLENGE; break;
        case LtTrafficEvent::AUTH_REPLY: r.event = CallRecord::AUTH_REPLY; break;
        case LtTrafficEvent::REMINDER: r.event = CallRecord::REMINDER; break;
        // Only messages carry a service name; for the answers above it stays empty.
        default:
            r.event = CallRecord::MESSAGE;
            r.service = serviceName(event.service);
            break;
        }
        r.source = std::to_string(event.sourceSubnet) + "/" + std::to_string(event.sourceNode);
        r.destination =
            addressText(event.destinationType, event.destinationSubnet, event.destinationNode, event.destinationId);
        break;
    case LtTrafficEvent::STATE:
        r.event = CallRecord::STATE;
        // For a state event the code field holds the new state, so it moves to index and code is
        // unset again. Returning here also skips the data text.
        r.index = event.code;
        r.code = -1;
        r.tid = -1;
        return r;
    case LtTrafficEvent::RESET:
        r.event = CallRecord::RESET;
        r.tid = -1;
        return r;
    // A fresh record, so the time and node filled in above are not passed on; the empty event
    // marks it.
    default: return CallRecord(); // no record
    }
    if (length > 1) {
        const bool response = event.kind == LtTrafficEvent::TRANSMITTED && event.pdu == LtTrafficEvent::RESPONSE;
        // The data starts behind the code byte while the key offset counts from it; hexOf evens
        // that out. An update domain of 17 bytes gives 16 data bytes, of which the last six are
        // masked.
        r.data = hexOf(apdu + 1, length - 1, keyOffset(apdu, length, response));
    }
    return r;
}

} // namespace sim
} // namespace lonstack
