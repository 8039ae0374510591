// The network description: every key checked against its kind and range
// before anything of it is used.
#include "platform/lonstack/sim/SimDescription.h"
#include "platform/lonstack/sim/SimHex.h"

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtReadOnlyData.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>
#include <sstream>

namespace lonstack {
namespace sim {

namespace {

using kest::json::Value;

// Top level.
constexpr const char* kLocalAddress = "localAddress";
constexpr const char* kAllowUnverified = "allowUnverifiedForms";
constexpr const char* kXcvrTable = "xcvrTable";
constexpr const char* kSegments = "segments";
constexpr const char* kInterfaces = "interfaces";
constexpr const char* kIp852 = "ip852";
constexpr const char* kSimPeers = "simPeers";
constexpr const char* kNodes = "nodes";
// Transceivers, segments, interfaces.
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
// IP-852 endpoints.
constexpr const char* kMembers = "members";
constexpr const char* kCs = "cs";
constexpr const char* kAuthKey = "authKey";
// Nodes.
constexpr const char* kNeuronId = "neuronId";
constexpr const char* kProgramId = "programId";
constexpr const char* kAttach = "attach";
constexpr const char* kState = "state";
constexpr const char* kSelected = "selected";
constexpr const char* kModel = "model";
constexpr const char* kVersion = "version";
constexpr const char* kFullVersion = "fullVersion";
constexpr const char* kNmVersion = "nmVersion";
constexpr const char* kCaps = "caps";
constexpr const char* kChannelId = "channelId";
constexpr const char* kDomains = "domains";
constexpr const char* kSubnet = "subnet";
constexpr const char* kNode = "node";
constexpr const char* kKey = "key";
constexpr const char* kAddressTable = "addressTable";
constexpr const char* kAddresses = "addresses";
constexpr const char* kAliases = "aliases";
constexpr const char* kNvs = "nvs";
constexpr const char* kIndex = "index";
constexpr const char* kDir = "dir";
constexpr const char* kLen = "len";
constexpr const char* kValue = "value";
constexpr const char* kSelector = "selector";
constexpr const char* kAddressIndex = "addressIndex";
constexpr const char* kService = "service";
constexpr const char* kReadOnly = "readOnly";
constexpr const char* kOffset = "offset";
constexpr const char* kHex = "hex";
constexpr const char* kMemory = "memory";
constexpr const char* kAddr = "addr";
constexpr const char* kFiles = "files";
constexpr const char* kDirectoryNv = "directoryNv";
constexpr const char* kAddress = "address";
constexpr const char* kEntries = "entries";
constexpr const char* kType = "type";
constexpr const char* kProtocol = "protocol";
constexpr const char* kRequestNv = "requestNv";
constexpr const char* kStatusNv = "statusNv";
constexpr const char* kPositionNv = "positionNv";
constexpr const char* kRouter = "router";
constexpr const char* kRoutes = "routes";
constexpr const char* kDomainIndex = "domainIndex";
constexpr const char* kSubnets = "subnets";
constexpr const char* kGroups = "groups";
constexpr const char* kFar = "far";
constexpr const char* kServicePin = "servicePin";
constexpr const char* kAtMs = "atMs";
constexpr const char* kEveryMs = "everyMs";
constexpr const char* kResetMs = "resetMs";
constexpr const char* kReceiveTimerMs = "receiveTimerMs";
constexpr const char* kFaults = "faults";
constexpr const char* kCode = "code";
constexpr const char* kSub = "sub";
constexpr const char* kDo = "do";
constexpr const char* kIn = "in";
constexpr const char* kOut = "out";
constexpr const char* kAnyCode = "*";

constexpr int kMemorySize = 0x10000;
constexpr int kMaxNvIndex = 4095;
constexpr int kMaxAddressTable = 15;   // [S] the classic table
constexpr int kMaxAliases = 4096;
constexpr int kMaxFiles = 64;
constexpr int kFileRequestLength = 12; // [P] the file-transfer variables
constexpr int kFileStatusLength = 27;
constexpr int kFilePositionLength = 6;
constexpr int kDirectoryNvLength = 2;
constexpr int kDirectoryHeader = 2;    // [D] version, entry count
constexpr int kFileNameLength = 16;
constexpr int kMaxPeriodMs = 86400000;

// A number as text is hexadecimal, with or without "0x": "0x4000", "3FFF".
// Decimal numbers are JSON numbers.
bool parseHexNumber(const std::string& text, int64_t& out)
{
    size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (i >= text.size() || text.size() - i > 8) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    out = value;
    return true;
}

bool parseEndpoint(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || colon + 6 < text.size()) return false;
    const std::string address = text.substr(0, colon);
    if (vxsAddrGetAddr(address.c_str()) == 0) return false;
    int port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        port = port * 10 + (text[i] - '0');
    }
    return port >= 1 && port <= 65535;
}

// One object of the description: its keys checked, with the place it holds
// for the messages ("node 'fcu1'", "segment 'tp1'").
class Fields {
public:
    Fields(const Value& value, std::string where, std::string& error)
        : _value(value), _where(std::move(where)), _error(error)
    {
    }

