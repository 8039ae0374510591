// The network description: every key checked against its kind and range
// before anything of it is used.
#include "platform/lonstack/sim/SimDescription.h"
#include "platform/lonstack/sim/DescriptionRecord.h"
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
using namespace record;
using Fields = DescriptionRecord;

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
// Several keys serve more than one kind of entry: this one is read in transceivers, nodes,
// variables and files. Changing the string changes the key in each of them.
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
// These two are values of 'dir', not keys.
constexpr const char* kIn = "in";
constexpr const char* kOut = "out";
// As the value of 'code', this stands for FaultSpec::ANY.
constexpr const char* kAnyCode = "*";

// 65536 bytes, so the highest address is 65535; range ends are compared with this size as one past
// the last byte.
constexpr int kMemorySize = 0x10000;
// Bounds the indexes a description gives and, in fileNv(), those that freeIndex() works out.
constexpr int kMaxNvIndex = 4095;
constexpr int kMaxAddressTable = 15;   // [S] the classic table
constexpr int kMaxAliases = 4096;
constexpr int kMaxFiles = 64;
// fileNv() holds a listed variable to exactly these lengths and gives them to the ones it makes.
constexpr int kFileRequestLength = 12; // [P] the file-transfer variables
constexpr int kFileStatusLength = 27;
constexpr int kFilePositionLength = 6;
constexpr int kDirectoryNvLength = 2;
constexpr int kDirectoryHeader = 2;    // [D] version, entry count
constexpr int kFileNameLength = 16;
// 24 hours in milliseconds.
constexpr int kMaxPeriodMs = 86400000;

// Takes "address:port", split at the last colon, with a port from 1 to 65535. The length test lets
// 1 to 5 characters follow the colon, so the port sum stays at or below 99999 and cannot overflow
// an int before its range is checked.
bool parseEndpoint(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || colon + 6 < text.size()) return false;
    const std::string address = text.substr(0, colon);
    // A result of 0 counts as no address.
    if (vxsAddrGetAddr(address.c_str()) == 0) return false;
    int port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        port = port * 10 + (text[i] - '0');
    }
    return port >= 1 && port <= 65535;
}

// Builds the place an error message names, such as "node 'a' nvs[2]". With an empty where the text
// starts with a space, so top-level callers drop it with substr(1): " simPeers[0]" becomes
// "simPeers[0]".
std::string at(const std::string& where, const char* key, size_t i)
{
    return where + " " + key + "[" + std::to_string(i) + "]";
}

std::string quoted(const char* kind, const std::string& name) { return std::string(kind) + " '" + name + "'"; }

// Reads one fault entry, both for a node's 'faults' list and for the JSON text given to
// Network::setFault(). The table comes first; 'code' and 'value' follow by hand, as the first may
// be a number or "*" and the range of the second depends on the kind.
bool readFault(Fields& f, FaultSpec& out)
{
    std::string code;
    std::string kind;
    if (!f.read({byHand(kCode), integer(kSub, out.sub, 0, 255), text(kDo, kind, true), byHand(kValue)})) return false;
    const Value* c = f.present(kCode);
    if (c == nullptr) return f.fail(f.where() + ": 'code' is missing");
    if (c->isString() && c->asString() == kAnyCode)
        out.code = FaultSpec::ANY;
    else if (!f.number(kCode, 0, 255, out.code))
        return false;
    if (!FaultSpec::kindOf(kind, out.kind))
        return f.fail(f.where() + ": 'do' must be silence, delayMs, failCode, length, dropPct, ackOnly or busy");
    // Each kind that carries an amount has its own range for 'value': a drop rate runs from 0 to
    // 100, while a busy count starts at 1. The other kinds return true without looking at 'value'.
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
    // One past the last byte: 16 bytes at 0x100 give from 0x100 and to 0x110, so a range that
    // starts at 0x110 only touches it.
    int to;
    std::string what;
};

// Reads one description, once, through run(). Each step returns false at the first mistake with
// the message in _error, and what was stored in _out up to then stays there. Segment names are
// gathered while segments and interfaces are read, and checkNetwork() compares the nodes with them
// at the end.
class DescriptionReader {
public:
    DescriptionReader(const LtDescriptionSource& source, NetworkSpec& out, std::string& error)
        : _source(source), _out(out), _error(error)
    {
    }

