#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kest {
namespace connector {

// Cuts a byte stream into messages, each one JSON object followed by one NUL byte.
// Bytes outside an object (the NULs, line ends, blanks, stray '}') are skipped; braces
// count only outside JSON strings, so a value holding "{" or "}" stays in its message;
// a NUL ends whatever is being collected, so a broken message cannot swallow the next.
class KEST_API MessageFramer {
public:
    // A longer message is not collected: the peer is dropped.
    static constexpr size_t maxMessageSize = size_t(16) * 1024 * 1024;

    enum Result {
        More,     // all bytes taken, no message ended
        Complete, // an object closed: message() holds it
        Cut,      // a NUL came before the object closed: message() holds the part read
        TooLong,  // the message grew past the limit; nothing more is collected
    };

    // Takes bytes from data[pos] up to data[size] and stops after the first message
    // that ends; pos is left after the last byte taken.
    Result take(const char* data, size_t size, size_t& pos);

    const std::string& message() const { return _message; }
    // The message collected so far, handed over; the framer starts afresh.
    std::string takeMessage();
    // Inside an object.
    bool isCollecting() const { return _depth > 0; }
    void reset();

    // Bytes outside any message other than NULs and white space: a peer that talks
    // something else. Counted until taken.
    size_t getGarbageCount() const { return _garbageCount; }
    // The first of them, for a log line.
    const std::string& getGarbageSample() const { return _garbageSample; }
    void clearGarbage();

private:
    // Appends data[from, to); false past the limit.
    bool append(const char* data, size_t from, size_t to);
    void checkSkipped(const char* data, size_t from, size_t to);

    std::string _message;
    int32_t _depth = 0;
    bool _inString = false;
    bool _escape = false;
    size_t _garbageCount = 0;
    std::string _garbageSample;
};

} // namespace connector
} // namespace kest