    const std::string& where() const { return _where; }
    bool isObject()
    {
        if (_value.isObject()) return true;
        return fail(_where + " must be an object");
    }
    // Refuses any key not in the list: a misspelt key is an error, not a default.
    bool known(std::initializer_list<const char*> keys)
    {
        if (!isObject()) return false;
        for (const auto& member : _value.getPropertyMap()) {
            bool found = false;
            for (const char* key : keys) found = found || member.first == key;
            if (!found) return fail(_where + ": unknown key '" + member.first + "'");
        }
        return true;
    }
    bool has(const char* key) const { return present(key) != nullptr; }
    // A member that is there and not null.
    const Value* present(const char* key) const
    {
        const Value* v = _value.findProperty(key);
        return v != nullptr && !v->isNull() ? v : nullptr;
    }

    bool integer(const char* key, int64_t low, int64_t high, int& out, bool required = false)
    {
        const Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        if (!v->isInteger() || v->asInt64() < low || v->asInt64() > high) return range(key, low, high);
        out = static_cast<int>(v->asInt64());
        return true;
    }
    // A whole number, or its text in hexadecimal ("0x4000", "3FFF").
    bool number(const char* key, int64_t low, int64_t high, int& out, bool required = false)
    {
        const Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        int64_t value = low - 1;
        if (v->isInteger()) value = v->asInt64();
        if (v->isString() && !parseHexNumber(v->asString(), value)) value = low - 1;
        if (value < low || value > high) {
            return fail(_where + ": '" + key + "' must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", or its hexadecimal text");
        }
        out = static_cast<int>(value);
        return true;
    }
    bool boolean(const char* key, bool& out)
    {
        const Value* v = present(key);
        if (v == nullptr) return true;
        if (!v->isBoolean()) return fail(_where + ": '" + key + "' must be true or false");
        out = v->asBool();
        return true;
    }
    bool text(const char* key, std::string& out, bool required = false)
    {
        const Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        if (!v->isString() || v->asString().empty()) return fail(_where + ": '" + key + "' must be a text");
        out = v->asString();
        return true;
    }
    // Hexadecimal digit pairs; sizes in bytes. The value itself is never
    // repeated in a message: it may be a key.
    bool hex(const char* key, std::vector<byte>& out, size_t minBytes, size_t maxBytes, bool required = false)
    {
        const Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        std::vector<byte> bytes;
        if (!v->isString() || !parseHex(v->asString(), bytes) || bytes.size() < minBytes || bytes.size() > maxBytes) {
            const std::string size = minBytes == maxBytes ? std::to_string(2 * minBytes)
                                                          : std::to_string(2 * minBytes) + " to " +
                                                                std::to_string(2 * maxBytes);
            return fail(_where + ": '" + key + "' must be " + size + " hexadecimal digits");
        }
        out = std::move(bytes);
        return true;
    }
    bool fixedHex(const char* key, byte* out, size_t size, bool required = false)
    {
        std::vector<byte> bytes;
        if (!hex(key, bytes, size, size, required)) return false;
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), out);
        return true;
    }
    // An array member (empty when absent).
    bool list(const char* key, std::vector<const Value*>& out)
    {
        out.clear();
        const Value* v = present(key);
        if (v == nullptr) return true;
        if (!v->isArray()) return fail(_where + ": '" + key + "' must be a list");
        for (const Value* element : v->getArray()) out.push_back(element != nullptr ? element : &Value::nullValue);
        return true;
    }
    const Value* object(const char* key)
    {
        const Value* v = present(key);
        if (v == nullptr) return nullptr;
        if (!v->isObject()) {
            fail(_where + ": '" + key + "' must be an object");
            return nullptr;
        }
        return v;
    }
    bool fail(const std::string& message)
    {
        if (_error.empty()) _error = message;
        return false;
    }
    bool failed() const { return !_error.empty(); }

private:
    bool missing(const char* key) { return fail(_where + ": '" + key + "' is missing"); }
    bool range(const char* key, int64_t low, int64_t high)
    {
        return fail(_where + ": '" + key + "' must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high));
    }

    const Value& _value;
    std::string _where;
    std::string& _error;
};

std::string at(const std::string& where, const char* key, size_t i)
{
    return where + " " + key + "[" + std::to_string(i) + "]";
}

std::string quoted(const char* kind, const std::string& name) { return std::string(kind) + " '" + name + "'"; }

bool readFault(Fields& f, FaultSpec& out)
{
    std::string code;
    std::string kind;
    if (!f.known({kCode, kSub, kDo, kValue}) || !f.integer(kSub, 0, 255, out.sub) || !f.text(kDo, kind, true))
        return false;
    const Value* c = f.present(kCode);
    if (c == nullptr) return f.fail(f.where() + ": 'code' is missing");
    if (c->isString() && c->asString() == kAnyCode)
        out.code = FaultSpec::ANY;
    else if (!f.number(kCode, 0, 255, out.code))
        return false;
    if (!FaultSpec::kindOf(kind, out.kind))
        return f.fail(f.where() + ": 'do' must be silence, delayMs, failCode, length, dropPct, ackOnly or busy");
    switch (out.kind) {
    case FaultSpec::DELAY_MS: return f.integer(kValue, 0, 600000, out.value, true);
    case FaultSpec::LENGTH: return f.integer(kValue, 0, LtNetworkVariable::MAX_LENGTH, out.value, true);
    case FaultSpec::DROP_PCT: return f.integer(kValue, 0, 100, out.value, true);
    case FaultSpec::BUSY: return f.integer(kValue, 1, 1000000, out.value, true);
    default: return true;
    }
}

// Half-open byte ranges of a node's memory image, to find overlaps.
struct Span {
    int from;
    int to;
    std::string what;
};

class DescriptionReader {
public:
    DescriptionReader(const LtDescriptionSource& source, NetworkSpec& out, std::string& error)
        : _source(source), _out(out), _error(error)
    {
    }