    bool run()
    {
        // The Value pointers gathered below point into this tree, so it has to live until the last
        // entry is read.
        Value root;
        if (!parse(root)) return false;
        Fields f(root, "the description", _error);
        std::string address;
        if (!f.read({text(kLocalAddress, address), boolean(kAllowUnverified, _out.allowUnverifiedForms),
                     byHand(kXcvrTable), byHand(kSegments), byHand(kInterfaces), byHand(kIp852), byHand(kSimPeers),
                     byHand(kNodes)}))
            return false;
        // A missing and an empty 'localAddress' are treated alike: hasLocalAddress is not set.
        if (!address.empty()) {
            _out.settings.localAddress = vxsAddrGetAddr(address.c_str());
            if (_out.settings.localAddress == 0) return f.fail("'localAddress' must be a dotted IPv4 address");
            _out.settings.hasLocalAddress = true;
        }
        // Segments and interfaces both add to _segments, which must be complete before
        // checkNetwork() looks at the attachments.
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
        // Sized before reading, so that each node is filled in place and not moved while the
        // tables made for it write into its fields.
        _out.nodes.resize(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!readNode(*nodes[i], i, _out.nodes[i])) return false;
        // Rules between nodes, such as unique names, can be tested only once the whole list has
        // been read.
        if (!checkNetwork()) return false;
        // Tells the caller that at least one key was given and dropped. The description still
        // loads, and Network::load() reports it.
        _out.keysIgnored = _keysSeen && !_source.keysAllowed;
        return true;
    }

private:
    // Separates text that stops too early from text that is not JSON, so that a cut-off file gets
    // its own message.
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
            if (!f.read({integer(kId, x.id, 0, LtXcvrId::MAX_ID, true), text(kName, x.name, true), byHand(kCommParams)}))
                return false;
            byte params[LtCommParams::SIZE];
            // params is filled and used only when the key is there; hasParams tells an entry
            // without parameters from one that has them.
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
        // A null segments can mean an absent key or one of the wrong kind, so failed() is asked
        // first: the wrong kind is an error, while absence just ends this step. The other optional
        // objects are handled the same way.
        if (root.failed()) return false;
        if (segments == nullptr) return true;
        for (const auto& member : segments->getPropertyMap()) {
            Fields f(member.second, quoted("segment", member.first), _error);
            LtNetworkSettings::Segment s;
            // The name of a segment is its key in the JSON object, not a member of the entry.
            s.name = member.first;
            if (!f.read({integer(kLatency, s.latencyMs, 0, 60000), integer(kLoss, s.lossPercent, 0, 100),
                         integer(kDuplicate, s.duplicatePercent, 0, 100), boolean(kDown, s.down)}))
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
            // The table writes into plain variables, and the state's own fields are then set
            // through store(). The initial values here are the defaults: no start error, self test
            // 1, link open.
            int startError = 0;
            int selfTest = 1;
            bool linkOpen = true;
            if (!f.read({text(kSegment, state->segment, true), integer(kXcvrId, state->xcvrId, 0, LtXcvrId::MAX_ID),
                         integer(kStartError, startError, 0, 255), integer(kSelfTest, selfTest, 0, 255),
                         boolean(kLinkOpen, linkOpen)}))
                return false;
            state->startError.store(startError);
            state->selfTest.store(selfTest);
            state->linkOpen.store(linkOpen);
            // A segment named only by an interface counts as declared, so nodes may attach to it
            // without an entry under 'segments'.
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
            // The member's name is the endpoint itself, and Network::load() uses it as the key of
            // the stack's endpoint table.
            if (!parseEndpoint(member.first)) return f.fail(f.where() + " must be named \"address:port\"");
            Ip852Spec e;
            e.endpoint = member.first;
            std::vector<const Value*> members;
            if (!f.read({byHand(kMembers), text(kCs, e.cs), fixedHex(kAuthKey, e.authKey, sizeof(e.authKey))}) ||
                !f.list(kMembers, members))
                return false;
            for (size_t i = 0; i < members.size(); ++i) {
                if (!members[i]->isString() || !parseEndpoint(members[i]->asString()))
                    return f.fail(at(f.where(), kMembers, i) + " must be \"address:port\"");
                e.members.push_back(members[i]->asString());
            }
            // 'cs' may be left out or empty; otherwise it has the same form as a member.
            if (!e.cs.empty() && !parseEndpoint(e.cs)) return f.fail(f.where() + ": 'cs' must be \"address:port\"");
            // Must be set before takeKey(), which clears it again when the source may not carry
            // keys.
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
        // Noted before the source is checked, so that run() can tell a description whose keys were
        // dropped from one without keys.
        _keysSeen = true;
        if (_source.keysAllowed) return;
        // The entry goes on as if it had no key, instead of failing the description; the bytes
        // already read are wiped so that they do not reach the spec.
        has = false;
        std::fill(key, key + size, 0);
    }

