#include "kest/json/JsonWriter.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

namespace kest {
namespace json {

using base::Logger;

namespace {

const char kHex[] = "0123456789ABCDEF";

// Bytes copied unchanged: the space, "!", and 0x23..0x7F except the backslash.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain()
    {
        for (int c = 0x20; c <= 0x7F; ++c) plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

// The most output bytes per input byte: a control byte or an invalid one
// becomes a six-byte \u escape.
constexpr size_t kEscapeGrowth = 6;
// Room for any number text.
constexpr size_t kNumberRoom = 32;

inline char* putUnit(char* d, unsigned unit)
{
    d[0] = '\\';
    d[1] = 'u';
    d[2] = kHex[(unit >> 12) & 0xF];
    d[3] = kHex[(unit >> 8) & 0xF];
    d[4] = kHex[(unit >> 4) & 0xF];
    d[5] = kHex[unit & 0xF];
    return d + 6;
}

inline char* put2(char* d, char a, char b)
{
    d[0] = a;
    d[1] = b;
    return d + 2;
}

// Length (2..4) of the valid UTF-8 sequence at p, or 0 with skip set to the
// length of its valid beginning (at least 1).
size_t checkSequence(const unsigned char* p, const unsigned char* end, size_t& skip)
{
    const unsigned c = p[0];
    if (c < 0xC2 || c > 0xF4) {
        skip = 1;
        return 0;
    }
    size_t need;
    unsigned low = 0x80, high = 0xBF;
    if (c <= 0xDF) {
        need = 1;
    } else if (c <= 0xEF) {
        need = 2;
        if (c == 0xE0) low = 0xA0;
    } else {
        need = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (p + i >= end || p[i] < low || p[i] > high) {
            skip = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

// True when one of the eight bytes is not plain.
inline bool anyEscaped(uint64_t w)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    const uint64_t flags =
        w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    return (flags & kHigh) != 0;
}

// Writes the escaped input at d, which has room for kEscapeGrowth bytes per
// input byte, and gives the end of what it wrote. Without Replace it stops at
// the first invalid sequence and clears clean.
template <bool Replace>
char* escapeInto(char* d, const unsigned char* p, const unsigned char* const end, bool& clean)
{
    while (p < end) {
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (anyEscaped(w)) break;
            std::memcpy(d, p, 8);
            d += 8;
            p += 8;
        }
        while (p < end && kPlain.plain[*p]) *d++ = static_cast<char>(*p++);
        if (p >= end) break;
        const unsigned c = *p;
        if (c < 0x80) {
            switch (c) {
            case '"': d = put2(d, '\\', '"'); break;
            case '\\': d = put2(d, '\\', '\\'); break;
            case 0x08: d = put2(d, '\\', 'b'); break;
            case 0x0C: d = put2(d, '\\', 'f'); break;
            case 0x0A: d = put2(d, '\\', 'n'); break;
            case 0x0D: d = put2(d, '\\', 'r'); break;
            default: d = putUnit(d, c); break;
            }
            ++p;
            continue;
        }
        size_t skip = 0;
        const size_t n = checkSequence(p, end, skip);
        if (n == 0) {
            clean = false;
            if (!Replace) return d;
            d = putUnit(d, 0xFFFD);
            p += skip;
            continue;
        }
        if (n < 4) {
            std::memcpy(d, p, n);
            d += n;
        } else {
            const unsigned cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                                (p[3] & 0x3Fu);
            d = putUnit(d, 0xD800 + ((cp - 0x10000) >> 10));
            d = putUnit(d, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        p += n;
    }
    return d;
}

template <bool Replace>
bool escape(std::string& out, std::string_view input)
{
    // The input may be text of out itself, which the growing below would move.
    if (!input.empty() && input.data() >= out.data() && input.data() < out.data() + out.capacity()) {
        const std::string copy(input);
        return escape<Replace>(out, copy);
    }
    const size_t before = out.size();
    out.resize(before + input.size() * kEscapeGrowth);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(input.data());
    bool clean = true;
    char* const start = &out[0];
    char* const d = escapeInto<Replace>(start + before, p, p + input.size(), clean);
    out.resize(static_cast<size_t>(d - start));
    return clean;
}

constexpr double kExactPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Digits of value at d; gives their end.
inline char* putDigits(char* d, uint64_t value)
{
    char digits[20];
    char* q = digits + sizeof digits;
    do {
        *--q = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const size_t n = static_cast<size_t>(digits + sizeof digits - q);
    std::memcpy(d, q, n);
    return d + n;
}

// A value that is the nearest double to a decimal with at most 14 significant
// digits and at most 8 decimals, between 1e-4 and 1e14: "%.14g" prints that
// decimal in fixed notation. False for any other value.
bool quickNumber(char*& d, double value)
{
    const double a = std::fabs(value);
    if (!(a >= 1e-4 && a < 1e14)) return false;
    for (int k = 0; k <= 8; ++k) {
        const double scaled = a * kExactPow10[k];
        if (scaled >= 1e14) return false;
        uint64_t m = static_cast<uint64_t>(scaled + 0.5);
        if (static_cast<double>(m) / kExactPow10[k] != a) continue;
        if (k > 4 && m < kPow10[k - 4]) return false;
        while (k > 0 && m % 10 == 0) {
            m /= 10;
            --k;
        }
        char* q = d;
        if (value < 0) *q++ = '-';
        if (k == 0) {
            q = putDigits(q, m);
            q = put2(q, '.', '0');
        } else {
            char digits[24];
            const size_t n = static_cast<size_t>(putDigits(digits, m) - digits);
            const size_t decimals = static_cast<size_t>(k);
            if (n > decimals) {
                std::memcpy(q, digits, n - decimals);
                q += n - decimals;
                *q++ = '.';
                std::memcpy(q, digits + n - decimals, decimals);
                q += decimals;
            } else {
                q = put2(q, '0', '.');
                for (size_t i = n; i < decimals; ++i) *q++ = '0';
                std::memcpy(q, digits, n);
                q += n;
            }
        }
        d = q;
        return true;
    }
    return false;
}

// The number text at d (kNumberRoom bytes); gives its end.
char* putNumber(char* d, double value)
{
    if (!std::isfinite(value)) {
        std::memcpy(d, "null", 4);
        return d + 4;
    }
    if (value == 0) {
        if (std::signbit(value)) {
            std::memcpy(d, "-0.0", 4);
            return d + 4;
        }
        std::memcpy(d, "0.0", 3);
        return d + 3;
    }
    if (quickNumber(d, value)) return d;
    const auto result = std::to_chars(d, d + kNumberRoom, value, std::chars_format::general, 14);
    const size_t n = static_cast<size_t>(result.ptr - d);
    char* q = result.ptr;
    if (std::memchr(d, '.', n) == nullptr && std::memchr(d, 'e', n) == nullptr) q = put2(q, '.', '0');
    return q;
}

inline char* putInteger(char* d, int64_t value)
{
    if (value >= 0) return putDigits(d, static_cast<uint64_t>(value));
    *d++ = '-';
    return putDigits(d, 0 - static_cast<uint64_t>(value));
}

class Writer {
public:
    Writer(std::string& out, std::ostream* stream, uint16_t indentation)
        : _out(out), _stream(stream), _indentation(indentation), _n(out.size())
    {
    }

    void value(const Value& v, size_t depth)
    {
        switch (v.getType()) {
        case JT_Null: putLiteral("null", 4); break;
        case JT_Boolean:
            if (v.asBool())
                putLiteral("true", 4);
            else
                putLiteral("false", 5);
            break;
        case JT_Integer: {
            char* d = room(kNumberRoom);
            _n = static_cast<size_t>(putInteger(d, v.asInt64()) - _out.data());
            break;
        }
        case JT_Number: {
            char* d = room(kNumberRoom);
            _n = static_cast<size_t>(putNumber(d, v.asDouble()) - _out.data());
            break;
        }
        case JT_String: text(v.asString()); break;
        case JT_Buffer:
            _out.resize(_n);
            _out.push_back('"');
            util::BinaryUtils::bufferToString(_out, v.asBuffer(), " ");
            _out.push_back('"');
            _n = _out.size();
            break;
        case JT_Array: array(v.getArray(), depth); break;
        case JT_Object: object(v.getPropertyMap(), depth); break;
        default: putLiteral("null", 4); break;
        }
        if (_stream != nullptr && _n >= kChunk) flush();
    }

    // Cuts the text to what was written.
    void finish() { _out.resize(_n); }

    void flush()
    {
        _stream->write(_out.data(), static_cast<std::streamsize>(_n));
        _n = 0;
    }

private:
    static constexpr size_t kChunk = 1 << 16;

    // Room for bytes more at the write position. The text grows ahead of
    // what is written, and finish() cuts it back.
    char* room(size_t bytes)
    {
        if (_out.size() - _n < bytes) _out.resize(std::max(_out.size() * 2, _n + bytes + 1024));
        return &_out[0] + _n;
    }

    void putChar(char c)
    {
        *room(1) = c;
        ++_n;
    }

    void putLiteral(const char* s, size_t n)
    {
        std::memcpy(room(n), s, n);
        _n += n;
    }

    void text(const std::string& s)
    {
        char* const start = room(s.size() * kEscapeGrowth + 2);
        char* d = start;
        *d++ = '"';
        bool clean = true;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
        d = escapeInto<true>(d, p, p + s.size(), clean);
        *d++ = '"';
        _n += static_cast<size_t>(d - start);
        // The text may be a secret of a member without a name: only where it went wrong.
        if (!clean && Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[JsonUtils::escapeToJson] encoding errors when escaping %zu bytes, the first at byte %zu\n",
                          s.size(), JsonWriter::firstEncodingError(s));
    }

    void newline(size_t depth)
    {
        const size_t spaces = depth * _indentation;
        char* d = room(spaces + 1);
        *d = '\n';
        std::memset(d + 1, ' ', spaces);
        _n += spaces + 1;
    }

    void array(const Value::Array& slots, size_t depth)
    {
        putChar('[');
        const size_t child = _indentation > 0 ? depth + 1 : 0;
        bool first = true;
        for (const Value* slot : slots) {
            if (!first) putChar(',');
            first = false;
            if (_indentation > 0) newline(child);
            if (slot != nullptr)
                value(*slot, child);
            else
                putLiteral("null", 4);
        }
        if (_indentation > 0 && !slots.empty()) newline(depth);
        putChar(']');
    }

    void object(const Value::PropertyMap& members, size_t depth)
    {
        putChar('{');
        const size_t child = _indentation > 0 ? depth + 1 : 0;
        bool first = true;
        for (auto it = members.begin(); it != members.end(); ++it) {
            const auto& member = *it;
            // The entries are linked nodes: ask for the next one early.
            if (const auto* following = it.position()->next) __builtin_prefetch(following);
            if (!first) putChar(',');
            first = false;
            if (_indentation > 0) newline(child);
            text(member.first);
            if (_indentation > 0)
                putLiteral(" : ", 3);
            else
                putChar(':');
            value(member.second, child);
        }
        if (_indentation > 0 && !members.empty()) newline(depth);
        putChar('}');
    }

    std::string& _out;
    std::ostream* _stream;
    const size_t _indentation;
    size_t _n;  // bytes of _out written so far
};

} // namespace

namespace {

// Long texts are written into a buffer that the thread keeps, and copied out
// once at their final size: growing a fresh string step by step through
// hundreds of kilobytes costs more in new pages than the writing itself.
constexpr size_t kScratchKept = size_t(1) << 20;

thread_local bool t_scratchBusy = false;  // a write inside a write takes its own buffer

} // namespace

void JsonWriter::write(std::string& out, const Value& value, uint16_t indentation)
{
    std::string* scratch = t_scratchBusy ? nullptr : base::NodePool::threadText();
    if (scratch == nullptr) {
        Writer writer(out, nullptr, indentation);
        writer.value(value, 0);
        writer.finish();
        return;
    }
    struct Release {
        std::string& text;
        ~Release()
        {
            t_scratchBusy = false;
            if (text.capacity() > kScratchKept) std::string().swap(text);
        }
    } release{*scratch};
    t_scratchBusy = true;
    scratch->clear();
    Writer writer(*scratch, nullptr, indentation);
    writer.value(value, 0);
    writer.finish();
    out.append(*scratch);
}

std::ostream& JsonWriter::write(std::ostream& out, const Value& value, uint16_t indentation)
{
    std::string chunk;
    Writer writer(chunk, &out, indentation);
    writer.value(value, 0);
    writer.flush();
    return out;
}

bool JsonWriter::escapeToJson(std::string& out, std::string_view input)
{
    return escape<false>(out, input);
}

bool JsonWriter::escapeReplacing(std::string& out, std::string_view input)
{
    return escape<true>(out, input);
}

size_t JsonWriter::firstEncodingError(std::string_view text)
{
    const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = begin + text.size();
    for (const unsigned char* p = begin; p < end;) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t skip = 0;
        const size_t n = checkSequence(p, end, skip);
        if (n == 0) return static_cast<size_t>(p - begin);
        p += n;
    }
    return std::string_view::npos;
}

void JsonWriter::appendNumber(std::string& out, double value)
{
    char text[kNumberRoom];
    out.append(text, static_cast<size_t>(putNumber(text, value) - text));
}

void JsonWriter::appendInteger(std::string& out, int64_t value)
{
    char text[kNumberRoom];
    out.append(text, static_cast<size_t>(putInteger(text, value) - text));
}

} // namespace json
} // namespace kest
