/*
 * Gives the tests their byte helpers, a seeded mutator, a capture of the stack's reports, a
 * bounded wait for posted work and a replaceable clock. The byte helpers keep no state; ReportLog
 * and ManualClockScope change settings global to the stack, so a test has to undo them, by
 * remove() for the log and by end of scope for the clock. Reports arrive through a callback, are
 * stored under a mutex and wake whoever waits for a text.
 */
#pragma once

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/values/LtTypes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace lonstack_test {

using lonstack::byte;

// "01 0a FF" or "010aff" to bytes; any other character is skipped.
inline std::vector<byte> hex(const std::string& text)
{
    std::vector<byte> out;
    // Holds the first digit of a pair, or -1 when none is pending. For "0a" it becomes 0, then 0 *
    // 16 + 10 gives the byte 10. Skipped characters leave it alone, so "0 a" gives the same byte;
    // a last digit without a partner is dropped.
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<byte>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const byte* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

inline std::string toHex(const std::vector<byte>& data) { return toHex(data.data(), data.size()); }

// Copies bytes into a heap block of exactly their size, so that AddressSanitizer
// sees any read past the end.
inline std::unique_ptr<byte[]> exactCopy(const byte* data, size_t length)
{
    std::unique_ptr<byte[]> copy(new byte[length == 0 ? 1 : length]);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (length > 0) std::memcpy(copy.get(), data, length);
    return copy;
}

// One to four random edits of data: bit flips, random bytes, insertions,
// cuts, extreme length bytes, and a tail spliced from one of the seeds.
inline std::vector<byte> mutate(std::mt19937& rng, std::vector<byte> data,
                                const std::vector<std::vector<byte>>& seeds)
{
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < rounds; ++k) {
        // A valid index, or 0 for empty data. The edits that write to data[at] test for empty
        // themselves; inserting, erasing and resizing at 0 work without that.
        const size_t at = data.empty() ? 0 : rng() % data.size();
        switch (rng() % 7) {
        case 0:
            if (!data.empty()) data[at] = static_cast<byte>(data[at] ^ (1u << (rng() % 8)));
            break;
        case 1:
            if (!data.empty()) data[at] = static_cast<byte>(rng());
            break;
        case 2: data.insert(data.begin() + static_cast<long>(at), static_cast<byte>(rng())); break;
        case 3:
            // Removes up to 7 bytes, clamped to the end: with 10 bytes, at = 8 and a draw of 5,
            // min(10, 13) is 10 and two bytes go. A draw of 0 removes nothing.
            data.erase(data.begin() + static_cast<long>(at),
                       data.begin() + static_cast<long>(std::min(data.size(), at + rng() % 8)));
            break;
        case 4: data.resize(at); break;
        // Keeps the first at bytes, so at = 0 leaves the data empty for the rounds that follow.
        case 5:
            // A length or count byte set to an extreme.
            if (!data.empty()) data[at] = (rng() % 2) ? 0xFF : 0x00;
            break;
        default: {
            if (seeds.empty()) break;
            const std::vector<byte>& other = seeds[rng() % seeds.size()];
            if (other.empty()) break;
            // The offset is below the seed's size, so at least one byte is appended. data is the
            // function's own copy, so the insertion cannot disturb the seed it reads from.
            data.insert(data.end(), other.begin() + static_cast<long>(rng() % other.size()), other.end());
            break;
        }
        }
    }
    return data;
}

// Every report of the stack, kept for the test.
class ReportLog {
public:
    // The one log of the process: the callback is a plain function without a context argument, so
    // receive() needs a fixed place to find it.
    static ReportLog& instance()
    {
        static ReportLog log;
        return log;
    }
    // Starts from an empty log, so reports of an earlier test are not counted in this one.
    void install()
    {
        clear();
        lonstack::vxlSetReportEventLevel(2);
        lonstack::vxlSetReportCallback(&ReportLog::receive);
    }
    void remove()
    {
        lonstack::vxlSetReportCallback(nullptr);
        lonstack::vxlSetReportEventLevel(1);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.clear();
    }
    // Reports that contain text.
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int n = 0;
        for (const std::string& l : _lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Looks at all lines kept so far, so a report that came before the call satisfies it at once.
    // Call clear() first to wait for a fresh one. Returns false when ms have passed without a
    // match.
    bool waitFor(const std::string& text, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const std::string& l : _lines)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }

private:
    static void receive(const char* text)
    {
        ReportLog& log = instance();
        std::lock_guard<std::mutex> lock(log._mutex);
        // Stores a copy as std::string, so the caller's text need not outlive the call.
        log._lines.push_back(text);
        log._changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

// Posts a closure with post and waits, bounded, until it has run.
inline bool passedThrough(const std::function<bool(std::function<void()>)>& post, int ms = 3000)
{
    struct Passed {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared with the closure because the wait can time out while the closure is still queued; it
    // may then run after this function has returned and still needs the mutex and flag.
    auto passed = std::make_shared<Passed>();
    if (!post([passed] {
            std::lock_guard<std::mutex> lock(passed->mutex);
            passed->done = true;
            passed->changed.notify_all();
        }))
        return false;
    // Locked only after post has returned, so a post that runs the closure at once does not
    // deadlock; done is then already true and the wait ends immediately.
    std::unique_lock<std::mutex> lock(passed->mutex);
    return passed->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return passed->done; });
}

// Installs a manual clock for the life of the object.
class ManualClockScope {
public:
    explicit ManualClockScope(uint64_t startMs = 1000000, uint64_t utcMs = 1700000000000ull) : _clock(startMs, utcMs)
    {
        lonstack::LtPlatform::setClock(&_clock);
    }
    // Takes the pointer out of the platform before _clock is destroyed. It sets null rather than
    // an earlier clock, so when scopes are nested the end of the inner one also removes the outer
    // clock.
    ~ManualClockScope() { lonstack::LtPlatform::setClock(nullptr); }
    lonstack::ManualClock& clock() { return _clock; }

private:
    lonstack::ManualClock _clock;
};

} // namespace lonstack_test
