#pragma once

// The requests the driver's host node sends to field devices, byte for byte,
// with their timers and retries, over a TestApp. Time on the manual clock
// moves on only once an attempt has been followed through to every answer
// the network gives, so a run is the same however loaded the machine is.
#include "platform/lonstack/stack/StackTestHost.h"

#include <functional>
#include <vector>

namespace lonstack_test {

class NmTestHost {
public:
    // The nodes an attempt may reach, each followed twice (a device's
    // application answers on a second turn).
    using Reach = std::function<std::vector<LonTalkNode*>()>;

    struct Answer {
        bool success = false; // the completion
        std::vector<Call> responses;
        // An answer with the success bit.
        bool ok() const { return success && !responses.empty() && (responses[0].code & 0x20) != 0; }
        int code() const { return responses.empty() ? -1 : responses[0].code; }
        std::vector<byte> data() const { return responses.empty() ? std::vector<byte>() : responses[0].data; }
    };

    NmTestHost(TestApp& app, lonstack::ManualClock& clock, Reach reach)
        : _app(app), _clock(clock), _reach(std::move(reach))
    {
        _traffic.attach(app);
    }

    // One message, followed attempt by attempt to its completion.
    Answer send(int service, int code, const std::vector<byte>& data, const LtOutgoingAddress& to)
    {
        const int tag = ++_tag;
        const int before = _traffic.count(LtTrafficEvent::TRANSMITTED, code);
        Answer answer;
        if (!_app.sendTo(tag, service, code, data, to)) return answer;
        const int attempts = service == LT_UNACKD ? 1 : to.getRetries() + 1;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            // The attempt goes out, unless an answer that time brought (a
            // delayed one) completed the transaction first.
            const bool next = eventually([&] {
                return _traffic.count(LtTrafficEvent::TRANSMITTED, code) >= before + attempt || done(tag);
            });
            if (!next || done(tag)) break;
            std::vector<LonTalkNode*> path{&_app};
            for (int turn = 0; turn < 2; ++turn)
                for (LonTalkNode* node : _reach()) path.push_back(node);
            path.push_back(&_app);
            EXPECT_TRUE(settle(path));
            EXPECT_TRUE(delivered(_app));
            if (done(tag)) break;
            _clock.advance(static_cast<uint64_t>(to.getTxTimer()));
        }
        EXPECT_TRUE(_app.waitForDone(tag)) << "code " << code;
        // The devices' applications have been told of what the message brought
        // them too: an acknowledgement does not wait for them. A node without
        // an application returns at once.
        for (LonTalkNode* node : _reach()) delivered(*node);
        answer.responses = _app.responsesOf(tag, &answer.success);
        return answer;
    }
    Answer request(int code, const std::vector<byte>& data, const LtOutgoingAddress& to)
    {
        return send(LT_REQUEST, code, data, to);
    }

    // Router far-side escape: code 0x7E, the real code first in the data.
    static void escape(int& code, std::vector<byte>& data)
    {
        data.insert(data.begin(), static_cast<byte>(code));
        code = 0x7E;
    }

    // --- The builders, with the driver's timers where it fixes them ---------
    static LtOutgoingAddress to(const LtUniqueId& id, int txMs = 512, int retries = 3, int domainIndex = 0)
    {
        return toNeuronId(id, domainIndex, txMs, retries);
    }