    bool run()
    {
        Value root;
        if (!parse(root)) return false;
        Fields f(root, "the description", _error);
        if (!f.known({kLocalAddress, kAllowUnverified, kXcvrTable, kSegments, kInterfaces, kIp852, kSimPeers, kNodes}))
            return false;
        std::string address;
        if (!f.text(kLocalAddress, address)) return false;
        if (!address.empty()) {
            _out.settings.localAddress = vxsAddrGetAddr(address.c_str());
            if (_out.settings.localAddress == 0) return f.fail("'localAddress' must be a dotted IPv4 address");
            _out.settings.hasLocalAddress = true;
        }
        if (!f.boolean(kAllowUnverified, _out.allowUnverifiedForms)) return false;
        if (!readXcvrs(f) || !readSegments(f) || !readInterfaces(f) || !readIp852(f)) return false;
        std::vector<const Value*> peers;
        if (!f.list(kSimPeers, peers)) return false;
        for (size_t i = 0; i < peers.size(); ++i) {
            if (!peers[i]->isString() || !parseEndpoint(peers[i]->asString()))
                return f.fail(at("", kSimPeers, i).substr(1) + " must be \"address:port\"");
            _out.simPeers.push_back(peers[i]->asString());
        }
        std::vector<const Value*> nodes;
        if (!f.list(kNodes, nodes)) return false;
        _out.nodes.resize(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!readNode(*nodes[i], i, _out.nodes[i])) return false;
        if (!checkNetwork()) return false;
        _out.keysIgnored = _keysSeen && !_source.keysAllowed;
        return true;
    }

private:
    bool parse(Value& root)
    {
        std::istringstream in(_source.text);
        kest::json::Parser parser(&root);
        const kest::json::Parser::State state = parser.parse(in);
        if (state != kest::json::Parser::Done) {
            _error = state == kest::json::Parser::Incomplete ? "the description ends before its end"
                                                              : "the description is not JSON";
            return false;
        }
        // The reader stops after the value; what follows may only be space.
        for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get())
            if (!std::isspace(c)) {
                _error = "the description has text after its end";
                return false;
            }
        return true;
    }

    bool readXcvrs(Fields& root)
    {
        std::vector<const Value*> entries;
        if (!root.list(kXcvrTable, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at("", kXcvrTable, i).substr(1), _error);
            LtNetworkSettings::Xcvr x;
            if (!f.known({kId, kName, kCommParams}) || !f.integer(kId, 0, LtXcvrId::MAX_ID, x.id, true) ||
                !f.text(kName, x.name, true))
                return false;
            byte params[LtCommParams::SIZE];
            if (f.has(kCommParams)) {
                if (!f.fixedHex(kCommParams, params, LtCommParams::SIZE)) return false;
                x.hasParams = true;
                x.params.setData(params);
            }
            _out.settings.xcvrs.push_back(x);
        }
        return true;
    }

