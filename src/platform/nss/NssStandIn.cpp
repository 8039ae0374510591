/*
 * Plays the network-services object server and the machine around it from an NssDatabase held in
 * memory. A caller enters the apartment, finds the class, creates the server and walks from it
 * through networks, channels, devices and subsystems. The objects handed out are thin wrappers,
 * made anew on request, that hold a path, the shared NssStandInState and a reference into its
 * data. Their calls go through NssStandInState::attempt, which logs the call under its path,
 * refuses threads other than the apartment's and applies the faults the database lists; identity()
 * alone skips this. Wrappers turn a failure code into NssComError, while most platform methods
 * hand it back or answer with nothing.
 */
#include "platform/nss/NssStandIn.h"

#include "platform/nss/NssComError.h"
#include "platform/nss/NssDatabaseReader.h"

#include "kest/base/CharEncoder.h"
#include "kest/base/Logger.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace nss {

namespace {

using kest::base::Logger;

// The model's texts are UTF-16, while paths, fault keys and the log are UTF-8, so names are
// converted here before they are joined, compared or logged.
std::string narrow(const NssText& text) { return kest::base::CharEncoder::convertUtf16toUtf8(text); }

// Gives a setting the form it has in the log. The number 5 and the text "5" look the same there.
std::string showValue(const NssValue& value)
{
    if (const int32_t* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
    return narrow(std::get<NssText>(value));
}

const char* showFlag(bool value) { return value ? "true" : "false"; }

// One step of an object's path: the field it was reached through and, for an entry of a
// collection, its name and position.
struct Step {
    std::string field;
    // Empty for steps that are no entry and for entries without a name; display() then shows the
    // position instead.
    std::string name;
    // Counts from 1, as the collections do; 0 when the step is no entry.
    int32_t index = 0;
    // Tells an entry, "networks[Office]", from the collection itself, "networks". Both have the
    // same field.
    bool keyed = false;
    // In a fault's path: the name or position given in brackets.
    std::string key;
};
using Path = std::vector<Step>;

// Works on a copy, so the parent object keeps its own path.
Path child(const Path& parent, const char* field)
{
    Path path = parent;
    path.push_back(Step{field, "", 0, false, ""});
    return path;
}

// The parent is the owner of the collection, not the collection: the field is added here. Passing
// the collection's path would give "networks.networks[Office]".
Path entry(const Path& parent, const std::string& field, std::string name, int32_t index)
{
    Path path = parent;
    path.push_back(Step{field, std::move(name), index, true, ""});
    return path;
}

// The second channel of network Office, if it has no name, shows its name call as
// "networks[Office].channels[2].name"; with the name Backbone the step becomes
// "channels[Backbone]".
std::string display(const Path& path, const char* operation)
{
    std::string text;
    for (const Step& step : path) {
        if (!text.empty()) text += '.';
        text += step.field;
        if (step.keyed) text += "[" + (step.name.empty() ? std::to_string(step.index) : step.name) + "]";
    }
    return text.empty() ? operation : text + "." + operation;
}

// "networks[Office].channels[2].devices": steps with their keys; the last is the operation.
bool parsePattern(const std::string& text, Path& out)
{
    // Each round takes one step: a field, then an optional key in brackets, then a dot or the end.
    // A key runs to the first "]", so it may hold dots but no "]". On a failure the steps read so
    // far stay in out, so the caller must drop it.
    size_t at = 0;
    while (at < text.size()) {
        Step step;
        while (at < text.size() && text[at] != '.' && text[at] != '[') step.field += text[at++];
        // Refuses a leading dot, a doubled dot and a bracket without a field before it.
        if (step.field.empty()) return false;
        if (at < text.size() && text[at] == '[') {
            const size_t close = text.find(']', at);
            if (close == std::string::npos) return false;
            step.keyed = true;
            step.key = text.substr(at + 1, close - at - 1);
            at = close + 1;
        }
        out.push_back(step);
        if (at < text.size()) {
            if (text[at] != '.') return false;
            ++at;
            // A dot promises a further step, so "networks." is refused.
            if (at == text.size()) return false;
        }
    }
    return !out.empty();
}

bool matches(const Path& pattern, const Path& object, const char* operation)
{
    // The pattern carries the operation as one step more than the object's path:
    // "networks[Office].open" has two steps, the network's path one.
    if (pattern.size() != object.size() + 1) return false;
    const Step& last = pattern.back();
    if (last.keyed || last.field != operation) return false;
    for (size_t i = 0; i < object.size(); ++i) {
        const Step& p = pattern[i];
        const Step& o = object[i];
        if (p.field != o.field) return false;
        // A step without a key fits each entry as well as the collection itself. A key fits by
        // name or by position, so "channels[2]" means the second channel and also a channel named
        // "2". Empty brackets fit an entry without a name.
        if (p.keyed && (!o.keyed || (p.key != o.name && p.key != std::to_string(o.index)))) return false;
    }
    return true;
}

// With call 0 the rule fails each matching call; with call 2 it lets the first pass, fails the
// second and lets later ones pass again.
struct FaultRule {
    Path pattern;
    uint32_t code = 0;
    int call = 0;
    // Matching calls counted so far, kept per rule and never set back.
    int seen = 0;
};

} // namespace

struct NssStandInState {
    // Wrappers keep references to elements of these vectors, so nothing may be added, removed or
    // moved in them once an object has been handed out.
    NssDatabase db;
    // Locales grow when the reader adds one; a deque keeps the ones handed out in place.
    std::deque<NssLocale> locales;
    bool localesPresent = true;
    std::string currentLocale;
    // Set by a successful getClassObject and required by createObjectServer.
    bool classFound = false;
    bool serverOpen = false;
    bool catalogOpen = false;