    bool queryId(int domainIndex, bool unconfiguredOnly, std::vector<byte>& identity)
    {
        const Answer a = request(0x61, {static_cast<byte>(unconfiguredOnly ? 2 : 1)}, toBroadcast(domainIndex, 512, 3));
        if (!a.ok()) return false;
        identity = a.data();
        return true;
    }
    bool respondToQuery(const LtUniqueId& id, int domainIndex, bool on)
    {
        return send(LT_ACKD, 0x62, {static_cast<byte>(on ? 1 : 0)}, to(id, 1024, 5, domainIndex)).success;
    }
    bool queryDomain(const LtUniqueId& id, int index, int txMs, int retries, LtDomainConfiguration& out)
    {
        // The classic request, then the expanded one.
        Answer a = request(0x6A, {static_cast<byte>(index)}, to(id, txMs, retries));
        if (a.ok() && a.data().size() >= LtDomainConfiguration::STYLE0_SIZE) {
            const std::vector<byte> d = a.data();
            return out.fromLonTalk(d.data(), static_cast<int>(d.size()));
        }
        a = request(0x70, {38, 2, 0, static_cast<byte>(index)}, to(id, txMs, retries));
        if (!a.ok() || a.data().size() < 2 + LtDomainConfiguration::STYLE0_SIZE) return false;
        const std::vector<byte> d = a.data();
        return out.fromLonTalk(d.data() + 2, static_cast<int>(d.size()) - 2);
    }
    bool queryProgramId(const LtUniqueId& id, std::vector<byte>& out)
    {
        const Answer a = request(0x6D, {1, 0, 13, 8}, to(id));
        if (!a.ok() || a.data().size() != 8) return false;
        out = a.data();
        return true;
    }
    bool queryStatus(const LtUniqueId& id, LtStatus& out, int retries = 3)
    {
        const Answer a = request(0x51, {}, to(id, 512, retries));
        const std::vector<byte> d = a.data();
        return a.ok() && out.fromLonTalk(d.data(), static_cast<int>(d.size()));
    }
    bool clearStatus(const LtUniqueId& id) { return request(0x53, {}, to(id)).ok(); }
    bool queryFullVersion(const LtUniqueId& id, std::vector<byte>& out)
    {
        const Answer a = request(0x59, {}, to(id));
        if (!a.ok()) return false;
        out = a.data();
        return true;
    }
    bool readMemory(const LtUniqueId& id, int mode, int address, int count, std::vector<byte>& out)
    {
        const Answer a = request(0x6D, {static_cast<byte>(mode), static_cast<byte>(address >> 8),
                                        static_cast<byte>(address), static_cast<byte>(count)},
                                 to(id));
        if (!a.ok()) return false;
        out = a.data();
        return true;
    }
    bool writeMemory(const LtUniqueId& id, int mode, int address, const std::vector<byte>& bytes, int form)
    {
        const int count = mode == 7 ? static_cast<int>((bytes.size() + 15) / 16) : static_cast<int>(bytes.size());
        std::vector<byte> data{static_cast<byte>(mode), static_cast<byte>(address >> 8), static_cast<byte>(address),
                               static_cast<byte>(count), static_cast<byte>(form)};
        data.insert(data.end(), bytes.begin(), bytes.end());
        return request(0x6E, data, to(id)).ok();
    }
    bool recalcChecksum(const LtUniqueId& id) { return send(LT_ACKD, 0x6F, {1}, to(id)).success; }
    bool setOnline(const LtUniqueId& id, bool online)
    {
        return send(LT_ACKD, 0x6C, {static_cast<byte>(online ? 1 : 0), 0}, to(id)).success;
    }
    bool resetNode(const LtUniqueId& id) { return send(LT_UNACKD, 0x6C, {2, 0}, to(id)).success; }
    bool changeState(const LtUniqueId& id, int state)
    {
        return request(0x6C, {3, static_cast<byte>(state)}, to(id)).ok();
    }
    bool updateNvConfig(const LtUniqueId& id, int index, const std::vector<byte>& entry)
    {
        std::vector<byte> data = indexBytes(index);
        data.insert(data.end(), entry.begin(), entry.end());
        return request(0x6B, data, to(id)).ok();
    }
    bool fetchNvValue(const LtUniqueId& id, int index, std::vector<byte>& value)
    {
        const Answer a = request(0x73, indexBytes(index), to(id));
        const std::vector<byte> d = a.data();
        const size_t echo = !d.empty() && d[0] == 255 ? 3 : 1;
        if (!a.ok() || d.size() < echo) return false;
        value.assign(d.begin() + static_cast<long>(echo), d.end());
        return true;
    }
    // An update as sendNvUpdateUntracked sends it: acknowledged, by selector.
    bool sendNvUpdate(const LtUniqueId& id, int selector, const std::vector<byte>& value)
    {
        std::vector<byte> data{static_cast<byte>(selector & 0xFF)};
        data.insert(data.end(), value.begin(), value.end());
        return send(LT_ACKD, 0x80 | (selector >> 8), data, to(id)).success;
    }

    static std::vector<byte> indexBytes(int index)
    {
        if (index < 255) return {static_cast<byte>(index)};
        return {255, static_cast<byte>(index >> 8), static_cast<byte>(index)};
    }

private:
    bool done(int tag)
    {
        for (const Call& c : _app.calls())
            if (c.kind == "done" && c.tag == tag) return true;
        return false;
    }

    TestApp& _app;
    lonstack::ManualClock& _clock;
    Reach _reach;
    TrafficLog _traffic;
    int _tag = 1000;
};

} // namespace lonstack_test