    bool readSegments(Fields& root)
    {
        const Value* segments = root.object(kSegments);
        if (root.failed()) return false;
        if (segments == nullptr) return true;
        for (const auto& member : segments->getPropertyMap()) {
            Fields f(member.second, quoted("segment", member.first), _error);
            LtNetworkSettings::Segment s;
            s.name = member.first;
            if (!f.known({kLatency, kLoss, kDuplicate, kDown}) || !f.integer(kLatency, 0, 60000, s.latencyMs) ||
                !f.integer(kLoss, 0, 100, s.lossPercent) || !f.integer(kDuplicate, 0, 100, s.duplicatePercent) ||
                !f.boolean(kDown, s.down))
                return false;
            _out.settings.segments.push_back(s);
            _segments.insert(s.name);
        }
        return true;
    }

    bool readInterfaces(Fields& root)
    {
        const Value* interfaces = root.object(kInterfaces);
        if (root.failed()) return false;
        if (interfaces == nullptr) return true;
        for (const auto& member : interfaces->getPropertyMap()) {
            Fields f(member.second, quoted("interface", member.first), _error);
            auto state = std::make_shared<LtInterfaceState>();
            state->name = member.first;
            int startError = 0;
            int selfTest = 1;
            bool linkOpen = true;
            if (!f.known({kSegment, kXcvrId, kStartError, kLinkOpen, kSelfTest}) ||
                !f.text(kSegment, state->segment, true) || !f.integer(kXcvrId, 0, LtXcvrId::MAX_ID, state->xcvrId) ||
                !f.integer(kStartError, 0, 255, startError) || !f.integer(kSelfTest, 0, 255, selfTest) ||
                !f.boolean(kLinkOpen, linkOpen))
                return false;
            state->startError.store(startError);
            state->selfTest.store(selfTest);
            state->linkOpen.store(linkOpen);
            _segments.insert(state->segment);
            _out.settings.interfaces[member.first] = state;
        }
        return true;
    }

    bool readIp852(Fields& root)
    {
        const Value* endpoints = root.object(kIp852);
        if (root.failed()) return false;
        if (endpoints == nullptr) return true;
        for (const auto& member : endpoints->getPropertyMap()) {
            Fields f(member.second, quoted("ip852 endpoint", member.first), _error);
            if (!parseEndpoint(member.first)) return f.fail(f.where() + " must be named \"address:port\"");
            Ip852Spec e;
            e.endpoint = member.first;
            std::vector<const Value*> members;
            if (!f.known({kMembers, kCs, kAuthKey}) || !f.list(kMembers, members) || !f.text(kCs, e.cs)) return false;
            for (size_t i = 0; i < members.size(); ++i) {
                if (!members[i]->isString() || !parseEndpoint(members[i]->asString()))
                    return f.fail(at(f.where(), kMembers, i) + " must be \"address:port\"");
                e.members.push_back(members[i]->asString());
            }
            if (!e.cs.empty() && !parseEndpoint(e.cs)) return f.fail(f.where() + ": 'cs' must be \"address:port\"");
            if (!f.fixedHex(kAuthKey, e.authKey, sizeof(e.authKey))) return false;
            e.hasAuthKey = f.has(kAuthKey);
            takeKey(e.hasAuthKey, e.authKey, sizeof(e.authKey));
            _out.ip852.push_back(e);
        }
        return true;
    }

    // A key counts only from a file that others cannot read.
    void takeKey(bool& has, byte* key, size_t size)
    {
        if (!has) return;
        _keysSeen = true;
        if (_source.keysAllowed) return;
        has = false;
        std::fill(key, key + size, 0);
    }

    bool readAttach(Fields& owner, Attach& out)
    {
        const Value* attach = owner.object(kAttach);
        if (owner.failed()) return false;
        if (attach == nullptr) return owner.fail(owner.where() + ": 'attach' is missing");
        Fields f(*attach, owner.where() + " attach", _error);
        std::string segment;
        std::string endpoint;
        if (!f.known({kSegment, kIp852}) || !f.text(kSegment, segment) || !f.text(kIp852, endpoint)) return false;
        if (segment.empty() == endpoint.empty())
            return f.fail(owner.where() + ": 'attach' needs a 'segment' or an 'ip852' endpoint");
        if (!endpoint.empty() && !parseEndpoint(endpoint))
            return f.fail(owner.where() + ": 'attach' 'ip852' must be \"address:port\"");
        out.kind = segment.empty() ? Attach::IP852 : Attach::SEGMENT;
        out.name = segment.empty() ? endpoint : segment;
        return true;
    }