    // Reads where a side is attached. The segment name is only stored here; whether such a segment
    // exists is checked in checkNetwork().
    bool readAttach(Fields& owner, Attach& out)
    {
        const Value* attach = owner.object(kAttach);
        if (owner.failed()) return false;
        if (attach == nullptr) return owner.fail(owner.where() + ": 'attach' is missing");
        Fields f(*attach, owner.where() + " attach", _error);
        std::string segment;
        std::string endpoint;
        if (!f.read({text(kSegment, segment), text(kIp852, endpoint)})) return false;
        // Equal means both were given or neither was. Exactly one is required, and an empty string
        // counts as not given.
        if (segment.empty() == endpoint.empty())
            return f.fail(owner.where() + ": 'attach' needs a 'segment' or an 'ip852' endpoint");
        if (!endpoint.empty() && !parseEndpoint(endpoint))
            return f.fail(owner.where() + ": 'attach' 'ip852' must be \"address:port\"");
        out.kind = segment.empty() ? Attach::IP852 : Attach::SEGMENT;
        out.name = segment.empty() ? endpoint : segment;
        return true;
    }

    // The members a node and a router's far side share.
    static Table sideTable(SideSpec& side)
    {
        // The table's entries write straight into side when they are read, so side has to stay
        // where it is until then.
        return {fixedHex(kNeuronId, side.neuronId, sizeof(side.neuronId), true),
                fixedHex(kProgramId, side.programId, sizeof(side.programId), true),
                byHand(kAttach),
                integer(kState, side.state, 2, 7),
                boolean(kSelected, side.selected),
                byHand(kDomains)};
    }

    // What the side's table leaves to code; the table was read.
    bool readSide(Fields& f, SideSpec& side)
    {
        // Reads the two keys the table lists as byHand.
        if (!readAttach(f, side.attach) || !readDomains(f, side)) return false;
        // The table can express only a range, 2 to 7, so the gap inside it is closed here.
        if (side.state == 5) return f.fail(f.where() + ": 'state' must be 2, 3, 4, 6 or 7");
        // The table checks only the form of the ID, and six zero bytes have the right form.
        if (std::all_of(side.neuronId, side.neuronId + 6, [](byte b) { return b == 0; }))
            return f.fail(f.where() + ": 'neuronId' must not be zero");
        return true;
    }