    // The log and the fault counters are shared with the thread that reads the log.
    mutable std::mutex mutex;
    NssCallLog log;
    std::vector<FaultRule> faults;

    // Guards the thread id below: the id is written before this flag is set with release order,
    // and read only after an acquire load has seen it true.
    std::atomic<bool> entered{false};
    std::thread::id apartment;

    // The locales are copied out of the database, so those added or changed later live only in the
    // deque. A missing list is remembered apart from an empty one, as locales() answers null for
    // the first only.
    explicit NssStandInState(NssDatabase database) : db(std::move(database))
    {
        localesPresent = db.objectServer.locales.has_value();
        if (localesPresent) locales.assign(db.objectServer.locales->begin(), db.objectServer.locales->end());
        serverOpen = db.objectServer.alreadyOpen;
        for (const NssFault& f : db.faults) {
            FaultRule rule;
            if (!parsePattern(f.at, rule.pattern)) {
                // A bad path costs only its own rule; the other faults still apply.
                Logger::error("[NssStandIn] fault path '%s' is not an operation path; it is left out\n", f.at.c_str());
                continue;
            }
            rule.code = f.code;
            rule.call = f.call;
            faults.push_back(rule);
        }
    }

    bool onApartmentThread() const { return entered.load(std::memory_order_acquire) && apartment == std::this_thread::get_id(); }

    // Records the call; 0, or the code it fails with.
    uint32_t attempt(const Path& object, const char* operation, std::vector<std::string> arguments)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Logged before the checks, so a refused or failing call shows in the log too.
        log.add(display(object, operation), std::move(arguments));
        // Calls refused here or on the next line return before the rules are looked at and do not
        // count towards the number a rule waits for.
        if (!entered.load(std::memory_order_acquire)) return kErrNotInitialized;
        // The wrappers rely on this: other threads are turned away before the calling method
        // reaches state that the mutex does not cover.
        if (apartment != std::this_thread::get_id()) return kErrWrongThread;
        uint32_t code = 0;
        for (FaultRule& rule : faults) {
            if (!matches(rule.pattern, object, operation)) continue;
            // Counted even when an earlier rule has already decided the code, so that the
            // numbering of this rule does not depend on its neighbours.
            ++rule.seen;
            // The first rule in database order that applies gives the code.
            if (code == 0 && (rule.call == 0 || rule.call == rule.seen)) code = rule.code;
        }
        return code;
    }

    // For methods that report failure by exception. Platform methods that answer with a code or an
    // empty result use attempt() directly.
    void call(const Path& object, const char* operation, std::vector<std::string> arguments = {})
    {
        const uint32_t code = attempt(object, operation, std::move(arguments));
        if (code != 0) throw NssComError(code);
    }
};

namespace {

using State = std::shared_ptr<NssStandInState>;

// What every object of the stand-in has: the shared state and its own path.
class Node {
public:
    Node(State state, Path path) : _s(std::move(state)), _path(std::move(path)) {}

protected:
    void call(const char* operation, std::vector<std::string> arguments = {}) const
    {
        _s->call(_path, operation, std::move(arguments));
    }
    NssText text(const char* operation, const NssText& value) const
    {
        // Must come before the value is returned: a fault or a wrong thread leaves by exception
        // here.
        call(operation);
        return value;
    }
    template <class T>
    T number(const char* operation, T value) const
    {
        call(operation);
        return value;
    }

