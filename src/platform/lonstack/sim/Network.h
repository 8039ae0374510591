#pragma once

#include "platform/lonstack/sim/CallLog.h"
#include "platform/lonstack/sim/SimDescription.h"
#include "platform/lonstack/sim/SimNode.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lonstack {

class LtLogicalChannel;
class LtSegment;

namespace sim {

// The knobs of one interface of the description, turned while it runs.
class InterfaceControl {
public:
    explicit InterfaceControl(std::string name) : _name(std::move(name)) {}
    bool exists() const;
    bool setSelfTest(int status);
    bool setLinkOpen(bool open);
    bool setStartError(int error);

private:
    std::string _name;
};

// The virtual LON network of a description: the stack's own part
// (transceivers, segments, interfaces) and the simulated devices and routers
// on the segments, with their faults and one call log. Thread-safe.
class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // A description as JSON text, or the path of its file (keys only from a
    // file of mode 0600 or stricter). Replaces what was loaded; a running
    // network is stopped first. False, with one line naming the entry and the
    // key, leaves nothing of the description in force.
    bool load(const std::string& pathOrJson, std::string& error);
    bool loadText(const std::string& json, std::string& error);
    bool loadFile(const std::string& path, std::string& error);
    bool load(const LtDescriptionSource& source, std::string& error);
    // Starts every node of the description, or none: a node that cannot start
    // stops those started before it.
    bool start(std::string& error);
    void stop();
    bool isRunning() const;

    // Null for an unknown name. The node lives until the next load or stop.
    SimNode* node(const std::string& name);
    std::vector<std::string> nodeNames() const;

    // The control API, by node name; false (or LT_NOT_FOUND) for an unknown
    // one. Safe against a stop or load on another thread.
    LtErrorType setNv(const std::string& node, const std::string& nv, const std::string& hex);
    bool getNv(const std::string& node, const std::string& nv, std::string& hex);
    bool setState(const std::string& node, int state);
    bool pressServicePin(const std::string& node);
    bool setFault(const std::string& node, const FaultSpec& fault);
    // The same with a fault as the description writes it.
    bool setFault(const std::string& node, const std::string& faultJson, std::string& error);
    bool clearFaults(const std::string& node);

    CallLog& log() { return _log; }
    std::vector<CallRecord> calls(const CallFilter& filter = nullptr) const { return _log.calls(filter); }
    bool waitFor(const std::function<bool(const std::vector<CallRecord>&)>& done, int timeoutMs,
                 std::string* seen = nullptr) const
    {
        return _log.waitFor(done, timeoutMs, seen);
    }

    // A segment of the description; null for one it does not have.
    std::shared_ptr<LtSegment> segment(const std::string& name) const;
    InterfaceControl interface(const std::string& name) const { return InterfaceControl(name); }

    // The network the stack reads from LONSTACK_NET or its persistence folder.
    static Network& processNetwork();

private:
    std::shared_ptr<LtLogicalChannel> channelFor(const Attach& attach, int index);
    SimNode* findLocked(const std::string& name) const;

    mutable std::mutex _mutex;
    NetworkSpec _spec;
    bool _loaded = false;
    bool _running = false;
    CallLog _log;
    std::map<std::string, std::shared_ptr<LtLogicalChannel>> _channels; // by segment
    std::vector<std::unique_ptr<SimNode>> _nodes;
    std::map<std::string, SimNode*> _byName;
};

} // namespace sim
} // namespace lonstack
