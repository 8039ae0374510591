#pragma once

// A small test host: an application node that records every callback with
// the thread it came on, sends the request bytes the host node of the driver
// sends, and a fixture with two segments, four interfaces and a manual clock.
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/platform/TimerService.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "kest/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lonstack_test {

using namespace lonstack;

// One callback as the application saw it.
struct Call {
    std::string kind; // "resp", "done", "msg", "nv", "nvDone", "nvAdded", "nvDeleted", "lost", "reset", "online",
                      // "offline", "readMemory", "writeMemory"
    int tag = 0;
    bool success = false;
    int code = -1;
    std::vector<byte> data;
    int service = -1;
    bool authenticated = false;
    int sourceSubnet = -1;
    int sourceNode = -1;
    int nvIndex = -1;
    uint64_t clockMs = 0;
    std::thread::id thread;
};

class TestApp : public LtaBase {
public:
    TestApp(const char* name, LtLogicalChannel* channel) : LtaBase(name, 240, 10000, channel, 200, 200) {}
    ~TestApp() override { stopApp(); }

    LtErrorType start(int index, const std::string& programIdHex = "9000010203040506", int domains = 2,
                      int addressEntries = 15, int staticNvs = 0, int dynamicNvs = 0, int aliases = 0)
    {
        const std::vector<byte> pid = hex(programIdHex);
        LtProgramId programId(pid.data());
        return registerApplication(index, this, domains, addressEntries, staticNvs, dynamicNvs, 0, aliases, 0, 0, 0,
                                   0, 0, nullptr, &programId);
    }

    // A request or message as the driver's host node builds it.
    bool sendTo(int tag, int service, int code, const std::vector<byte>& data, const LtOutgoingAddress& address,
                bool authenticated = false)
    {
        LtMsgOut* message = msgAlloc();
        if (message == nullptr) return false;
        message->setTag(new LtMsgTag(tag));
        message->setServiceType(service);
        message->setAuthenticated(authenticated);
        message->setCode(code);
        message->setData(data.data(), static_cast<int>(data.size()));
        message->getAddress() = address;
        send(message);
        return true;
    }

