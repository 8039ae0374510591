#pragma once

// A bus interface for tests that behaves like a real one: it records every read and
// write (with the time it came), accepts or refuses them by a switch, and reports the
// results of accepted calls later, from a thread of its own, through BusCallbacks. With
// `hold` the results wait for release(). Thread-safe; it uses only exported classes, so
// tests of any program can use it.

#include "kest/base/Buffer.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Dp.h"
#include "kest/json/Value.h"
#include "kest/util/DateTimeUtils.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kest {
namespace testing {

// Raw conversions of the test buses: a value of the type "/~/type/test/byte" is one
// byte (texts are refused); "number" reads one byte as well.
struct TestByteType {
    static inline const std::string name = "/~/type/test/byte";

    static bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType)
    {
        if (raw.getSize() < 1) return false;
        if (valueType == driver::Dp::typeNumber) {
            out = json::Value(static_cast<double>(raw[0]));
            return true;
        }
        if (valueType != name) return false;
        out = json::Value(static_cast<int>(raw[0]));
        return true;
    }
    static bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType)
    {
        if (valueType != name || !(value.isInteger() || value.isNumber())) return false;
        out = base::Buffer(1);
        out[0] = static_cast<uint8_t>(value.asInt32() & 0xff);
        return true;
    }
};

class RecordingBusInterface : public driver::BusInterface {
public:
    // What a read reports.
    struct Reply {
        bool success = true;
        std::optional<json::Value> value;
        bool invalid = false;
    };

    struct Call {
        std::string text; // "read <rid>" or "write <rid> <value>"
        int64_t rid = 0;
        bool write = false;
        bool accepted = true;
        int64_t atMs = 0; // monotonic
    };

    RecordingBusInterface() : _reporter([this] { run(); }) {}

    ~RecordingBusInterface() override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _reporter.join();
    }

    // --- switches, from any thread ---
    void setAccept(bool accept)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _accept = accept;
    }
    void setWriteSuccess(bool success)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _writeSuccess = success;
    }
    // The reply to every read of the data point (others succeed without a value).
    void setReply(int64_t rid, Reply reply)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _replies[rid] = std::move(reply);
    }
    void setValue(int64_t rid, const json::Value& value)
    {
        Reply reply;
        reply.value = value;
        setReply(rid, std::move(reply));
    }
    // Results of accepted calls wait for release() while held.
    void setHold(bool hold)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _hold = hold;
    }
    // Reports the held results now (in call order).
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& job : _held) _jobs.push_back(std::move(job));
        _scheduled += _held.size();
        _held.clear();
        _wake.notify_all();
    }
    void setWillCallContinue(bool will)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _willContinue = will;
    }
    // BusCallbacks::continueCalls from the bus's own thread.
    void postContinue()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _jobs.push_back([] { driver::BusCallbacks::continueCalls(0); });
        ++_scheduled;
        _wake.notify_all();
    }

    // --- the interface ---
    bool writeDp(driver::Dp& dp, const json::Value& value) override
    {
        const int64_t rid = dp.getRID();
        std::lock_guard<std::mutex> lock(_mutex);
        const bool accepted = record("write " + std::to_string(rid) + " " + value.stringify(0), rid, true);
        if (accepted) {
            const bool success = _writeSuccess;
            schedule([rid, success] { driver::BusCallbacks::writeAcknowledge(rid, success); });
        }
        return accepted;
    }
    bool readDp(driver::Dp& dp) override
    {
        const int64_t rid = dp.getRID();
        std::lock_guard<std::mutex> lock(_mutex);
        const bool accepted = record("read " + std::to_string(rid), rid, false);
        if (accepted) {
            auto it = _replies.find(rid);
            const Reply reply = it == _replies.end() ? Reply() : it->second;
            schedule([rid, reply] {
                driver::BusCallbacks::valueReceived(rid, reply.success,
                                                    reply.value ? new json::Value(*reply.value) : nullptr,
                                                    reply.invalid);
            });
        }
        return accepted;
    }
    // With conversion on, TestByteType's.
    void setConvert(bool convert)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _convert = convert;
    }
    bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType,
                   const driver::Dp&) override
    {
        return converting() && TestByteType::rawToJson(out, raw, valueType);
    }
    bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                   const driver::Dp&) override
    {
        return converting() && TestByteType::jsonToRaw(out, value, valueType);
    }
    bool willCall_continueCalls() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _willContinue;
    }

    // --- what came ---
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    // The texts of the calls so far (refused ones end in " refused"), handed over.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> out;
        for (const Call& call : _calls) out.push_back(call.text + (call.accepted ? "" : " refused"));
        _calls.clear();
        return out;
    }
    size_t callCount() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls.size();
    }
    // Results handed to BusCallbacks so far, and those due (held ones not counted).
    size_t reported() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reported;
    }
    size_t scheduled() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _scheduled;
    }
    // Every due result has been handed to BusCallbacks.
    bool idle() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reported == _scheduled;
    }
    // Waits (up to the timeout) until `count` calls have come.
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _calls.size() >= count; });
    }

private:
    bool converting() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _convert;
    }
    // Under the lock.
    bool record(const std::string& text, int64_t rid, bool write)
    {
        Call call;
        call.text = text;
        call.rid = rid;
        call.write = write;
        call.accepted = _accept;
        call.atMs = util::DateTimeUtils::nowMs();
        _calls.push_back(call);
        _changed.notify_all();
        return call.accepted;
    }
    // Under the lock.
    void schedule(std::function<void()> job)
    {
        if (_hold) {
            _held.push_back(std::move(job));
            return;
        }
        _jobs.push_back(std::move(job));
        ++_scheduled;
        _wake.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [&] { return _stop || !_jobs.empty(); });
            if (_stop) return;
            std::function<void()> job = std::move(_jobs.front());
            _jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            ++_reported;
            _changed.notify_all();
        }
    }

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    mutable std::condition_variable _changed;
    std::deque<std::function<void()>> _jobs;
    std::vector<std::function<void()>> _held;
    std::vector<Call> _calls;
    std::map<int64_t, Reply> _replies;
    size_t _reported = 0;
    size_t _scheduled = 0;
    bool _accept = true;
    bool _writeSuccess = true;
    bool _hold = false;
    bool _willContinue = false;
    bool _convert = false;
    bool _stop = false;
    std::thread _reporter; // last: it starts once the rest is ready
};

} // namespace testing
} // namespace kest