    bool readSide(Fields& f, SideSpec& side)
    {
        if (!f.fixedHex(kNeuronId, side.neuronId, sizeof(side.neuronId), true) ||
            !f.fixedHex(kProgramId, side.programId, sizeof(side.programId), true) || !readAttach(f, side.attach) ||
            !f.integer(kState, 2, 7, side.state) || !f.boolean(kSelected, side.selected) || !readDomains(f, side))
            return false;
        if (side.state == 5) return f.fail(f.where() + ": 'state' must be 2, 3, 4, 6 or 7");
        if (std::all_of(side.neuronId, side.neuronId + 6, [](byte b) { return b == 0; }))
            return f.fail(f.where() + ": 'neuronId' must not be zero");
        return true;
    }

    bool readDomains(Fields& owner, SideSpec& side)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kDomains, entries)) return false;
        if (entries.size() > 2) return owner.fail(owner.where() + ": 'domains' holds at most 2 entries");
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kDomains, i), _error);
            DomainSpec d;
            std::vector<byte> key;
            if (!f.known({kId, kSubnet, kNode, kKey}) || !f.hex(kId, d.id, 0, 6, true) ||
                !f.integer(kSubnet, 1, 255, d.subnet, true) || !f.integer(kNode, 1, 127, d.node, true) ||
                !f.hex(kKey, key, 6, 12))
                return false;
            if (d.id.size() == 2 || d.id.size() == 4 || d.id.size() == 5)
                return f.fail(f.where() + ": 'id' must be 0, 1, 3 or 6 bytes");
            if (key.size() != 0 && key.size() != 6 && key.size() != 12)
                return f.fail(f.where() + ": 'key' must be 12 or 24 hexadecimal digits");
            d.hasKey = !key.empty();
            std::copy(key.begin(), key.end(), d.key);
            takeKey(d.hasKey, d.key, sizeof(d.key));
            side.domains.push_back(d);
        }
        return true;
    }

    bool readRoutes(Fields& owner, std::vector<RouteSpec>& out)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kRoutes, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kRoutes, i), _error);
            RouteSpec r;
            if (!f.known({kDomainIndex, kSubnets, kGroups}) || !f.integer(kDomainIndex, 0, 1, r.domainIndex, true) ||
                !numbers(f, kSubnets, r.subnets) || !numbers(f, kGroups, r.groups))
                return false;
            out.push_back(r);
        }
        return true;
    }

    bool numbers(Fields& f, const char* key, std::vector<int>& out)
    {
        std::vector<const Value*> entries;
        if (!f.list(key, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i]->isInteger() || entries[i]->asInt64() < 0 || entries[i]->asInt64() > 255)
                return f.fail(at(f.where(), key, i) + " must be a whole number from 0 to 255");
            out.push_back(static_cast<int>(entries[i]->asInt64()));
        }
        return true;
    }

    bool readNode(const Value& value, size_t i, NodeSpec& node)
    {
        Fields first(value, std::string(kNodes) + "[" + std::to_string(i) + "]", _error);
        if (!first.isObject()) return false;
        if (!first.text(kName, node.name, true)) return false;
        Fields f(value, quoted("node", node.name), _error);
        if (!f.known({kName, kNeuronId, kProgramId, kAttach, kState, kSelected, kModel, kVersion, kFullVersion,
                      kNmVersion, kChannelId, kCommParams, kDomains, kAddressTable, kAddresses, kAliases, kNvs,
                      kReadOnly, kMemory, kFiles, kRouter, kServicePin, kResetMs, kReceiveTimerMs, kFaults}) ||
            !readSide(f, node.side) || !f.integer(kModel, 0, 255, node.model) ||
            !f.integer(kVersion, 0, 255, node.version) || !f.integer(kChannelId, 0, 65535, node.channelId) ||
            !f.integer(kAddressTable, 0, kMaxAddressTable, node.addressTable) ||
            !f.integer(kAliases, 0, kMaxAliases, node.aliases) || !f.integer(kResetMs, 0, 60000, node.resetMs) ||
            !f.integer(kReceiveTimerMs, 1, 65535, node.receiveTimerMs))
            return false;
        node.fullVersion[0] = static_cast<byte>(node.version);
        std::vector<const Value*> full;
        if (!f.list(kFullVersion, full)) return false;
        if (f.has(kFullVersion)) {
            if (full.size() != 5) return f.fail(f.where() + ": 'fullVersion' must hold 5 numbers");
            for (size_t k = 0; k < 5; ++k) {
                if (!full[k]->isInteger() || full[k]->asInt64() < 0 || full[k]->asInt64() > 255)
                    return f.fail(at(f.where(), kFullVersion, k) + " must be a whole number from 0 to 255");
                node.fullVersion[k] = static_cast<byte>(full[k]->asInt64());
            }
        }
        if (const Value* nm = f.object(kNmVersion)) {
            Fields n(*nm, f.where() + " nmVersion", _error);
            if (!n.known({kVersion, kCaps}) || !n.integer(kVersion, 0, 255, node.nmVersion) ||
                !n.integer(kCaps, 0, 65535, node.nmCapabilities))
                return false;
        }
        if (f.failed()) return false;
        node.hasCommParams = f.has(kCommParams);
        if (!f.fixedHex(kCommParams, node.commParams, sizeof(node.commParams))) return false;
        if (!readAddresses(f, node) || !readNvs(f, node) || !readReadOnly(f, node) || !readMemory(f, node) ||
            !readFiles(f, node) || !readRouter(f, node) || !readServicePin(f, node) || !readFaults(f, node.faults))
            return false;
        return checkMemory(f, node);
    }

    bool readAddresses(Fields& owner, NodeSpec& node)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kAddresses, entries)) return false;
        std::set<int> seen;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kAddresses, i), _error);
            AddressSpec a;
            if (!f.known({kIndex, kHex}) || !f.integer(kIndex, 0, node.addressTable - 1, a.index, true) ||
                !f.hex(kHex, a.entry, LtAddressConfiguration::FORM1_SIZE, LtAddressConfiguration::FORM1_SIZE, true))
                return false;
            LtAddressConfiguration check(a.index);
            if (!check.fromLonTalk(a.entry.data(), static_cast<int>(a.entry.size()), 1))
                return f.fail(f.where() + ": 'hex' is not an address-table entry");
            if (!seen.insert(a.index).second) return f.fail(f.where() + ": 'index' used twice");
            node.addresses.push_back(a);
        }
        return true;
    }

    bool readNvs(Fields& owner, NodeSpec& node)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kNvs, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kNvs, i), _error);
            NvSpec nv;
            std::string dir;
            if (!f.known({kIndex, kName, kDir, kLen, kValue, kSelector, kAddressIndex, kService}) ||
                !f.integer(kIndex, 0, kMaxNvIndex, nv.index, true) || !f.text(kName, nv.name, true) ||
                !f.text(kDir, dir, true) || !f.integer(kLen, 1, LtNetworkVariable::MAX_LENGTH, nv.length, true) ||
                !f.number(kSelector, 0, 0x3FFF, nv.selector) ||
                !f.integer(kAddressIndex, 0, node.addressTable - 1, nv.addressIndex) ||
                !f.integer(kService, LT_ACKD, LT_UNACKD, nv.service))
                return false;
            if (dir != kIn && dir != kOut) return f.fail(f.where() + ": 'dir' must be \"in\" or \"out\"");
            nv.output = dir == kOut;
            nv.value.assign(static_cast<size_t>(nv.length), 0);
            if (f.has(kValue) && !f.hex(kValue, nv.value, static_cast<size_t>(nv.length), static_cast<size_t>(nv.length)))
                return false;
            if (!addNv(f, node, nv)) return false;
        }
        return true;
    }

    bool addNv(Fields& f, NodeSpec& node, const NvSpec& nv)
    {
        for (const NvSpec& other : node.nvs) {
            if (other.index == nv.index) return f.fail(f.where() + ": index " + std::to_string(nv.index) + " used twice");
            if (other.name == nv.name) return f.fail(f.where() + ": name '" + nv.name + "' used twice");
        }
        node.nvs.push_back(nv);
        return true;
    }

    bool readBytesAt(Fields& owner, const char* key, const char* offsetKey, int size, std::vector<BytesAt>& out)
    {
        std::vector<const Value*> entries;
        if (!owner.list(key, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), key, i), _error);
            BytesAt b;
            if (!f.known({offsetKey, kHex}) || !f.number(offsetKey, 0, size - 1, b.offset, true) ||
                !f.hex(kHex, b.bytes, 1, static_cast<size_t>(size), true))
                return false;
            if (b.offset + static_cast<int>(b.bytes.size()) > size)
                return f.fail(f.where() + " reaches past byte " + std::to_string(size - 1));
            out.push_back(b);
        }
        return true;
    }

    bool readReadOnly(Fields& owner, NodeSpec& node)
    {
        if (!readBytesAt(owner, kReadOnly, kOffset, LtReadOnlyData::SIZE, node.readOnly)) return false;
        // The identity comes from 'neuronId' and 'programId', never from here.
        for (size_t i = 0; i < node.readOnly.size(); ++i) {
            const int from = node.readOnly[i].offset;
            const int to = from + static_cast<int>(node.readOnly[i].bytes.size());
            const bool id = from < LtUniqueId::LENGTH;
            const bool program = from < LtReadOnlyData::PROGRAM_ID_OFFSET + LtProgramId::LENGTH &&
                                 to > LtReadOnlyData::PROGRAM_ID_OFFSET;
            if (id || program)
                return owner.fail(at(owner.where(), kReadOnly, i) + " overwrites the Neuron ID or the program id");
        }
        return true;
    }

    bool readMemory(Fields& owner, NodeSpec& node)
    {
        return readBytesAt(owner, kMemory, kAddr, kMemorySize, node.memory);
    }

    bool readFiles(Fields& owner, NodeSpec& node)
    {
        const Value* files = owner.object(kFiles);
        if (owner.failed()) return false;
        if (files == nullptr) return true;
        FilesSpec& spec = node.files;
        spec.present = true;
        Fields f(*files, owner.where() + " files", _error);
        std::vector<const Value*> entries;
        if (!f.known({kDirectoryNv, kVersion, kAddress, kEntries, kProtocol, kRequestNv, kStatusNv, kPositionNv}) ||
            !f.integer(kDirectoryNv, 0, kMaxNvIndex, spec.directoryNv) || !f.integer(kVersion, 1, 2, spec.version) ||
            !f.number(kAddress, 0, kMemorySize - 1, spec.address) || !f.boolean(kProtocol, spec.protocol) ||
            !f.integer(kRequestNv, 0, kMaxNvIndex, spec.requestNv) || !f.integer(kStatusNv, 0, kMaxNvIndex, spec.statusNv) ||
            !f.integer(kPositionNv, 0, kMaxNvIndex, spec.positionNv) || !f.list(kEntries, entries))
            return false;
        if (spec.directoryNv < 0 && !spec.protocol)
            return f.fail(f.where() + ": needs a 'directoryNv' or \"protocol\": true");
        if (entries.size() > kMaxFiles) return f.fail(f.where() + ": at most " + std::to_string(kMaxFiles) + " entries");
        spec.entries.resize(entries.size());
        std::vector<bool> seen(entries.size(), false);
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields e(*entries[i], at(f.where(), kEntries, i), _error);
            FileSpec file;
            if (!e.known({kIndex, kType, kName, kHex}) ||
                !e.integer(kIndex, 0, static_cast<int64_t>(entries.size()) - 1, file.index, true) ||
                !e.integer(kType, 0, 65535, file.type) || !e.text(kName, file.name) ||
                !e.hex(kHex, file.bytes, 0, 65535, true))
                return false;
            if (file.name.size() > kFileNameLength)
                return e.fail(e.where() + ": 'name' has more than " + std::to_string(kFileNameLength) + " characters");
            if (seen[static_cast<size_t>(file.index)]) return e.fail(e.where() + ": 'index' used twice");
            seen[static_cast<size_t>(file.index)] = true;
            spec.entries[static_cast<size_t>(file.index)] = file;
        }
        const int entrySize = spec.version == 1 ? 5 : 6;
        int end = spec.address + kDirectoryHeader + entrySize * static_cast<int>(spec.entries.size());
        for (const FileSpec& file : spec.entries) end += static_cast<int>(file.bytes.size());
        if (end > kMemorySize) return f.fail(f.where() + ": the directory and its files reach past 64 KiB");
        // The variables the files are reached through.
        if (spec.directoryNv >= 0 && !fileNv(f, node, spec.directoryNv, "nvoFileDirectory", true, kDirectoryNvLength))
            return false;
        if (!spec.protocol) return true;
        if (spec.requestNv < 0) spec.requestNv = freeIndex(node);
        if (!fileNv(f, node, spec.requestNv, "nviFileRequest", false, kFileRequestLength)) return false;
        if (spec.statusNv < 0) spec.statusNv = freeIndex(node);
        if (!fileNv(f, node, spec.statusNv, "nvoFileStatus", true, kFileStatusLength)) return false;
        return spec.positionNv < 0 || fileNv(f, node, spec.positionNv, "nviFilePos", false, kFilePositionLength);
    }

    static int freeIndex(const NodeSpec& node)
    {
        int next = 0;
        for (const NvSpec& nv : node.nvs) next = std::max(next, nv.index + 1);
        return next;
    }

    // A variable of the file transfer: the one the node lists, which must fit,
    // or one made for it.
    bool fileNv(Fields& f, NodeSpec& node, int index, const char* name, bool output, int length)
    {
        for (const NvSpec& nv : node.nvs)
            if (nv.index == index) {
                if (nv.output != output || nv.length != length)
                    return f.fail(f.where() + ": variable " + std::to_string(index) + " must be an " +
                                  (output ? "output" : "input") + " of " + std::to_string(length) + " bytes");
                return true;
            }
        if (index > kMaxNvIndex) return f.fail(f.where() + ": no variable index left for " + name);
        NvSpec nv;
        nv.index = index;
        nv.name = name;
        nv.output = output;
        nv.length = length;
        nv.value.assign(static_cast<size_t>(length), 0);
        return addNv(f, node, nv);
    }

    bool readRouter(Fields& owner, NodeSpec& node)
    {
        const Value* router = owner.object(kRouter);
        if (owner.failed()) return false;
        if (router == nullptr) return true;
        node.router = true;
        Fields f(*router, owner.where() + " router", _error);
        if (!f.known({kType, kRoutes, kFar}) || !f.integer(kType, 0, 3, node.routerType) ||
            !readRoutes(f, node.side.routes))
            return false;
        const Value* far = f.object(kFar);
        if (f.failed()) return false;
        if (far == nullptr) return f.fail(f.where() + ": 'far' is missing");
        Fields side(*far, owner.where() + " far", _error);
        return side.known({kNeuronId, kProgramId, kAttach, kState, kSelected, kDomains, kRoutes}) &&
               readSide(side, node.far) && readRoutes(side, node.far.routes);
    }

    bool readServicePin(Fields& owner, NodeSpec& node)
    {
        const Value* pin = owner.object(kServicePin);
        if (owner.failed()) return false;
        if (pin == nullptr) return true;
        Fields f(*pin, owner.where() + " servicePin", _error);
        node.servicePinAtMs = 0;
        return f.known({kAtMs, kEveryMs}) && f.integer(kAtMs, 0, kMaxPeriodMs, node.servicePinAtMs) &&
               f.integer(kEveryMs, 0, kMaxPeriodMs, node.servicePinEveryMs);
    }

    bool readFaults(Fields& owner, std::vector<FaultSpec>& out)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kFaults, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kFaults, i), _error);
            FaultSpec fault;
            if (!readFault(f, fault)) return false;
            out.push_back(fault);
        }
        return true;
    }

    bool checkMemory(Fields& f, const NodeSpec& node)
    {
        std::vector<Span> spans;
        for (size_t i = 0; i < node.memory.size(); ++i)
            spans.push_back({node.memory[i].offset, node.memory[i].offset + static_cast<int>(node.memory[i].bytes.size()),
                             at(f.where(), kMemory, i)});
        if (node.files.present) {
            const int entrySize = node.files.version == 1 ? 5 : 6;
            int end = node.files.address + kDirectoryHeader + entrySize * static_cast<int>(node.files.entries.size());
            for (const FileSpec& file : node.files.entries) end += static_cast<int>(file.bytes.size());
            spans.push_back({node.files.address, end, f.where() + " files"});
        }
        for (size_t a = 0; a < spans.size(); ++a)
            for (size_t b = a + 1; b < spans.size(); ++b)
                if (spans[a].from < spans[b].to && spans[b].from < spans[a].to)
                    return f.fail(spans[b].what + " overlaps " + spans[a].what);
        return true;
    }

    bool checkNetwork()
    {
        std::set<std::string> names;
        std::set<std::vector<byte>> ids;
        for (const NodeSpec& node : _out.nodes) {
            const std::string where = quoted("node", node.name);
            if (!names.insert(node.name).second) return fail(where + ": the name is used twice");
            for (const SideSpec* side : {&node.side, &node.far}) {
                if (side == &node.far && !node.router) continue;
                if (!ids.insert(std::vector<byte>(side->neuronId, side->neuronId + 6)).second)
                    return fail(where + ": 'neuronId' is used twice");
                if (side->attach.kind == Attach::SEGMENT && _segments.count(side->attach.name) == 0)
                    return fail(where + ": 'attach' names segment '" + side->attach.name +
                                "' that no segment or interface has");
            }
            for (const NvSpec& nv : node.nvs)
                if (nv.addressIndex >= node.addressTable)
                    return fail(where + ": variable '" + nv.name + "' names an address entry past the table");
        }
        return true;
    }

    bool fail(const std::string& message)
    {
        if (_error.empty()) _error = message;
        return false;
    }

    const LtDescriptionSource& _source;
    NetworkSpec& _out;
    std::string& _error;
    std::set<std::string> _segments; // declared, or named by an interface
    bool _keysSeen = false;
};
} // namespace

bool readDescription(const LtDescriptionSource& source, NetworkSpec& out, std::string& error)
{
    error.clear();
    out = NetworkSpec();
    return DescriptionReader(source, out, error).run();
}

bool readFault(const std::string& json, FaultSpec& out, std::string& error)
{
    error.clear();
    Value value;
    kest::json::Parser parser(&value);
    if (parser.parse(json) != kest::json::Parser::Done) {
        error = "a fault must be a JSON object";
        return false;
    }
    Fields f(value, "the fault", error);
    return f.isObject() && readFault(f, out);
}

const NvSpec* NodeSpec::findNv(const std::string& nvName) const
{
    for (const NvSpec& nv : nvs)
        if (nv.name == nvName) return &nv;
    return nullptr;
}

} // namespace sim
} // namespace lonstack