    // Waits, bounded by real time, until the call log satisfies done.
    bool waitFor(const std::function<bool(const std::vector<Call>&)>& done, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(_calls); });
    }
    bool waitForKind(const std::string& kind, int count = 1, int ms = 3000)
    {
        return waitFor([&](const std::vector<Call>& calls) { return countOf(calls, kind) >= count; }, ms);
    }
    // The completion of a tag, waited for.
    bool waitForDone(int tag, int ms = 3000)
    {
        return waitFor(
            [tag](const std::vector<Call>& calls) {
                for (const Call& c : calls)
                    if (c.kind == "done" && c.tag == tag) return true;
                return false;
            },
            ms);
    }
    // The responses of a tag, and whether it completed with success.
    std::vector<Call> responsesOf(int tag, bool* success = nullptr)
    {
        std::vector<Call> out;
        for (const Call& c : calls()) {
            if (c.tag != tag) continue;
            if (c.kind == "resp") out.push_back(c);
            if (c.kind == "done" && success != nullptr) *success = c.success;
        }
        return out;
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    std::vector<Call> callsOf(const std::string& kind)
    {
        std::vector<Call> out;
        for (const Call& c : calls())
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    static int countOf(const std::vector<Call>& calls, const std::string& kind)
    {
        int n = 0;
        for (const Call& c : calls) n += c.kind == kind ? 1 : 0;
        return n;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.clear();
    }

    // What msgArrives does with a request: answer with this code and data
    // (code < 0: no answer).
    void setAutoResponse(int code, const std::vector<byte>& data)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _responseCode = code;
        _responseData = data;
    }
    // The same decided per request: the code (< 0: no answer) and the data.
    using Responder = std::function<int(const Call& request, std::vector<byte>& data)>;
    void setResponder(Responder responder)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _responder = std::move(responder);
    }
    void setMemory(int base, const std::vector<byte>& bytes)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _memoryBase = base;
        _memory = bytes;
    }

    void reset() override { record(make("reset")); }
    void online() override { record(make("online")); }
    void offline() override { record(make("offline")); }
    void persistenceLost() override { record(make("lost")); }
    void msgArrives(LtMsgIn* message) override
    {
        Call c = make("msg");
        c.code = message->getCode();
        c.data.assign(message->getData(), message->getData() + message->getDataLength());
        c.service = message->getServiceType();
        c.authenticated = message->isAuthenticated();
        c.sourceSubnet = message->getAddress().getSourceSubnet();
        c.sourceNode = message->getAddress().getSourceNode();
        int code = -1;
        std::vector<byte> data;
        Responder responder;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            code = _responseCode;
            data = _responseData;
            responder = _responder;
        }
        if (responder) code = responder(c, data);
        record(c); // before the answer, which the sender may see at once
        if (message->getServiceType() == LT_REQUEST && code >= 0) {
            LtRespOut* response = respAlloc(message);
            response->setCode(code);
            response->setData(data.data(), static_cast<int>(data.size()));
            send(response);
        }
        release(message);
    }
    void msgCompletes(LtMsgTag* tag, bool success) override
    {
        Call c = make("done");
        c.tag = tag != nullptr ? tag->getIndex() : 0;
        c.success = success;
        delete tag;
        record(c);
    }
    void respArrives(LtMsgTag* tag, LtRespIn* response) override
    {
        Call c = make("resp");
        c.tag = tag != nullptr ? tag->getIndex() : 0;
        c.code = response->getCode();
        c.data.assign(response->getData(), response->getData() + response->getDataLength());
        c.sourceSubnet = response->getAddress().getSourceSubnet();
        c.sourceNode = response->getAddress().getSourceNode();
        release(response);
        record(c);
    }
    void nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress* address) override
    {
        Call c = make("nv");
        c.nvIndex = nv->getIndex() + arrayIndex;
        byte value[LtNetworkVariable::MAX_LENGTH];
        const int n = nv->copyNvData(value, sizeof(value), arrayIndex);
        if (n > 0) c.data.assign(value, value + n);
        c.sourceSubnet = address->getSourceSubnet();
        c.sourceNode = address->getSourceNode();
        record(c);
    }
    void nvUpdateCompletes(LtNetworkVariable* nv, int arrayIndex, bool success) override
    {
        Call c = make("nvDone");
        c.nvIndex = nv->getIndex() + arrayIndex;
        c.success = success;
        record(c);
    }
    void nvAdded(LtNetworkVariable* nv) override
    {
        Call c = make("nvAdded");
        c.nvIndex = nv->getIndex();
        record(c);
    }
    // The record is still the stack's, and valid until this returns.
    void nvDeleted(LtNetworkVariable* nv) override
    {
        Call c = make("nvDeleted");
        c.nvIndex = nv->getIndex();
        record(c);
    }
    // Runs at the start of each memory callback, outside the log's lock: a
    // test holds the application there.
    void setBeforeMemory(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _beforeMemory = std::move(hook);
    }
    bool readMemory(int address, byte* data, int length) override
    {
        beforeMemory();
        Call c = make("readMemory");
        c.code = address;
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const int offset = address - _memoryBase;
            ok = offset >= 0 && offset + length <= static_cast<int>(_memory.size());
            if (ok) std::copy(_memory.begin() + offset, _memory.begin() + offset + length, data);
        }
        record(c);
        return ok;
    }
    bool writeMemory(int address, const byte* data, int length) override
    {
        beforeMemory();
        Call c = make("writeMemory");
        c.code = address;
        c.data.assign(data, data + length);
        record(c);
        return true;
    }

private:
    void beforeMemory()
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            hook = _beforeMemory;
        }
        if (hook) hook();
    }
    static Call make(const char* kind)
    {
        Call c;
        c.kind = kind;
        c.thread = std::this_thread::get_id();
        c.clockMs = LtPlatform::getClock().monotonicMs();
        return c;
    }
    void record(const Call& c)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back(c);
        }
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Call> _calls;
    int _responseCode = -1;
    std::vector<byte> _responseData;
    Responder _responder;
    int _memoryBase = 0;
    std::vector<byte> _memory;
    std::function<void()> _beforeMemory;
};

// Counts what a node's traffic observer sees. The node keeps the counts
// alive through its observer, so the log may go before the node does.
class TrafficLog {
public:
    void attach(LonTalkNode& node)
    {
        std::shared_ptr<State> state = _state;
        node.setTrafficObserver([state](const LtTrafficEvent& e) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->events.push_back({e.kind, e.code, e.tid});
            }
            state->changed.notify_all();
        });
    }
    int count(LtTrafficEvent::Kind kind, int code = -2)
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return countLocked(kind, code);
    }
    // The kind of the last event with this code; RECEIVED when there is none.
    LtTrafficEvent::Kind last(int code)
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        for (auto it = _state->events.rbegin(); it != _state->events.rend(); ++it)
            if (it->code == code && (it->kind == LtTrafficEvent::FORWARDED || it->kind == LtTrafficEvent::HELD))
                return it->kind;
        return LtTrafficEvent::RECEIVED;
    }
    bool waitCount(LtTrafficEvent::Kind kind, int code, int count, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                        [&] { return countLocked(kind, code) >= count; });
    }