    // Shared ownership: an object still held by a caller keeps the database alive, and with it the
    // model its reference points into, even after the NssStandIn is gone.
    State _s;
    Path _path;
};

// How an entry of a collection is named and made; each model kind has its own.
struct Context {
    const NssNetwork* network = nullptr; // for the channel of a router side
    const NssSystem* system = nullptr;   // for a subsystem that is another one
};

std::string entryName(const NssNetwork& m) { return narrow(m.name); }
std::string entryName(const NssChannel& m) { return narrow(m.name); }
std::string entryName(const NssDevice& m) { return narrow(m.name); }
std::string entryName(const NssRouter& m) { return narrow(m.name); }
std::string entryName(const NssSubsystem& m) { return narrow(m.name); }
// Systems and network-interface devices carry no name here, so their steps show the position, as
// in "systems[1]".
std::string entryName(const NssSystem&) { return ""; }
std::string entryName(const NssNiDevice&) { return ""; }

// Declared ahead because Collection::item and SideObject::channel call these overloads, while
// their bodies need the object classes defined further down. The model type picks the overload.
std::shared_ptr<INssNetwork> makeEntry(const State& s, Path path, const NssNetwork& m, const Context& c);
std::shared_ptr<INssChannel> makeEntry(const State& s, Path path, const NssChannel& m, const Context& c);
std::shared_ptr<INssDevice> makeEntry(const State& s, Path path, const NssDevice& m, const Context& c);
std::shared_ptr<INssRouter> makeEntry(const State& s, Path path, const NssRouter& m, const Context& c);
std::shared_ptr<INssSubsystem> makeEntry(const State& s, Path path, const NssSubsystem& m, const Context& c);
std::shared_ptr<INssSystem> makeEntry(const State& s, Path path, const NssSystem& m, const Context& c);
std::shared_ptr<INssNiDevice> makeEntry(const State& s, Path path, const NssNiDevice& m, const Context& c);

template <class I, class M>
class Collection : public INssCollection<I>, private Node {
public:
    // The node's own path ends in the field and serves count and item. The owner's path is kept
    // beside it, since entry() adds the field itself.
    Collection(State state, const Path& owner, const char* field, const std::vector<M>& items, Context context)
        : Node(std::move(state), child(owner, field)), _owner(owner), _field(field), _items(items), _context(context)
    {
    }

    int32_t count() override { return number("count", static_cast<int32_t>(_items.size())); }

    std::shared_ptr<I> item(int32_t index) override
    {
        // Comes before the range check, so a bad index is logged as well, and a fault set on
        // "item" wins over kErrBadIndex.
        call("item", {std::to_string(index)});
        // The test for less than 1 must come first: a negative index cast to size_t would become a
        // huge number. With 3 entries, 1 to 3 pass and reach elements 0 to 2.
        if (index < 1 || static_cast<size_t>(index) > _items.size()) throw NssComError(kErrBadIndex);
        const M& m = _items[static_cast<size_t>(index - 1)];
        // Makes a new wrapper on each call, so two calls for one index give different pointers.
        // The result is null for a network-interface entry of another kind.
        return makeEntry(_s, entry(_owner, _field, entryName(m), index), m, _context);
    }

private:
    Path _owner;
    std::string _field;
    // Refers to the vector inside the shared state, which the node's _s keeps alive.
    const std::vector<M>& _items;
    Context _context;
};

// A collection the model may lack: null then.
template <class I, class M>
std::shared_ptr<INssCollection<I>> collection(const State& s, const Path& owner, const char* field,
                                              const std::optional<std::vector<M>>& items, Context context = {})
{
    // Only a missing list gives null; an empty one gives a collection whose count is 0.
    if (!items) return nullptr;
    return std::make_shared<Collection<I, M>>(s, owner, field, *items, context);
}

class TemplateObject : public INssDeviceTemplate, private Node {
public:
    TemplateObject(State s, Path path, const NssDeviceTemplate& m) : Node(std::move(s), std::move(path)), _m(m) {}
    NssText first() override { return text("first", _m.first); }
    NssText second() override { return text("second", _m.second); }

private:
    const NssDeviceTemplate& _m;
};

class DeviceObject : public INssDevice, private Node {
public:
    DeviceObject(State s, Path path, const NssDevice& m) : Node(std::move(s), std::move(path)), _m(m) {}
    NssText name() override { return text("name", _m.name); }
    int32_t handle() override { return number("handle", _m.handle); }
    int16_t node() override { return number("node", _m.node); }
    int16_t subnet() override { return number("subnet", _m.subnet); }
    NssText neuronId() override { return text("neuronId", _m.neuronId); }
    NssText programId() override { return text("programId", _m.programId); }
    std::shared_ptr<INssDeviceTemplate> deviceTemplate() override
    {
        // The log and the fault paths know this operation as "template", not by the method's name.
        call("template");
        if (!_m.deviceTemplate) return nullptr;
        return std::make_shared<TemplateObject>(_s, child(_path, "template"), *_m.deviceTemplate);
    }
    NssText location() override { return text("location", _m.location); }
    NssText description() override { return text("description", _m.description); }
    NssText authenticationKey() override { return text("authenticationKey", _m.authenticationKey); }

private:
    const NssDevice& _m;
};

class SideObject : public INssRouterSide, private Node {
public:
    SideObject(State s, Path path, const NssRouterSide& m, Context c)
        : Node(std::move(s), std::move(path)), _m(m), _c(c)
    {
    }
    // The channel of the network whose handle the side names; null when there is none.
    std::shared_ptr<INssChannel> channel() override
    {
        call("channel");
        // The network is known only to routers reached through a network's channels. Those listed
        // by a subsystem get an empty context, so their sides answer null here.
        if (_c.network == nullptr || !_c.network->channels) return nullptr;
        const std::vector<NssChannel>& channels = *_c.network->channels;
        for (size_t i = 0; i < channels.size(); ++i) {
            // If several channels share the handle, the first one is taken.
            if (channels[i].handle != _m.channel) continue;
            // Keeps only the network's step, so the channel gets the path it has when reached from
            // the network. From "networks[Office].channels[1].routers[R].side13" it becomes
            // "networks[Office].channels[Backbone]", and the same fault rules fit both ways.
            Path networkPath(_path.begin(), _path.begin() + 1);
            return makeEntry(_s, entry(networkPath, "channels", narrow(channels[i].name), static_cast<int32_t>(i + 1)),
                             channels[i], _c);
        }
        return nullptr;
    }
    int16_t node() override { return number("node", _m.node); }
    int16_t subnet() override { return number("subnet", _m.subnet); }
    NssText neuronId() override { return text("neuronId", _m.neuronId); }
    NssText programId() override { return text("programId", _m.programId); }

private:
    const NssRouterSide& _m;
    Context _c;
};

class RouterObject : public INssRouter, private Node {
public:
    RouterObject(State s, Path path, const NssRouter& m, Context c)
        : Node(std::move(s), std::move(path)), _m(m), _c(c)
    {
    }
    NssText name() override { return text("name", _m.name); }
    int16_t handle() override { return number("handle", _m.handle); }
    // The model's first side answers to 13 and its second to 12, the order the interface sets.
    std::shared_ptr<INssRouterSide> side13() override { return side("side13", _m.first); }
    std::shared_ptr<INssRouterSide> side12() override { return side("side12", _m.second); }
    int16_t routerClass() override { return number("routerClass", _m.routerClass); }
    NssText location() override { return text("location", _m.location); }
    NssText description() override { return text("description", _m.description); }
    NssText authenticationKey() override { return text("authenticationKey", _m.authenticationKey); }

private:
    std::shared_ptr<INssRouterSide> side(const char* operation, const std::optional<NssRouterSide>& m)
    {
        call(operation);
        if (!m) return nullptr;
        // The operation's name becomes the path step, so a side's calls appear as "side13.node" or
        // "side12.node" below the router.
        return std::make_shared<SideObject>(_s, child(_path, operation), *m, _c);
    }

