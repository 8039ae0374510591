/*
 * Scans incoming bytes for JSON objects and collects each one, across as many buffers as it takes.
 * _depth, _inString and _escape carry the scan position from one take() to the next, and zero
 * depth means outside an object. There, bytes up to the next opening brace are skipped and the odd
 * ones counted; inside, they are appended in runs. A finished or cut message stays readable until
 * the next object opens or the framer is reset.
 */
#include "kest/connector/MessageFramer.h"

#include <cstring>
#include <utility>

namespace kest {
namespace connector {

constexpr size_t MessageFramer::maxMessageSize;

namespace {

// The bytes that matter inside a message, outside and inside JSON strings; the scan
// skips every other byte with one look-up.
struct ByteClasses {
    bool outside[256] = {};
    bool inString[256] = {};
    ByteClasses()
    {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed. A
        // backslash matters only inside strings, a NUL in both states.
        for (char c : {'\0', '"', '{', '}'}) outside[static_cast<unsigned char>(c)] = true;
        for (char c : {'\0', '"', '\\'}) inString[static_cast<unsigned char>(c)] = true;
    }
};

const ByteClasses sClasses;

} // namespace

void MessageFramer::reset()
{
    _message.clear();
    _depth = 0;
    _inString = false;
    _escape = false;
}

std::string MessageFramer::takeMessage()
{
    std::string message;
    message.swap(_message);
    // Taking a message in the middle of an object also drops the scan state, so the bytes that
    // follow count as outside.
    reset();
    return message;
}

void MessageFramer::clearGarbage()
{
    _garbageCount = 0;
    _garbageSample.clear();
}

void MessageFramer::checkSkipped(const char* data, size_t from, size_t to)
{
    static constexpr size_t sampleSize = 64;
    for (size_t i = from; i < to; ++i) {
        const char c = data[i];
        if (c == '\0' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        ++_garbageCount;
        // Only the first 64 bytes are kept, while the count goes on.
        if (_garbageSample.size() < sampleSize) _garbageSample.push_back(c);
    }
}

bool MessageFramer::append(const char* data, size_t from, size_t to)
{
    // Checked before appending, so _message never grows past the limit.
    if (_message.size() + (to - from) > maxMessageSize) return false;
    _message.append(data + from, to - from);
    return true;
}

// With {"a in one buffer and ":1} in the next, the first call returns More at depth 1 inside a
// string; the second closes the string, then the object, and returns Complete.
MessageFramer::Result MessageFramer::take(const char* data, size_t size, size_t& pos)
{
    size_t i = pos;
    if (_depth == 0) {
        const void* open = i < size ? std::memchr(data + i, '{', size - i) : nullptr;
        const size_t found = open ? static_cast<size_t>(static_cast<const char*>(open) - data) : size;
        checkSkipped(data, i, found);
        if (!open) {
            pos = size;
            return More;
        }
        i = found;
        _depth = 1;
        _inString = false;
        _escape = false;
        _message.clear();
        if (!append(data, i, i + 1)) return TooLong;
        pos = ++i;
    }
    // Bytes from here on are appended in one go when the scan stops, whatever stops it.
    const size_t start = i;
    // Raw control characters are not allowed in JSON strings either: a NUL always cuts.
    const auto cut = [&](size_t at) {
        // The NUL is left out of the message, but pos moves past it so that the next call does not
        // meet it again.
        const bool fits = append(data, start, at);
        pos = at + 1;
        _depth = 0;
        return fits ? Cut : TooLong;
    };
    // The last buffer ended in a backslash, so this first byte is the escaped one: a quote here
    // does not close the string.
    if (_escape && i < size) {
        _escape = false;
        if (data[i] == '\0') return cut(i);
        ++i;
    }
    while (i < size) {
        if (_inString) {
            while (i < size && !sClasses.inString[static_cast<unsigned char>(data[i])]) ++i;
            if (i == size) break;
            const char c = data[i];
            if (c == '\0') return cut(i);
            ++i;
            if (c == '"') {
                _inString = false;
            } else if (i == size) {
                _escape = true;
            } else {
                if (data[i] == '\0') return cut(i);
                ++i;
            }
            continue;
        }
        while (i < size && !sClasses.outside[static_cast<unsigned char>(data[i])]) ++i;
        if (i == size) break;
        switch (data[i]) {
        case '\0': return cut(i);
        case '"': _inString = true; break;
        case '{': ++_depth; break;
        default:
            // Only a closing brace can get here, since the table stops the scan at no other byte.
            if (--_depth == 0) {
                pos = i + 1;
                return append(data, start, i + 1) ? Complete : TooLong;
            }
            break;
        }
        ++i;
    }
    pos = size;
    return append(data, start, size) ? More : TooLong;
}

} // namespace connector
} // namespace kest
