#include "platform/lonstack/channel/LtNetworkDescription.h"

#include "platform/lonstack/channel/LtSegment.h"
#include "platform/lonstack/platform/LtJson.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace lonstack {

namespace {

constexpr const char* kLocalAddress = "localAddress";
constexpr const char* kXcvrTable = "xcvrTable";
constexpr const char* kSegments = "segments";
constexpr const char* kInterfaces = "interfaces";
constexpr const char* kId = "id";
constexpr const char* kName = "name";
constexpr const char* kCommParams = "commParams";
constexpr const char* kLatency = "latencyMs";
constexpr const char* kLoss = "lossPct";
constexpr const char* kDuplicate = "duplicatePct";
constexpr const char* kDown = "down";
constexpr const char* kSegment = "segment";
constexpr const char* kXcvrId = "xcvrId";
constexpr const char* kStartError = "startError";
constexpr const char* kLinkOpen = "linkOpen";
constexpr const char* kSelfTest = "selfTest";

struct SegmentSettings {
    std::string name;
    int latencyMs = 0;
    int lossPercent = 0;
    int duplicatePercent = 0;
    bool down = false;
};

struct XcvrSettings {
    int id = 0;
    std::string name;
    bool hasParams = false;
    LtCommParams params;
};

struct Parsed {
    bool hasLocalAddress = false;
    uint32_t localAddress = 0;
    std::vector<XcvrSettings> xcvrs;
    std::vector<SegmentSettings> segments;
    std::map<std::string, std::shared_ptr<LtInterfaceState>> interfaces;
};

struct State {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::string, std::shared_ptr<LtInterfaceState>> interfaces;
};

State& state()
{
    static State instance;
    return instance;
}

bool hexBytes(const std::string& text, byte* out, int count)
{
    if (static_cast<int>(text.size()) != 2 * count) return false;
    for (int i = 0; i < count; ++i) {
        int value = 0;
        for (int j = 0; j < 2; ++j) {
            const char c = text[static_cast<size_t>(2 * i + j)];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        out[i] = static_cast<byte>(value);
    }
    return true;
}

// An optional whole number in [low, high].
bool readInt(const LtJson& object, const char* key, int low, int high, int& out, std::string& error)
{
    if (!object.has(key)) return true;
    const int64_t missing = static_cast<int64_t>(low) - 1;
    const int64_t value = object[key].asInt(missing, low, high);
    if (value == missing) {
        error = std::string("'") + key + "' must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool readBool(const LtJson& object, const char* key, bool& out, std::string& error)
{
    if (!object.has(key)) return true;
    if (!object[key].isBool()) {
        error = std::string("'") + key + "' must be true or false";
        return false;
    }
    out = object[key].asBool();
    return true;
}

bool parseXcvrs(const LtJson& table, Parsed& parsed, std::string& error)
{
    if (table.isNull()) return true;
    if (!table.isArray()) {
        error = "'xcvrTable' must be a list";
        return false;
    }
    for (const LtJson& entry : table.elements()) {
        XcvrSettings x;
        x.id = -1;
        if (!entry.isObject() || !readInt(entry, kId, 0, LtXcvrId::MAX_ID, x.id, error)) {
            if (error.empty()) error = "a transceiver must be an object";
            return false;
        }
        if (x.id < 0 || !entry[kName].isString()) {
            error = "a transceiver needs an 'id' and a 'name'";
            return false;
        }
        x.name = entry[kName].asString();
        if (entry.has(kCommParams)) {
            byte params[LtCommParams::SIZE];
            if (!entry[kCommParams].isString() || !hexBytes(entry[kCommParams].asString(), params, LtCommParams::SIZE)) {
                error = "'commParams' must be 32 hexadecimal digits";
                return false;
            }
            x.hasParams = true;
            x.params.setData(params);
        }
        parsed.xcvrs.push_back(x);
    }
    // Checked here, so that a bad table changes nothing: names are unique
    // over the ids of the list and the ids it leaves as they are.
    std::map<int, std::string> names;
    for (int id = 0; id <= LtXcvrId::MAX_ID; ++id)
        if (LtXcvrId::getXcvrIdData(id) != nullptr) names[id] = LtXcvrId::getXcvrName(id);
    for (const XcvrSettings& x : parsed.xcvrs) names[x.id] = x.name;
    std::map<std::string, int> seen;
    for (const auto& entry : names) {
        if (entry.second.empty() || entry.second.find('_') != std::string::npos) {
            error = "transceiver " + std::to_string(entry.first) + ": name empty or with '_'";
            return false;
        }
        if (!seen.emplace(entry.second, entry.first).second) {
            error = "transceiver name '" + entry.second + "' used twice";
            return false;
        }
    }
    return true;
}

bool parseSegments(const LtJson& segments, Parsed& parsed, std::string& error)
{
    if (segments.isNull()) return true;
    if (!segments.isObject()) {
        error = "'segments' must be an object";
        return false;
    }
    for (const auto& member : segments.members()) {
        SegmentSettings s;
        s.name = member.first;
        const LtJson& knobs = member.second;
        if (!knobs.isObject()) {
            error = "segment '" + s.name + "' must be an object";
            return false;
        }
        if (!readInt(knobs, kLatency, 0, 60000, s.latencyMs, error) ||
            !readInt(knobs, kLoss, 0, 100, s.lossPercent, error) ||
            !readInt(knobs, kDuplicate, 0, 100, s.duplicatePercent, error) || !readBool(knobs, kDown, s.down, error))
            return false;
        parsed.segments.push_back(s);
    }
    return true;
}

bool parseInterfaces(const LtJson& interfaces, Parsed& parsed, std::string& error)
{
    if (interfaces.isNull()) return true;
    if (!interfaces.isObject()) {
        error = "'interfaces' must be an object";
        return false;
    }
    for (const auto& member : interfaces.members()) {
        const LtJson& entry = member.second;
        auto state = std::make_shared<LtInterfaceState>();
        state->name = member.first;
        if (!entry.isObject() || !entry[kSegment].isString() || entry[kSegment].asString().empty()) {
            error = "interface '" + member.first + "' needs a 'segment'";
            return false;
        }
        state->segment = entry[kSegment].asString();
        int startError = 0;
        int selfTest = 1;
        bool linkOpen = true;
        if (!readInt(entry, kXcvrId, 0, LtXcvrId::MAX_ID, state->xcvrId, error) ||
            !readInt(entry, kStartError, 0, 255, startError, error) ||
            !readInt(entry, kSelfTest, 0, 255, selfTest, error) || !readBool(entry, kLinkOpen, linkOpen, error))
            return false;
        state->startError.store(startError);
        state->selfTest.store(selfTest);
        state->linkOpen.store(linkOpen);
        parsed.interfaces[member.first] = state;
    }
    return true;
}

bool parse(const std::string& json, Parsed& parsed, std::string& error)
{
    LtJson root;
    if (!LtJson::parse(json, root, error)) return false;
    if (!root.isObject()) {
        error = "the description must be an object";
        return false;
    }
    if (root.has(kLocalAddress)) {
        const LtJson& address = root[kLocalAddress];
        parsed.localAddress = address.isString() ? vxsAddrGetAddr(address.asString().c_str()) : 0;
        if (parsed.localAddress == 0) {
            error = "'localAddress' must be a dotted IPv4 address";
            return false;
        }
        parsed.hasLocalAddress = true;
    }
    return parseXcvrs(root[kXcvrTable], parsed, error) && parseSegments(root[kSegments], parsed, error) &&
           parseInterfaces(root[kInterfaces], parsed, error);
}

bool apply(Parsed& parsed, std::string& error)
{
    for (const XcvrSettings& x : parsed.xcvrs)
        if (!LtXcvrId::setRecord(x.id, x.name, x.hasParams ? &x.params : nullptr, error)) {
            error = "transceiver " + std::to_string(x.id) + ": " + error;
            return false;
        }
    if (parsed.hasLocalAddress) LtPlatform::setLocalAddress(parsed.localAddress);
    for (const SegmentSettings& s : parsed.segments) {
        auto segment = LtSegment::obtain(s.name);
        segment->setLatency(s.latencyMs);
        segment->setLossPercent(s.lossPercent);
        segment->setDuplicatePercent(s.duplicatePercent);
        segment->setDown(s.down);
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    state().interfaces.swap(parsed.interfaces);
    state().loaded = true;
    return true;
}

std::string defaultPath()
{
    const char* env = std::getenv(LtNetworkDescription::ENV_PATH);
    if (env != nullptr && env[0] != 0) return env;
    const std::string folder = LtPlatform::getPersistPath();
    if (folder.empty()) return "";
    return folder + (folder.back() == '/' ? "" : "/") + LtNetworkDescription::DEFAULT_FILE;
}

void loadDefaultOnce()
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().loaded) return;
        state().loaded = true;
    }
    const std::string path = defaultPath();
    if (path.empty() || !LtIpFileExists(path.c_str())) return;
    std::string error;
    if (!LtNetworkDescription::loadFile(path, error))
        vxlReportEvent("Urgent: network description %s not used: %s", path.c_str(), error.c_str());
}

} // namespace

bool LtNetworkDescription::loadText(const std::string& json, std::string& error)
{
    Parsed parsed;
    if (!parse(json, parsed, error)) return false;
    return apply(parsed, error);
}

bool LtNetworkDescription::loadFile(const std::string& path, std::string& error)
{
    std::vector<byte> bytes;
    if (!LtPlatform::readFile(path, bytes)) {
        error = "cannot read the file";
        return false;
    }
    return loadText(std::string(bytes.begin(), bytes.end()), error);
}

void LtNetworkDescription::clear()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().interfaces.clear();
    state().loaded = true;
}

std::shared_ptr<LtInterfaceState> LtNetworkDescription::findInterface(const std::string& name)
{
    loadDefaultOnce();
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().interfaces.find(name);
    return it == state().interfaces.end() ? nullptr : it->second;
}

bool LtNetworkDescription::setSelfTest(const std::string& name, int status)
{
    auto found = findInterface(name);
    if (!found) return false;
    found->selfTest.store(status);
    return true;
}

bool LtNetworkDescription::setLinkOpen(const std::string& name, bool open)
{
    auto found = findInterface(name);
    if (!found) return false;
    if (found->linkOpen.exchange(open) && !open) vxlReportEvent("Urgent: interface %s link down", name.c_str());
    return true;
}

bool LtNetworkDescription::setStartError(const std::string& name, int error)
{
    auto found = findInterface(name);
    if (!found) return false;
    found->startError.store(error);
    return true;
}

} // namespace lonstack