    const NssRouter& _m;
    Context _c;
};

class ChannelObject : public INssChannel, private Node {
public:
    ChannelObject(State s, Path path, const NssChannel& m, Context c)
        : Node(std::move(s), std::move(path)), _m(m), _c(c)
    {
    }
    NssText name() override { return text("name", _m.name); }
    int16_t transceiverId() override { return number("transceiverId", _m.transceiverId); }
    int16_t handle() override { return number("handle", _m.handle); }
    std::shared_ptr<INssDevices> devices() override
    {
        call("devices");
        return collection<INssDevice>(_s, _path, "devices", _m.devices, _c);
    }
    std::shared_ptr<INssRouters> routers() override
    {
        call("routers");
        // Passes the context on: without the network in it the sides of these routers could not
        // find their channels.
        return collection<INssRouter>(_s, _path, "routers", _m.routers, _c);
    }

private:
    const NssChannel& _m;
    Context _c;
};

class SubsystemObject : public INssSubsystem, private Node {
public:
    SubsystemObject(State s, Path path, const NssSubsystem& m, Context c)
        : Node(std::move(s), std::move(path)), _m(m), _c(c)
    {
    }
    // The address of the model, so two wrappers of one subsystem compare equal, also when one was
    // reached through sameAs. It is neither logged nor open to faults.
    const void* identity() override { return &_m; }
    NssText name() override { return text("name", _m.name); }
    std::shared_ptr<INssSubsystems> subsystems() override
    {
        call("subsystems");
        // Hands down the system, because a sameAs path deeper in the tree still starts at the
        // system's top level.
        return collection<INssSubsystem>(_s, _path, "subsystems", _m.subsystems, _c);
    }
    std::shared_ptr<INssDevices> appDevices() override
    {
        call("appDevices");
        return collection<INssDevice>(_s, _path, "appDevices", _m.appDevices);
    }
    std::shared_ptr<INssRouters> routers() override
    {
        call("routers");
        return collection<INssRouter>(_s, _path, "routers", _m.routers);
    }

private:
    const NssSubsystem& _m;
    Context _c;
};

class SystemObject : public INssSystem, private Node {
public:
    SystemObject(State s, Path path, const NssSystem& m) : Node(std::move(s), std::move(path)), _m(m) {}
    // Has no effect beyond the log and a possible fault; the other calls work without it.
    void open() override { call("open"); }
    NssText domainId() override { return text("domainId", _m.domainId); }
    std::shared_ptr<INssSubsystems> subsystems() override
    {
        call("subsystems");
        // Gives the subsystems the system in which makeEntry looks up sameAs.
        return collection<INssSubsystem>(_s, _path, "subsystems", _m.subsystems, Context{nullptr, &_m});
    }

private:
    const NssSystem& _m;
};

class NiDeviceObject : public INssNiDevice, private Node {
public:
    NiDeviceObject(State s, Path path, const NssNiDevice& m) : Node(std::move(s), std::move(path)), _m(m) {}
    int32_t deviceHandle() override { return number("deviceHandle", _m.deviceHandle); }

private:
    const NssNiDevice& _m;
};

class NetworkObject : public INssNetwork, private Node {
public:
    NetworkObject(State s, Path path, const NssNetwork& m) : Node(std::move(s), std::move(path)), _m(m) {}
    NssText name() override { return text("name", _m.name); }
    NssText description() override { return text("description", _m.description); }
    NssText databasePath() override { return text("databasePath", _m.databasePath); }
    // The value stored in the database. open() below does not change it, so a network listed as
    // closed still reads as closed afterwards.
    int16_t openState() override { return number("openState", _m.openState); }
    void open() override { call("open"); }
    std::shared_ptr<INssSystems> systems() override
    {
        call("systems");
        return collection<INssSystem>(_s, _path, "systems", _m.systems);
    }
    int32_t handle() override { return number("handle", _m.handle); }
    std::shared_ptr<INssNiDevices> niDevices() override
    {
        call("niDevices");
        return collection<INssNiDevice>(_s, _path, "niDevices", _m.niDevices);
    }
    std::shared_ptr<INssChannels> channels() override
    {
        call("channels");
        // Starts the context with this network; it travels through channel and router to the
        // router side that needs it.
        return collection<INssChannel>(_s, _path, "channels", _m.channels, Context{&_m});
    }

private:
    const NssNetwork& _m;
};

std::shared_ptr<INssNetwork> makeEntry(const State& s, Path path, const NssNetwork& m, const Context&)
{
    return std::make_shared<NetworkObject>(s, std::move(path), m);
}
std::shared_ptr<INssChannel> makeEntry(const State& s, Path path, const NssChannel& m, const Context& c)
{
    return std::make_shared<ChannelObject>(s, std::move(path), m, c);
}
std::shared_ptr<INssDevice> makeEntry(const State& s, Path path, const NssDevice& m, const Context&)
{
    return std::make_shared<DeviceObject>(s, std::move(path), m);
}
std::shared_ptr<INssRouter> makeEntry(const State& s, Path path, const NssRouter& m, const Context& c)
{
    return std::make_shared<RouterObject>(s, std::move(path), m, c);
}
// The subsystem of the system at the names joined by "/"; null when there is none.
const NssSubsystem* subsystemAt(const NssSystem& system, const std::string& path)
{
    // The list searched at the current depth; null when there is none, which ends the search
    // without a result.
    const std::vector<NssSubsystem>* level = system.subsystems ? &*system.subsystems : nullptr;
    const NssSubsystem* found = nullptr;
    size_t at = 0;
    // For "A/B" the rounds take "A" at 0 and "B" at 2, then at becomes 4, past the length 3, and
    // the loop ends. The "<=" makes an empty path or a trailing slash look for an empty name.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(at, end - at);
        found = nullptr;
        // Entries that themselves refer elsewhere are passed over, so a reference never leads to
        // another reference. Without a break the last of several equal names wins.
        if (level)
            for (const NssSubsystem& entry : *level)
                if (entry.sameAs.empty() && narrow(entry.name) == name) found = &entry;
        if (!found) return nullptr;
        level = found->subsystems ? &*found->subsystems : nullptr;
        at = end + 1;
    }
    return found;
}

