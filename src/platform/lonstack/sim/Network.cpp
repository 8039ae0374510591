/*
 * Runs the simulated nodes of one network description and passes control calls to them by name.
 * load() reads the description, hands the stack its settings and keeps the spec; start() then
 * builds the channels and a node for each node entry, and stop() takes them down but keeps the
 * spec, so start() can follow again. One mutex covers the spec, the channels, the nodes and the
 * name table, while the interface controls go straight to the stack's LtNetworkDescription.
 * install() gives the stack a reader that loads and starts the process-wide network.
 */
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/sim/SimHex.h"

#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/channel/LtSegment.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"

#include <atomic>
#include <cctype>

namespace lonstack {
namespace sim {

namespace {

// [D] application indexes of simulated nodes: far above the host's own.
constexpr int kFirstIndex = 0x40000000;

std::atomic<int>& nextIndex()
{
    // Shared by the networks of the process and not wound back by a stop, so a restarted network
    // gets fresh indexes. start() takes two per node: the first node gets 0x40000000 and
    // 0x40000001, the next 0x40000002 and 0x40000003.
    static std::atomic<int> next{kFirstIndex};
    return next;
}

// The channel simulated nodes share on a segment: its port needs no
// interface of the description.
class SimChannel : public LtLogicalChannel {
public:
    SimChannel(const std::string& segment, int xcvrId) : LtLogicalChannel("sim:" + segment, nullptr)
    {
        _port = LtSegment::obtain(segment)->attach(getLreShared(), nullptr);
        setMedium(_port);
        setXcvrId(xcvrId);
        // start() turns down a channel whose start error is not LT_NO_ERROR, so it is set here.
        setStartError(LT_NO_ERROR);
    }
    ~SimChannel() override { _port->close(); }

private:
    std::shared_ptr<LtSegmentPort> _port;
};

// Goes by the first character that is not space: '{' means JSON text, while anything else, and
// blank or empty text, is taken as a path.
bool isJsonText(const std::string& text)
{
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return c == '{';
    return false;
}

// The reader the stack uses for its own description: the process's network,
// loaded and started.
bool readProcessDescription(const LtDescriptionSource& source, std::string& error)
{
    Network& network = Network::processNetwork();
    // start() runs only when load() succeeded, so error keeps the message of the step that failed.
    return network.load(source, error) && network.start(error);
}

} // namespace

void install() { LtNetworkDescription::setReader(&readProcessDescription); }

// The object holds only a name and passes it on with each call, so it can be made before the
// interface exists and kept across a load.
bool InterfaceControl::exists() const { return LtNetworkDescription::findInterface(_name) != nullptr; }
bool InterfaceControl::setSelfTest(int status) { return LtNetworkDescription::setSelfTest(_name, status); }
bool InterfaceControl::setLinkOpen(bool open) { return LtNetworkDescription::setLinkOpen(_name, open); }
bool InterfaceControl::setStartError(int error) { return LtNetworkDescription::setStartError(_name, error); }

Network::Network() = default;

Network::~Network() { stop(); }

Network& Network::processNetwork()
{
    // The timer service and the workers are made first, so that they are
    // still there when this network ends with the process.
    TimerService::instance();
    WorkerPool::instance();
    static Network network;
    return network;
}

bool Network::load(const std::string& pathOrJson, std::string& error)
{
    return isJsonText(pathOrJson) ? loadText(pathOrJson, error) : loadFile(pathOrJson, error);
}

bool Network::loadText(const std::string& json, std::string& error)
{
    LtDescriptionSource source;
    source.text = json;
    return load(source, error);
}

bool Network::loadFile(const std::string& path, std::string& error)
{
    LtDescriptionSource source;
    if (!LtNetworkDescription::readSource(path, source, error)) {
        error = path + ": " + error;
        return false;
    }
    return load(source, error);
}

bool Network::load(const LtDescriptionSource& source, std::string& error)
{
    NetworkSpec spec;
    // Read into a local spec, so a description that fails leaves the current one and a running
    // network as they were.
    if (!readDescription(source, spec, error)) return false;
    if (spec.keysIgnored)
        vxlReportEvent("Urgent: network description %s can be read by others: its keys are ignored",
                       source.path.c_str());
    // The IP-852 endpoints are the stack's to serve.
    for (const Ip852Spec& e : spec.ip852) {
        LtNetworkSettings::IpEndpoint& endpoint = spec.settings.ipEndpoints[e.endpoint];
        endpoint.members = e.members;
        endpoint.cs = e.cs;
        endpoint.hasAuthKey = e.hasAuthKey;
        std::copy(e.authKey, e.authKey + sizeof(e.authKey), endpoint.authKey);
    }
    spec.settings.simPeers = spec.simPeers;
    spec.settings.allowUnverifiedForms = spec.allowUnverifiedForms;
    // What the stack takes may still be refused; a network that runs goes
    // only once it has been taken.
    if (!LtNetworkDescription::apply(spec.settings, error)) return false;
    // stop() takes _mutex itself and std::mutex is not recursive, so the lock comes after it.
    // Nothing is started here: the caller follows with start().
    stop();
    std::lock_guard<std::mutex> lock(_mutex);
    _spec = std::move(spec);
    _loaded = true;
    return true;
}

// Called by start() with the lock held. Gives the one channel of an attachment, made on first use;
// null means an IP-852 name that could not be parsed.
std::shared_ptr<LtLogicalChannel> Network::channelFor(const Attach& attach, int index)
{
    if (attach.kind == Attach::IP852) {
        // One endpoint, one channel: its own UDP socket.
        auto& channel = _channels["ip852 " + attach.name];
        uint32_t address = 0;
        uint16_t port = 0;
        // A second node on the same endpoint gets the channel already made, which keeps the index
        // of the first node.
        if (!channel && LtIpLogicalChannel::parseEndpoint(attach.name, address, port))
            channel = std::make_shared<LtIpLogicalChannel>(index, address, port, nullptr, nullptr, 0, nullptr);
        return channel;
    }
    auto& channel = _channels[attach.name];
    if (!channel) {
        // The transceiver of an interface on the segment, for the nodes'
        // communication parameters.
        int xcvrId = 0;
        // With no interface on the segment the id stays 0; with several, the one visited last
        // decides.
        for (const auto& entry : _spec.settings.interfaces)
            if (entry.second->segment == attach.name) xcvrId = entry.second->xcvrId;
        channel = std::make_shared<SimChannel>(attach.name, xcvrId);
    }
    return channel;
}

bool Network::start(std::string& error)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_loaded) {
        error = "no description loaded";
        return false;
    }
    if (_running) return true;
    _log.setOrigin(LtPlatform::getClock().monotonicMs());
    for (const NodeSpec& spec : _spec.nodes) {
        const int index = nextIndex().fetch_add(2);
        // The Neuron IDs are known before the channels register with them.
        LtPlatform::setUniqueId(LtUniqueId(spec.side.neuronId), index);
        if (spec.router) LtPlatform::setUniqueId(LtUniqueId(spec.far.neuronId), index + 1);
        auto channel = channelFor(spec.side.attach, index);
        auto far = spec.router ? channelFor(spec.far.attach, index + 1) : nullptr;
        const char* failed = !channel ? spec.side.attach.name.c_str()
                                      : (spec.router && !far ? spec.far.attach.name.c_str() : nullptr);
        if (failed == nullptr && channel->getStartError() != LT_NO_ERROR) failed = spec.side.attach.name.c_str();
        if (failed == nullptr && far && far->getStartError() != LT_NO_ERROR) failed = spec.far.attach.name.c_str();
        if (failed != nullptr) {
            error = "node " + spec.name + ": cannot open " + failed;
            // stop() locks _mutex, so it must be released first; stop() then takes down the nodes
            // started before this one.
            lock.unlock();
            stop();
            return false;
        }
        auto node = std::unique_ptr<SimNode>(new SimNode(spec, _log));
        // The node gets raw channel pointers. A node that fails here is not in _nodes yet, but
        // channel and far outlive it, as locals are destroyed in reverse order.
        if (!node->start(channel.get(), far.get(), index, index + 1, error)) {
            lock.unlock();
            stop();
            return false;
        }
        _byName[spec.name] = node.get();
        _nodes.push_back(std::move(node));
    }
    _running = true;
    return true;
}