    bool readDomains(Fields& owner, SideSpec& side)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kDomains, entries)) return false;
        // Routes name a domain by index 0 or 1, which fits this limit.
        if (entries.size() > 2) return owner.fail(owner.where() + ": 'domains' holds at most 2 entries");
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kDomains, i), _error);
            DomainSpec d;
            std::vector<byte> key;
            if (!f.read({hexBytes(kId, d.id, 0, 6, true), integer(kSubnet, d.subnet, 1, 255, true),
                         integer(kNode, d.node, 1, 127, true), hexBytes(kKey, key, 6, 12)}))
                return false;
            // The table lets 0 to 6 bytes through; taking out 2, 4 and 5 leaves the lengths 0, 1,
            // 3 and 6.
            if (d.id.size() == 2 || d.id.size() == 4 || d.id.size() == 5)
                return f.fail(f.where() + ": 'id' must be 0, 1, 3 or 6 bytes");
            // No 'key' leaves the vector empty, which is allowed. Otherwise only 6 or 12 bytes
            // pass, so the copy below writes at most 12.
            if (key.size() != 0 && key.size() != 6 && key.size() != 12)
                return f.fail(f.where() + ": 'key' must be 12 or 24 hexadecimal digits");
            d.hasKey = !key.empty();
            std::copy(key.begin(), key.end(), d.key);
            // Comes after the copy, since it is d.key that has to be wiped when keys are not
            // allowed.
            takeKey(d.hasKey, d.key, sizeof(d.key));
            side.domains.push_back(d);
        }
        return true;
    }

    // Serves both sides of a router: the near side's routes stand in the 'router' object and the
    // far side's in its 'far' object.
    bool readRoutes(Fields& owner, std::vector<RouteSpec>& out)
    {
        std::vector<const Value*> entries;
        if (!owner.list(kRoutes, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), kRoutes, i), _error);
            RouteSpec r;
            if (!f.read({integer(kDomainIndex, r.domainIndex, 0, 1, true), byHand(kSubnets), byHand(kGroups)}) ||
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
            // isInteger() is tested before asInt64() is called, and the range is tested on the
            // 64-bit value, so that a large number is refused and not cut down by the cast to int.
            if (!entries[i]->isInteger() || entries[i]->asInt64() < 0 || entries[i]->asInt64() > 255)
                return f.fail(at(f.where(), key, i) + " must be a whole number from 0 to 255");
            out.push_back(static_cast<int>(entries[i]->asInt64()));
        }
        return true;
    }

    bool readNode(const Value& value, size_t i, NodeSpec& node)
    {
        // Only for finding the name: until it is known, messages say nodes[i]. The second reader
        // over the same value then says node 'name'.
        Fields first(value, std::string(kNodes) + "[" + std::to_string(i) + "]", _error);
        if (!first.isObject()) return false;
        if (!first.text(kName, node.name, true)) return false;
        Fields f(value, quoted("node", node.name), _error);
        Table table = sideTable(node.side);
        // The members a node shares with a router's far side come first, then its own. 'name' is
        // listed byHand because it has already been read above.
        table.insert(table.end(), {byHand(kName), integer(kModel, node.model, 0, 255),
                                   integer(kVersion, node.version, 0, 255), byHand(kFullVersion), byHand(kNmVersion),
                                   integer(kChannelId, node.channelId, 0, 65535),
                                   fixedHex(kCommParams, node.commParams, sizeof(node.commParams)),
                                   integer(kAddressTable, node.addressTable, 0, kMaxAddressTable), byHand(kAddresses),
                                   integer(kAliases, node.aliases, 0, kMaxAliases), byHand(kNvs), byHand(kReadOnly),
                                   byHand(kMemory), byHand(kFiles), byHand(kRouter), byHand(kServicePin),
                                   integer(kResetMs, node.resetMs, 0, 60000),
                                   integer(kReceiveTimerMs, node.receiveTimerMs, 1, 65535), byHand(kFaults)});
        // This one pass also reads 'addressTable', which the readers of addresses and variables
        // need as the bound of their indexes.
        if (!f.read(table) || !readSide(f, node.side)) return false;
        // Without 'fullVersion' the first byte follows 'version'; a given list then replaces all
        // five bytes, this one included.
        node.fullVersion[0] = static_cast<byte>(node.version);
        std::vector<const Value*> full;
        if (!f.list(kFullVersion, full)) return false;
        // Asks whether the key is there, not whether the list has entries: an empty list is a
        // mistake, as it does not hold 5 numbers.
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
            if (!n.read({integer(kVersion, node.nmVersion, 0, 255), integer(kCaps, node.nmCapabilities, 0, 65535)}))
                return false;
        }
        // Catches an 'nmVersion' of the wrong kind, which gives no object above and so skips the
        // block.
        if (f.failed()) return false;
        node.hasCommParams = f.has(kCommParams);
        // The order matters: readFiles() looks for its variables among those readNvs() has stored
        // and picks free indexes after them.
        if (!readAddresses(f, node) || !readNvs(f, node) || !readReadOnly(f, node) || !readMemory(f, node) ||
            !readFiles(f, node) || !readRouter(f, node) || !readServicePin(f, node) || !readFaults(f, node.faults))
            return false;
        // Needs both the memory ranges and the files, so it comes last.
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
            // Indexes run from 0 to one less than the table size: a table of 15 entries takes 0 to
            // 14. With a size of 0 the upper end is -1, so no index lies in range.
            if (!f.read({integer(kIndex, a.index, 0, node.addressTable - 1, true),
                         hexBytes(kHex, a.entry, LtAddressConfiguration::FORM1_SIZE, LtAddressConfiguration::FORM1_SIZE,
                                  true)}))
                return false;
            // Decoded only to see whether the stack accepts the bytes; the raw entry is what the
            // node keeps.
            LtAddressConfiguration check(a.index);
            if (!check.fromLonTalk(a.entry.data(), static_cast<int>(a.entry.size()), 1))
                return f.fail(f.where() + ": 'hex' is not an address-table entry");
            // insert() reports false in second when the index is already in the set.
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
            // A selector has 14 bits, hence 0x3FFF. The range of 'service' relies on LT_ACKD being
            // the lowest and LT_UNACKD the highest value accepted.
            if (!f.read({integer(kIndex, nv.index, 0, kMaxNvIndex, true), text(kName, nv.name, true),
                         text(kDir, dir, true), integer(kLen, nv.length, 1, LtNetworkVariable::MAX_LENGTH, true),
                         byHand(kValue), number(kSelector, nv.selector, 0, 0x3FFF),
                         integer(kAddressIndex, nv.addressIndex, 0, node.addressTable - 1),
                         integer(kService, nv.service, LT_ACKD, LT_UNACKD)}))
                return false;
            if (dir != kIn && dir != kOut) return f.fail(f.where() + ": 'dir' must be \"in\" or \"out\"");
            nv.output = dir == kOut;
            // A variable without a 'value' starts as zeros of its full length. A given value must
            // have exactly that length: a variable of 2 bytes takes 4 hexadecimal digits.
            nv.value.assign(static_cast<size_t>(nv.length), 0);
            if (f.has(kValue) && !f.hex(kValue, nv.value, static_cast<size_t>(nv.length), static_cast<size_t>(nv.length)))
                return false;
            if (!addNv(f, node, nv)) return false;
        }
        return true;
    }

    // The one way a variable gets into the node, for listed ones and for those fileNv() makes.
    // Both index and name must be new: findNv() returns the first match, so a second variable of
    // the same name could not be reached through it.
    bool addNv(Fields& f, NodeSpec& node, const NvSpec& nv)
    {
        for (const NvSpec& other : node.nvs) {
            if (other.index == nv.index) return f.fail(f.where() + ": index " + std::to_string(nv.index) + " used twice");
            if (other.name == nv.name) return f.fail(f.where() + ": name '" + nv.name + "' used twice");
        }
        node.nvs.push_back(nv);
        return true;
    }

    // Reads a list of byte runs, each lying wholly inside an image of size bytes. Where runs of
    // 'memory' overlap is found later, in checkMemory().
    bool readBytesAt(Fields& owner, const char* key, const char* offsetKey, int size, std::vector<BytesAt>& out)
    {
        std::vector<const Value*> entries;
        if (!owner.list(key, entries)) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields f(*entries[i], at(owner.where(), key, i), _error);
            BytesAt b;
            if (!f.read({number(offsetKey, b.offset, 0, size - 1, true),
                         hexBytes(kHex, b.bytes, 1, static_cast<size_t>(size), true)}))
                return false;
            // The table checks start and length apart, so their sum is tested here. With a size of
            // 65536, one byte at 65535 fits, while two bytes there give 65537 and are refused.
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
            // The ID starts at byte 0, so a run that starts below its length must overlap it.
            const bool id = from < LtUniqueId::LENGTH;
            // The program ID lies further in, so both ends count: the run must start before the
            // field's end and reach past its start. A run that ends right at the field is allowed.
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

    // Reads the files, checks that the directory and contents fit into memory, and then makes sure
    // the variables they are reached through exist. Such a variable may be listed under 'nvs' or
    // is added to the node here.
    bool readFiles(Fields& owner, NodeSpec& node)
    {
        const Value* files = owner.object(kFiles);
        if (owner.failed()) return false;
        if (files == nullptr) return true;
        FilesSpec& spec = node.files;
        spec.present = true;
        Fields f(*files, owner.where() + " files", _error);
        std::vector<const Value*> entries;
        if (!f.read({integer(kDirectoryNv, spec.directoryNv, 0, kMaxNvIndex), integer(kVersion, spec.version, 1, 2),
                     number(kAddress, spec.address, 0, kMemorySize - 1), byHand(kEntries),
                     boolean(kProtocol, spec.protocol), integer(kRequestNv, spec.requestNv, 0, kMaxNvIndex),
                     integer(kStatusNv, spec.statusNv, 0, kMaxNvIndex),
                     integer(kPositionNv, spec.positionNv, 0, kMaxNvIndex)}) ||
            !f.list(kEntries, entries))
            return false;
        // Without either of the two there would be no variable to reach the files through. A
        // negative index means none was given.
        if (spec.directoryNv < 0 && !spec.protocol)
            return f.fail(f.where() + ": needs a 'directoryNv' or \"protocol\": true");
        if (entries.size() > kMaxFiles) return f.fail(f.where() + ": at most " + std::to_string(kMaxFiles) + " entries");
        // The slots are filled by 'index', so the order in the JSON does not matter. With n
        // entries, indexes from 0 to n - 1 and none used twice, each slot is filled.
        spec.entries.resize(entries.size());
        std::vector<bool> seen(entries.size(), false);
        for (size_t i = 0; i < entries.size(); ++i) {
            Fields e(*entries[i], at(f.where(), kEntries, i), _error);
            FileSpec file;
            // Cast before subtracting, so that the bound is computed as a signed number.
            if (!e.read({integer(kIndex, file.index, 0, static_cast<int64_t>(entries.size()) - 1, true),
                         integer(kType, file.type, 0, 65535), text(kName, file.name),
                         hexBytes(kHex, file.bytes, 0, 65535, true)}))
                return false;
            if (file.name.size() > kFileNameLength)
                return e.fail(e.where() + ": 'name' has more than " + std::to_string(kFileNameLength) + " characters");
            if (seen[static_cast<size_t>(file.index)]) return e.fail(e.where() + ": 'index' used twice");
            seen[static_cast<size_t>(file.index)] = true;
            spec.entries[static_cast<size_t>(file.index)] = file;
        }
        // The size of one directory entry depends on the version. checkMemory() works out the same
        // layout, so a change here has to be made there too.
        const int entrySize = spec.version == 1 ? 5 : 6;
        // Directory and contents are laid end to end. At 0x4000 with version 1 and two files of 10
        // and 20 bytes, that is 2 + 2 * 5 + 30 = 42 bytes, so end is 0x402A. 64 files of 65535
        // bytes come to about 4.2 million, which an int holds.
        int end = spec.address + kDirectoryHeader + entrySize * static_cast<int>(spec.entries.size());
        for (const FileSpec& file : spec.entries) end += static_cast<int>(file.bytes.size());
        // end is one past the last byte, so a layout that fills memory exactly is accepted.
        if (end > kMemorySize) return f.fail(f.where() + ": the directory and its files reach past 64 KiB");
        // The variables the files are reached through.
        if (spec.directoryNv >= 0 && !fileNv(f, node, spec.directoryNv, "nvoFileDirectory", true, kDirectoryNvLength))
            return false;
        // The request, status and position variables belong to the protocol; without it their
        // indexes are not looked at any further.
        if (!spec.protocol) return true;
        if (spec.requestNv < 0) spec.requestNv = freeIndex(node);
        if (!fileNv(f, node, spec.requestNv, "nviFileRequest", false, kFileRequestLength)) return false;
        // Chosen only after the request variable is in the node, so the two get different indexes:
        // with 0, 1 and 2 listed, the request gets 3 and the status 4.
        if (spec.statusNv < 0) spec.statusNv = freeIndex(node);
        if (!fileNv(f, node, spec.statusNv, "nvoFileStatus", true, kFileStatusLength)) return false;
        // The position variable is optional and gets no index of its own accord: it is checked or
        // made only when the description names one.
        return spec.positionNv < 0 || fileNv(f, node, spec.positionNv, "nviFilePos", false, kFilePositionLength);
    }

    // One past the highest index in use, without filling gaps: 0 and 5 give 6, and a node without
    // variables gives 0. The result may be 4096, which fileNv() refuses.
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
                // A listed variable keeps its own name and value; only direction and length must
                // suit the transfer.
                if (nv.output != output || nv.length != length)
                    return f.fail(f.where() + ": variable " + std::to_string(index) + " must be an " +
                                  (output ? "output" : "input") + " of " + std::to_string(length) + " bytes");
                return true;
            }
        // Indexes from the description were held to the limit by the table, so only one from
        // freeIndex() can be too high: with 4095 in use it gives 4096.
        if (index > kMaxNvIndex) return f.fail(f.where() + ": no variable index left for " + name);
        NvSpec nv;
        nv.index = index;
        nv.name = name;
        nv.output = output;
        nv.length = length;
        nv.value.assign(static_cast<size_t>(length), 0);
        // Goes through addNv(), so a node that lists a variable of this name under another index
        // is refused.
        return addNv(f, node, nv);
    }

    bool readRouter(Fields& owner, NodeSpec& node)
    {
        const Value* router = owner.object(kRouter);
        if (owner.failed()) return false;
        if (router == nullptr) return true;
        node.router = true;
        Fields f(*router, owner.where() + " router", _error);
        // The near side is the node itself, so these routes go to node.side; its other members
        // were read from the node's own entry.
        if (!f.read({integer(kType, node.routerType, 0, 3), byHand(kRoutes), byHand(kFar)}) ||
            !readRoutes(f, node.side.routes))
            return false;
        const Value* far = f.object(kFar);
        if (f.failed()) return false;
        if (far == nullptr) return f.fail(f.where() + ": 'far' is missing");
        Fields side(*far, owner.where() + " far", _error);
        Table table = sideTable(node.far);
        // Only the far side takes 'routes' beside its other members; the near side has them in
        // 'router'.
        table.push_back(byHand(kRoutes));
        // The table has to be read first, as readSide() checks the state and the ID it stored.
        return side.read(table) && readSide(side, node.far) && readRoutes(side, node.far.routes);
    }

    bool readServicePin(Fields& owner, NodeSpec& node)
    {
        const Value* pin = owner.object(kServicePin);
        if (owner.failed()) return false;
        if (pin == nullptr) return true;
        Fields f(*pin, owner.where() + " servicePin", _error);
        // Set before the read, so that a 'servicePin' object without 'atMs' means 0. Without the
        // object the field keeps the default of NodeSpec.
        node.servicePinAtMs = 0;
        return f.read({integer(kAtMs, node.servicePinAtMs, 0, kMaxPeriodMs),
                       integer(kEveryMs, node.servicePinEveryMs, 0, kMaxPeriodMs)});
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

    // Compares each pair of ranges once, counting the file directory with its contents as a single
    // range. Ranges that only touch are accepted.
    bool checkMemory(Fields& f, const NodeSpec& node)
    {
        std::vector<Span> spans;
        for (size_t i = 0; i < node.memory.size(); ++i)
            spans.push_back({node.memory[i].offset, node.memory[i].offset + static_cast<int>(node.memory[i].bytes.size()),
                             at(f.where(), kMemory, i)});
        if (node.files.present) {
            const int entrySize = node.files.version == 1 ? 5 : 6;
            // The same sum as in readFiles(), which has already checked that it stays within
            // memory.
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
            // Network looks nodes up by name, so a second one of the same name would hide the
            // first.
            if (!names.insert(node.name).second) return fail(where + ": the name is used twice");
            for (const SideSpec* side : {&node.side, &node.far}) {
                // The far side of a node that is not a router was never read, so its fields mean
                // nothing here.
                if (side == &node.far && !node.router) continue;
                // Both sides of a router go into the same set, so its two IDs must differ from
                // each other as well as from those of other nodes.
                if (!ids.insert(std::vector<byte>(side->neuronId, side->neuronId + 6)).second)
                    return fail(where + ": 'neuronId' is used twice");
                // Only segments must be declared. An IP-852 attachment needs no entry under
                // 'ip852'; its form was checked in readAttach().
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
        // The first message stays, so a later and more general one cannot cover the place where
        // reading went wrong.
        if (_error.empty()) _error = message;
        return false;
    }

    // These three belong to the caller of readDescription() and must outlive the reader.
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
    // Starts from defaults, so nothing of an earlier description remains. After a failure out may
    // be partly filled; use it only when the result is true.
    out = NetworkSpec();
    return DescriptionReader(source, out, error).run();
}

// Reads a single fault written as in a node's 'faults' list. out is not reset first, so the caller
// passes a fresh FaultSpec, as Network::setFault() does.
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
    // Whether the value is an object is asked first, before any of its members is read.
    return f.isObject() && readFault(f, out);
}

// Compares names exactly, capitals included, and returns null when none fits. The pointer goes
// into nvs, so it holds only until that vector is changed.
const NvSpec* NodeSpec::findNv(const std::string& nvName) const
{
    for (const NvSpec& nv : nvs)
        if (nv.name == nvName) return &nv;
    return nullptr;
}

} // namespace sim
} // namespace lonstack