std::shared_ptr<INssSubsystem> makeEntry(const State& s, Path path, const NssSubsystem& m, const Context& c)
{
    // Stays the entry itself when sameAs is empty or leads nowhere, so a wrong reference yields
    // the entry's own data and no error.
    const NssSubsystem* target = &m;
    if (!m.sameAs.empty() && c.system)
        if (const NssSubsystem* other = subsystemAt(*c.system, m.sameAs)) target = other;
    // The path keeps the place and name the entry was reached by, while the data come from the
    // target. If sameAs names an enclosing subsystem, the tree has no end, and a walker must
    // compare identity() to stop.
    return std::make_shared<SubsystemObject>(s, std::move(path), *target, c);
}
std::shared_ptr<INssSystem> makeEntry(const State& s, Path path, const NssSystem& m, const Context&)
{
    return std::make_shared<SystemObject>(s, std::move(path), m);
}
std::shared_ptr<INssNiDevice> makeEntry(const State& s, Path path, const NssNiDevice& m, const Context&)
{
    // The entry still counts in the collection; only its object is null.
    if (m.otherKind) return nullptr;
    return std::make_shared<NiDeviceObject>(s, std::move(path), m);
}

// Accepts 8, 10 and so on up to 46. Writing tests position - 1, so its range is the odd positions
// 9 to 47.
bool isReadPosition(int position) { return position >= 8 && position <= 46 && position % 2 == 0; }