void Network::stop()
{
    std::vector<std::unique_ptr<SimNode>> nodes;
    std::map<std::string, std::shared_ptr<LtLogicalChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Swapping empties the tables in one step under the lock, so other calls find no node from
        // here on and a second stop() has nothing to take down.
        nodes.swap(_nodes);
        channels.swap(_channels);
        _byName.clear();
        _running = false;
    }
    // Outside the lock: a node's last callbacks may still ask for others.
    nodes.clear();
    // Channels go last, as the nodes were given raw pointers to them. Left to scope exit, channels
    // would be destroyed before nodes, being declared later.
    channels.clear();
}

bool Network::isRunning() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _running;
}

// The lock ends with this call, so the caller must see to it that no load or stop runs while it
// uses the pointer.
SimNode* Network::node(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return findLocked(name);
}

std::vector<std::string> Network::nodeNames() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> names;
    for (const auto& entry : _byName) names.push_back(entry.first);
    return names;
}

// Needs _mutex held by the caller; taking it here would deadlock the control calls.
SimNode* Network::findLocked(const std::string& name) const
{
    auto it = _byName.find(name);
    return it == _byName.end() ? nullptr : it->second;
}

// The control calls hold the lock while they use the node, so that a stop
// on another thread waits for them instead of freeing the node under them.
LtErrorType Network::setNv(const std::string& nodeName, const std::string& nv, const std::string& hex)
{
    std::vector<byte> value;
    std::lock_guard<std::mutex> lock(_mutex);
    SimNode* n = findLocked(nodeName);
    if (n == nullptr) return LT_NOT_FOUND;
    if (!parseHex(hex, value)) return LT_INVALID_PARAMETER;
    return n->setNv(nv, value);
}