private:
    struct Entry {
        LtTrafficEvent::Kind kind;
        int code;
        int tid;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Entry> events;
    };
    int countLocked(LtTrafficEvent::Kind kind, int code) const
    {
        int n = 0;
        for (const Entry& e : _state->events) n += e.kind == kind && (code == -2 || e.code == code) ? 1 : 0;
        return n;
    }

    const std::shared_ptr<State> _state = std::make_shared<State>();
};

// Waits, bounded by real time, for a condition that no callback signals.
using kest::testing::eventually;

// Waits until each node in turn has handled everything it was given before
// its turn. On segments without latency a frame is in the receivers' lines
// once its sender's turn has passed, so {host, devices..., host} follows a
// request through to the answers the host took.
inline bool settle(const std::vector<LonTalkNode*>& nodes, int ms = 3000)
{
    for (LonTalkNode* node : nodes)
        if (!passedThrough([node](std::function<void()> done) { return node->runAfterPending(std::move(done)); }, ms))
            return false;
    return true;
}

// Waits until the node's application has been told of everything the node
// handled before this call.
inline bool delivered(LonTalkNode& node, int ms = 3000)
{
    return passedThrough([&node](std::function<void()> done) { return node.runAfterEvents(std::move(done)); }, ms);
}

inline LtUniqueId neuronId(uint64_t value)
{
    LtUniqueId id;
    id.set(value);
    return id;
}

inline LtDomainConfiguration domainEntry(int index, const std::string& idHex, int subnet, int node)
{
    const std::vector<byte> id = hex(idHex);
    LtDomain domain;
    domain.setDomain(id.data(), static_cast<int>(id.size()));
    return LtDomainConfiguration(index, &domain, nullptr, subnet, node, 0);
}

inline LtDomainConfiguration zeroLengthDomain()
{
    LtDomain domain;
    domain.setZeroLength();
    return LtDomainConfiguration(1, &domain, nullptr, 1, 127, 0);
}

inline LtOutgoingAddress toNeuronId(const LtUniqueId& id, int domainIndex = 0, int txMs = 512, int retries = 3)
{
    LtOutgoingAddress a;
    a.setUniqueId(domainIndex, 0, id, txMs, retries);
    return a;
}

inline LtOutgoingAddress toSubnetNode(int subnet, int node, int txMs = 512, int retries = 3, int domainIndex = 0)
{
    LtOutgoingAddress a;
    a.setSubnetNode(domainIndex, subnet, node, txMs, retries);
    return a;
}

inline LtOutgoingAddress toBroadcast(int domainIndex, int txMs = 512, int retries = 3)
{
    LtOutgoingAddress a;
    a.setBroadcast(domainIndex, 0, 0, txMs, retries);
    return a;
}

// Two segments s1 and s2 with interfaces LON1 and LON2 on s1 and LON3 and
// LON4 on s2, a manual clock, a persistence folder of the test's own and
// Neuron IDs for indexes 1 to 29.
class StackFixture : public ::testing::Test {
protected:
    static constexpr const char* kDescription = R"({
        "segments": {"s1": {}, "s2": {}},
        "interfaces": {
            "LON1": {"segment": "s1", "xcvrId": 4},
            "LON2": {"segment": "s1", "xcvrId": 4},
            "LON3": {"segment": "s2", "xcvrId": 4},
            "LON4": {"segment": "s2", "xcvrId": 4}
        }
    })";

    void SetUp() override
    {
        char folder[] = "/tmp/lonstack_test_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        _folder = folder;
        LtPlatform::setPersistPath((_folder + "/ltConfig").c_str());
        lonstack::sim::install();
        std::string error;
        ASSERT_TRUE(LtNetworkDescription::loadText(kDescription, error)) << error;
        for (const char* name : {"s1", "s2"}) LtSegment::obtain(name)->resetFaults();
        for (int index = 1; index < 30; ++index) LtPlatform::setUniqueId(neuronId(uint64_t{0x0100000000} + static_cast<uint64_t>(index)), index);
    }

    void TearDown() override
    {
        for (const char* name : {"s1", "s2"}) LtSegment::obtain(name)->resetFaults();
        for (int index = 1; index < 30; ++index) LtPlatform::clearUniqueId(index);
        LtPlatform::setPersistPath("");
        const std::string command = "rm -rf '" + _folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // A configured node in domain 11 at subnet/node, with the zero-length
    // domain in its second entry.
    static void configure(LtDeviceStack& stack, int subnet, int node, bool withZeroLength = true)
    {
        stack.updateDomainConfiguration(0, domainEntry(0, "11", subnet, node), true, false);
        if (withZeroLength) stack.updateDomainConfiguration(1, zeroLengthDomain(), true, false);
        stack.goConfigured();
        stack.setOffline(false);
    }

    uint64_t now() { return _clock.clock().monotonicMs(); }

    ManualClockScope _clock;
    std::string _folder;
};

} // namespace lonstack_test