class LocaleObject : public INssLocale, private Node {
public:
    LocaleObject(State s, Path path, NssLocale& m) : Node(std::move(s), std::move(path)), _m(m) {}
    NssValue read(int position) override
    {
        call("read", {std::to_string(position)});
        if (!isReadPosition(position)) throw NssComError(kErrMemberNotFound);
        // A setting that was never given reads as an empty text, not as a failure.
        const auto found = _m.settings.find(position);
        return found == _m.settings.end() ? NssValue(NssText()) : found->second;
    }
    void write(int position, const NssValue& value) override
    {
        call("write", {std::to_string(position), showValue(value)});
        if (!isReadPosition(position - 1)) throw NssComError(kErrMemberNotFound);
        // Stored under the reading position: write(9) sets what read(8) returns.
        _m.settings[position - 1] = value;
    }
    // Lets setCurrentLocale read the name without a logged call that could fail.
    const NssLocale& model() const { return _m; }

private:
    NssLocale& _m;
};

class LocalesObject : public INssLocales, private Node {
public:
    explicit LocalesObject(State s) : Node(std::move(s), Path{Step{"locales", "", 0, false, ""}}) {}
    int32_t count() override { return number("count", static_cast<int32_t>(_s->locales.size())); }
    std::shared_ptr<INssLocale> item(int32_t index) override
    {
        call("item", {std::to_string(index)});
        if (index < 1 || static_cast<size_t>(index) > _s->locales.size()) throw NssComError(kErrBadIndex);
        return make(static_cast<size_t>(index - 1));
    }
    std::shared_ptr<INssLocale> itemNamed(const NssText& name) override
    {
        call("itemNamed", {narrow(name)});
        // Compares the exact UTF-16 text and takes the first entry of that name.
        for (size_t i = 0; i < _s->locales.size(); ++i)
            if (_s->locales[i].name == name) return make(i);
        throw NssComError(kErrBadIndex);
    }
    std::shared_ptr<INssLocale> add(const NssText& name) override
    {
        call("add", {narrow(name)});
        // Does not look for an existing name: a second entry is appended, and itemNamed goes on
        // finding the first. Adding at the end of a deque leaves references to its elements valid,
        // which the LocaleObjects handed out depend on.
        _s->locales.push_back(NssLocale{name, {}});
        return make(_s->locales.size() - 1);
    }

private:
    std::shared_ptr<INssLocale> make(size_t at)
    {
        NssLocale& m = _s->locales[at];
        // Starts from an empty path, so a locale's calls appear as "locales[name].read", without
        // the server in front.
        return std::make_shared<LocaleObject>(_s, entry(Path(), "locales", narrow(m.name), static_cast<int32_t>(at + 1)),
                                              m);
    }
};

class ServerObject : public INssObjectServer, private Node {
public:
    explicit ServerObject(State s) : Node(std::move(s), Path{Step{"objectServer", "", 0, false, ""}}) {}
    // True is given as -1, the usual COM form, so callers must test for non-zero and not for 1.
    int16_t isOpen() override { return number("isOpen", static_cast<int16_t>(_s->serverOpen ? -1 : 0)); }
    void setSetting13(bool value) override { call("setSetting13", {showFlag(value)}); }
    void setSetting19(bool value) override { call("setSetting19", {showFlag(value)}); }
    void open() override
    {
        call("open");
        // A database can describe a server whose open succeeds while isOpen goes on answering 0.
        if (_s->db.objectServer.opens) _s->serverOpen = true;
    }
    std::shared_ptr<INssNetworks> networks() override
    {
        call("networks");
        if (!_s->db.objectServer.offersNetworks) return nullptr;
        // The path starts anew here, so fault paths begin with "networks" and not with
        // "objectServer.networks".
        return std::make_shared<Collection<INssNetwork, NssNetwork>>(_s, Path(), "networks", _s->db.networks,
                                                                     Context{});
    }
    NssText version() override { return text("version", _s->db.objectServer.version); }
    std::shared_ptr<INssLocales> locales() override
    {
        call("locales");
        if (!_s->localesPresent) return nullptr;
        return std::make_shared<LocalesObject>(_s);
    }
    void setCurrentLocale(const std::shared_ptr<INssLocale>& locale) override
    {
        // The cast comes before the logged call so that the name can be logged. It gives null for
        // a null pointer and for a locale of another implementation; both are logged with an empty
        // name and then refused.
        const auto* ours = dynamic_cast<const LocaleObject*>(locale.get());
        call("setCurrentLocale", {ours != nullptr ? narrow(ours->model().name) : ""});
        if (ours == nullptr) throw NssComError(kErrPointer);
        _s->currentLocale = narrow(ours->model().name);
    }
};

