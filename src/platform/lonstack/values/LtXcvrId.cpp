/*
 * Looks up transceiver names and parameters by id, first among records set at run time and then in
 * a constant built-in table. The three getters share find, which applies that order. setRecord
 * adds to the run-time overlay and resetTable empties its index. One mutex guards the overlay.
 */
#include "platform/lonstack/values/LtXcvrId.h"

#include <deque>
#include <map>
#include <mutex>

namespace lonstack {

namespace {

struct XcvrRecord {
    LtXcvrIdData data;
    // When false, commParams is only zero filler and getCommParams returns false.
    bool hasCommParams;
    byte commParams[LtCommParams::SIZE];
};

// [D] the whole table: names and parameters are this stack's.
const XcvrRecord kTable[] = {
    {{0, "IP-10/Ethernet"}, false, {}},
    {{1, "TP/XF-78"}, false, {}},
    {{3, "TP/XF-1250"}, false, {}},
    {{4, "TP/FT-10"}, true, {0x25, 0x2E, 0x08, 0x05, 0x0C, 0x0E, 0x0F, 0x00, 0x04, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {{5, "TP/RS485-39"}, false, {}},
    {{7, "RF-10"}, false, {}},
    {{9, "PL-10"}, false, {}},
    {{10, "TP/RS485-625"}, false, {}},
    {{11, "TP/RS485-1250"}, false, {}},
    {{12, "TP/RS485-78"}, false, {}},
    {{14, "PL-20C"}, false, {}},
    {{15, "PL-20N"}, false, {}},
    {{16, "PL-30C"}, true, {0x2C, 0x2E, 0x1E, 0x05, 0x0C, 0x00, 0x0F, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {{17, "PL-30N"}, true, {0x2C, 0x2E, 0x1E, 0x05, 0x0C, 0x00, 0x0F, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
    {{19, "PL-40C"}, false, {}},
    {{20, "PL-40N"}, false, {}},
    {{21, "RF-433"}, false, {}},
    {{22, "IR-20"}, false, {}},
    {{23, "IR-40"}, false, {}},
    {{24, "FO-10"}, false, {}},
    {{25, "IP-70"}, false, {}},
    {{30, "FT-10/F"}, false, {}},
    {{133, "IP-10L"}, false, {}},
    {{146, "Custom"}, false, {}},
    {{154, "IP-852"}, false, {}},
    {{207, "PL-20C/A"}, false, {}},
    {{222, "PL-20N/A"}, false, {}},
    {{223, "PL-20C/B"}, false, {}},
};

const XcvrRecord* builtIn(int id)
{
    for (const XcvrRecord& record : kTable)
        if (record.data.id == id) return &record;
    return nullptr;
}

// Records from a description. Kept for the life of the process, because
// callers hold the pointers they were given.
struct Overlay {
    std::mutex mutex;
    // A deque does not move its elements on push_back, so the c_str() and record pointers already
    // given out stay good. A vector could move them.
    std::deque<std::string> names;
    std::deque<XcvrRecord> records;
    // Points at the newest record of each id; replaced ones stay in the deque.
    std::map<int, const XcvrRecord*> byId;
};

Overlay& overlay()
{
    // Built on the first call, so it is ready even for a call made during static initialization.
    static Overlay instance;
    return instance;
}

const XcvrRecord* find(int id)
{
    {
        // The lock covers just the index lookup. The record can be read after it is released,
        // because stored records are not changed or removed.
        std::lock_guard<std::mutex> lock(overlay().mutex);
        auto it = overlay().byId.find(id);
        if (it != overlay().byId.end()) return it->second;
    }
    return builtIn(id);
}

} // namespace

const LtXcvrIdData* LtXcvrId::getXcvrIdData(int id)
{
    const XcvrRecord* record = find(id);
    return record != nullptr ? &record->data : nullptr;
}

const char* LtXcvrId::getXcvrName(int id)
{
    const XcvrRecord* record = find(id);
    return record != nullptr ? record->data.name : NOT_DEFINED;
}

bool LtXcvrId::getCommParams(int id, LtCommParams& out)
{
    const XcvrRecord* record = find(id);
    if (record == nullptr || !record->hasCommParams) return false;
    out.setData(record->commParams);
    return true;
}

bool LtXcvrId::setRecord(int id, const std::string& name, const LtCommParams* params, std::string& error)
{
    if (id < 0 || id > MAX_ID) {
        error = "transceiver id out of range";
        return false;
    }
    // NOT_DEFINED is refused because getXcvrName returns it for an id without a record.
    if (name.empty() || name.find('_') != std::string::npos || name == NOT_DEFINED) {
        error = "transceiver name empty or with '_'";
        return false;
    }
    // Compares with the names in force, so a built-in name becomes free once its own id is
    // renamed. The id being set is skipped and may keep its name. find takes the mutex itself, so
    // this loop must run before the lock below is taken.
    for (int other = 0; other <= MAX_ID; ++other) {
        if (other == id) continue;
        const XcvrRecord* record = find(other);
        if (record != nullptr && name == record->data.name) {
            error = "transceiver name used by another id";
            return false;
        }
    }
    Overlay& o = overlay();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.names.push_back(name);
    // The name pointer must refer to the stored copy, not to the caller's string, so the name is
    // pushed first.
    XcvrRecord record{{id, o.names.back().c_str()}, params != nullptr, {}};
    if (params != nullptr) params->getData(record.commParams);
    o.records.push_back(record);
    o.byId[id] = &o.records.back();
    return true;
}

void LtXcvrId::resetTable()
{
    std::lock_guard<std::mutex> lock(overlay().mutex);
    overlay().byId.clear();
}

} // namespace lonstack