bool Network::getNv(const std::string& nodeName, const std::string& nv, std::string& hex)
{
    std::vector<byte> value;
    std::lock_guard<std::mutex> lock(_mutex);
    SimNode* n = findLocked(nodeName);
    // hex is written only on success.
    if (n == nullptr || !n->getNv(nv, value)) return false;
    hex = hexOf(value);
    return true;
}

bool Network::setState(const std::string& nodeName, int state)
{
    std::lock_guard<std::mutex> lock(_mutex);
    SimNode* n = findLocked(nodeName);
    return n != nullptr && n->setState(state);
}

bool Network::pressServicePin(const std::string& nodeName)
{
    std::lock_guard<std::mutex> lock(_mutex);
    SimNode* n = findLocked(nodeName);
    return n != nullptr && n->pressServicePin();
}

bool Network::setFault(const std::string& nodeName, const FaultSpec& fault)
{
    std::lock_guard<std::mutex> lock(_mutex);
    SimNode* n = findLocked(nodeName);
    if (n == nullptr) return false;
    n->faults().set(fault);
    return true;
}

bool Network::setFault(const std::string& nodeName, const std::string& faultJson, std::string& error)
{
    FaultSpec fault;
    if (!readFault(faultJson, fault, error)) return false;
    // Called without the lock, which the other setFault() takes. With the fault already read, its
    // only reason to return false is an unknown node.
    if (setFault(nodeName, fault)) return true;
    error = "no node '" + nodeName + "'";
    return false;
}

bool Network::clearFaults(const std::string& nodeName)
{
    std::lock_guard<std::mutex> lock(_mutex);
    SimNode* n = findLocked(nodeName);
    if (n == nullptr) return false;
    n->faults().clear();
    return true;
}

// Asks LtSegment rather than _spec, so it needs no _mutex.
std::shared_ptr<LtSegment> Network::segment(const std::string& name) const { return LtSegment::find(name); }

} // namespace sim
} // namespace lonstack