// Describes its own refusals by result codes, but a fault or a wrong thread still throws
// NssComError from call().
class CatalogObject : public INssCatalog, private Node {
public:
    explicit CatalogObject(State s) : Node(std::move(s), Path{Step{"catalog", "", 0, false, ""}}) {}
    int32_t open(const NssText& folder, int32_t mode, int32_t& handle) override
    {
        call("open", {narrow(folder), std::to_string(mode)});
        const NssCatalogState& c = _s->db.catalog;
        // Cleared first, so a refused open leaves 0 in the caller's handle.
        handle = 0;
        // An empty expectFolder accepts whatever folder is given.
        if (!c.expectFolder.empty() && folder != c.expectFolder) return 2; // no such folder
        if (c.openResult != 0) return c.openResult;
        handle = c.handle;
        _s->catalogOpen = true;
        return 0;
    }
    int32_t call13(int32_t handle) override
    {
        // Only recorded: the handle is not checked and the answer is 0.
        call("call13", {std::to_string(handle)});
        return 0;
    }
    int32_t resourceFile(int32_t handle, const NssText& programId, int32_t scope, int32_t index, int32_t reserved,
                         NssText& fileName) override
    {
        call("resourceFile", {std::to_string(handle), narrow(programId), std::to_string(scope), std::to_string(index),
                              std::to_string(reserved)});
        const NssCatalogState& c = _s->db.catalog;
        // Needs an earlier successful open and the handle it gave. The open state is shared, so a
        // second catalog object sees it as well.
        if (!_s->catalogOpen || handle != c.handle) return 6; // not an open catalog
        // Program id, scope and index must all match, and the first such file is taken. The
        // reserved argument is logged but plays no part, and fileName stays untouched when nothing
        // fits.
        for (const NssResourceFile& f : c.files) {
            if (f.programId == programId && f.scope == scope && f.index == index) {
                fileName = f.name;
                return 0;
            }
        }
        return 1; // no such file
    }
};

const Path& platformPath()
{
    // Platform calls are logged, and named in faults, as "platform.getClassObject" and the like.
    static const Path path{Step{"platform", "", 0, false, ""}};
    return path;
}

} // namespace

NssStandIn::NssStandIn(NssDatabase database) : _state(std::make_shared<NssStandInState>(std::move(database))) {}

NssStandIn::~NssStandIn() = default;

std::string NssStandIn::databasePath(const std::string& folder)
{
    // A variable that is set but empty counts as not set.
    const char* env = std::getenv(ENV_PATH);
    if (env != nullptr && env[0] != 0) return env;
    // The two are joined as they stand; no separator is put between them.
    return folder + DEFAULT_FILE;
}

std::unique_ptr<NssStandIn> NssStandIn::fromFile(const std::string& path)
{
    NssDatabase database;
    const NssDatabaseReader::Result read = NssDatabaseReader::readFile(path, database);
    if (!read.ok) {
        Logger::error("[NssStandIn::fromFile] NSS database not used: %s\n", read.error.c_str());
        // A failed read yields a machine without the object server, never a null pointer;
        // defaultPlatform() relies on that.
        return std::make_unique<NssStandIn>(NssDatabase::notInstalled());
    }
    // Not a failure: the rest of the database is used, only without its keys.
    if (read.keysIgnored)
        Logger::warning("[NssStandIn::fromFile] NSS database %s can be read by others: its keys are ignored\n",
                        path.c_str());
    return std::make_unique<NssStandIn>(std::move(database));
}

void NssStandIn::enterApartment()
{
    {
        // The inner block ends the lock before attempt() takes the same mutex; calling it while
        // still holding the lock would block for ever. The code attempt() returns is dropped, so a
        // second thread is not told that it was refused.
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (!_state->entered.load(std::memory_order_acquire)) {
            // Must precede the flag: a thread that sees entered as true reads this id without
            // further checks.
            _state->apartment = std::this_thread::get_id();
            _state->entered.store(true, std::memory_order_release);
        }
    }
    // Entering again, from any thread, changes nothing: the objects stay the first thread's.
    _state->attempt(platformPath(), "enterApartment", {});
}

uint32_t NssStandIn::getClassObject(const std::string& classId)
{
    const uint32_t code = _state->attempt(platformPath(), "getClassObject", {classId});
    if (code != 0) return code;
    // Looked up at each call, so a registration made by runProgram in between lets a repeated call
    // succeed.
    if (classId != OBJECT_SERVER_CLASS || !_state->db.platform.lcaRegistered) return kErrClassNotRegistered;
    // Stays set: withdrawing the registration later does not stop createObjectServer.
    _state->classFound = true;
    return kOk;
}

