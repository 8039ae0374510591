#include "kest/json/JsonWriter.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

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

void appendUnit(std::string& out, unsigned unit)
{
    char text[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                    kHex[unit & 0xF]};
    out.append(text, 6);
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

template <bool Replace>
bool escape(std::string& out, std::string_view input)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(input.data());
    const unsigned char* const end = p + input.size();
    bool clean = true;
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && kPlain.plain[*p]) ++p;
        if (p > run) out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p >= end) break;
        const unsigned c = *p;
        if (c < 0x80) {
            switch (c) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case 0x08: out.append("\\b", 2); break;
            case 0x0C: out.append("\\f", 2); break;
            case 0x0A: out.append("\\n", 2); break;
            case 0x0D: out.append("\\r", 2); break;
            default: appendUnit(out, c); break;
            }
            ++p;
            continue;
        }
        size_t skip = 0;
        const size_t n = checkSequence(p, end, skip);
        if (n == 0) {
            if (!Replace) return false;
            appendUnit(out, 0xFFFD);
            clean = false;
            p += skip;
            continue;
        }
        if (n < 4) {
            out.append(reinterpret_cast<const char*>(p), n);
        } else {
            const unsigned cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                                (p[3] & 0x3Fu);
            appendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
            appendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        p += n;
    }
    return clean;
}

class Writer {
public:
    Writer(std::string& out, std::ostream* stream, uint16_t indentation)
        : _out(out), _stream(stream), _indentation(indentation)
    {
    }

    void value(const Value& v, size_t depth)
    {
        switch (v.getType()) {
        case JT_Null: _out.append("null", 4); break;
        case JT_Boolean:
            if (v.asBool())
                _out.append("true", 4);
            else
                _out.append("false", 5);
            break;
        case JT_Integer: JsonWriter::appendInteger(_out, v.asInt64()); break;
        case JT_Number: JsonWriter::appendNumber(_out, v.asDouble()); break;
        case JT_String: text(v.asString()); break;
        case JT_Buffer:
            _out.push_back('"');
            util::BinaryUtils::bufferToString(_out, v.asBuffer(), " ");
            _out.push_back('"');
            break;
        case JT_Array: array(v.getArray(), depth); break;
        case JT_Object: object(v.getPropertyMap(), depth); break;
        default: _out.append("null", 4); break;
        }
        if (_stream != nullptr && _out.size() >= kChunk) flush();
    }

    void flush()
    {
        _stream->write(_out.data(), static_cast<std::streamsize>(_out.size()));
        _out.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 16;

    void text(const std::string& s)
    {
        _out.push_back('"');
        if (!JsonWriter::escapeReplacing(_out, s) && Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[JsonUtils::escapeToJson] encoding errors when escaping '%s'\n",
                          base::LogText::excerpt(s).c_str());
        _out.push_back('"');
    }

    void newline(size_t depth)
    {
        _out.push_back('\n');
        _out.append(depth * _indentation, ' ');
    }

    void array(const Value::Array& slots, size_t depth)
    {
        _out.push_back('[');
        const size_t child = _indentation > 0 ? depth + 1 : 0;
        bool first = true;
        for (const Value* slot : slots) {
            if (!first) _out.push_back(',');
            first = false;
            if (_indentation > 0) newline(child);
            if (slot != nullptr)
                value(*slot, child);
            else
                _out.append("null", 4);
        }
        if (_indentation > 0 && !slots.empty()) newline(depth);
        _out.push_back(']');
    }

    void object(const Value::PropertyMap& members, size_t depth)
    {
        _out.push_back('{');
        const size_t child = _indentation > 0 ? depth + 1 : 0;
        bool first = true;
        for (auto it = members.begin(); it != members.end(); ++it) {
            const auto& member = *it;
            // The entries are linked nodes: ask for the next one early.
            if (const auto* following = it.position()->next) __builtin_prefetch(following);
            if (!first) _out.push_back(',');
            first = false;
            if (_indentation > 0) newline(child);
            text(member.first);
            if (_indentation > 0)
                _out.append(" : ", 3);
            else
                _out.push_back(':');
            value(member.second, child);
        }
        if (_indentation > 0 && !members.empty()) newline(depth);
        _out.push_back('}');
    }

    std::string& _out;
    std::ostream* _stream;
    const size_t _indentation;
};

} // namespace

void JsonWriter::write(std::string& out, const Value& value, uint16_t indentation)
{
    Writer(out, nullptr, indentation).value(value, 0);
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

void JsonWriter::appendNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 14);
    const size_t n = static_cast<size_t>(result.ptr - text);
    out.append(text, n);
    if (std::memchr(text, '.', n) == nullptr && std::memchr(text, 'e', n) == nullptr) out.append(".0", 2);
}

void JsonWriter::appendInteger(std::string& out, int64_t value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, static_cast<size_t>(result.ptr - text));
}

} // namespace json
} // namespace kest