std::shared_ptr<INssObjectServer> NssStandIn::createObjectServer()
{
    // Throws for a fault, a wrong thread or an apartment not entered, unlike getClassObject, which
    // returns the code.
    _state->call(platformPath(), "createObjectServer");
    if (!_state->classFound) throw NssComError(kErrClassNotRegistered);
    return std::make_shared<ServerObject>(_state);
}

std::shared_ptr<INssCatalog> NssStandIn::createCatalog(const std::string& classId, const std::string& interfaceId,
                                                       uint32_t& result)
{
    result = _state->attempt(platformPath(), "createCatalog", {classId, interfaceId});
    // Each test runs only while result is still 0, so the first failure is kept: the call itself,
    // then the class, then the interface.
    if (result == 0 && (classId != CATALOG_CLASS || !_state->db.catalog.present)) result = kErrClassNotRegistered;
    if (result == 0 && interfaceId != CATALOG_INTERFACE) result = 0x80004002; // no such interface
    if (result != 0) return nullptr;
    return std::make_shared<CatalogObject>(_state);
}

std::optional<std::string> NssStandIn::readRegistryString(const std::string& hive, const std::string& key,
                                                          const std::string& value, size_t maxBytes)
{
    // A fault looks to the caller like a missing value; only the log shows that the call was made.
    if (_state->attempt(platformPath(), "readRegistryString", {hive, key, value, std::to_string(maxBytes)}) != 0)
        return std::nullopt;
    const auto& registry = _state->db.platform.registry;
    // The database keys its registry by hive and key in one text: hive "H" and key "A\B" are
    // looked up as "H\A\B".
    const auto foundKey = registry.find(hive + "\\" + key);
    if (foundKey == registry.end()) return std::nullopt;
    // A value of 10 bytes is returned for a maxBytes of 11, but not for 10.
    const auto foundValue = foundKey->second.find(value);
    // The value must fit with its terminating zero.
    if (foundValue == foundKey->second.end() || foundValue->second.size() + 1 > maxBytes) return std::nullopt;
    return foundValue->second;
}

bool NssStandIn::runProgram(const std::string& file, const std::string& verb, const std::string& parameters, int show,
                            uint32_t waitMs)
{
    if (_state->attempt(platformPath(), "runProgram",
                        {file, verb, parameters, std::to_string(show), std::to_string(waitMs)}) != 0)
        return false;
    // Nothing is started; a database may say that registering would have worked.
    if (file != "regsvr32.exe" || !_state->db.platform.registrationFixes) return false;
    // Makes the next getClassObject for the object server succeed. Verb and parameters are only
    // logged and do not affect the outcome.
    _state->db.platform.lcaRegistered = true;
    return true;
}

const NssCallLog& NssStandIn::callLog() const { return _state->log; }

void NssStandIn::clearCallLog()
{
    // The log is shared with other threads, so it is emptied under the lock. The fault counters
    // run on: a rule waiting for the third call still counts the earlier ones.
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->log.clear();
}

// Empty until setCurrentLocale has succeeded once.
std::string NssStandIn::currentLocale() const { return _state->currentLocale; }

const NssLocale* NssStandIn::locale(const std::string& name) const
{
    // Searches the live list, so locales the reader added and settings it wrote are seen. The
    // pointer refers into the shared state and must not outlive it.
    for (const NssLocale& l : _state->locales)
        if (narrow(l.name) == name) return &l;
    return nullptr;
}

// Takes effect at the next getClassObject; a class already found stays found.
void NssStandIn::setClassRegistered(bool registered) { _state->db.platform.lcaRegistered = registered; }

namespace {

// A static inside a function is built on first use, so the folder can be set even while other
// files' globals are being initialised.
std::mutex& folderMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& folder()
{
    static std::string value;
    return value;
}

} // namespace

// Must be called before the first defaultPlatform(), which reads the folder once; a later change
// has no effect.
void setDefaultDatabaseFolder(const std::string& databaseFolder)
{
    std::lock_guard<std::mutex> lock(folderMutex());
    folder() = databaseFolder;
}

NssPlatform& defaultPlatform()
{
    // Built once, by the first caller, while other threads wait for it. The file is thus read a
    // single time, and later callers share one log, one set of fault counters and one apartment
    // thread.
    static const std::unique_ptr<NssStandIn> platform = [] {
        std::string databaseFolder;
        {
            // Held only to copy the folder, so the file is read without the lock.
            std::lock_guard<std::mutex> lock(folderMutex());
            databaseFolder = folder();
        }
        return NssStandIn::fromFile(NssStandIn::databasePath(databaseFolder));
    }();
    return *platform;
}

} // namespace nss
