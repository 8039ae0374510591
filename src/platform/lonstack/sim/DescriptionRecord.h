#pragma once

// One record of the network description read through the table of its kind:
// every key checked against its kind and range before anything is used.
#include "platform/lonstack/sim/SimHex.h"
#include "platform/lonstack/values/LtTypes.h"

#include "kest/json/Value.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace lonstack {
namespace sim {
namespace record {

// A number as text is hexadecimal, with or without "0x": "0x4000", "3FFF".
// Decimal numbers are JSON numbers.
inline bool parseHexNumber(const std::string& text, int64_t& out)
{
    size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (i >= text.size() || text.size() - i > 8) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    out = value;
    return true;
}

// One member of a record kind: its key, what its value must be, and the
// field it is read into. A record kind is read through its table of them,
// the way the schema classes read their members; a member marked by hand is
// a key the record accepts and reads with code of its own (lists, objects).
struct Member {
    enum Kind : int { INTEGER, NUMBER, BOOLEAN, TEXT, HEX, FIXED_HEX, BY_HAND };
    const char* key;
    Kind kind;
    void* field;
    int64_t low;  // INTEGER, NUMBER: the range; HEX, FIXED_HEX: the bytes
    int64_t high;
    bool required;
};
using Table = std::vector<Member>;

inline Member integer(const char* key, int& field, int64_t low, int64_t high, bool required = false)
{
    return {key, Member::INTEGER, &field, low, high, required};
}
// A whole number, or its text in hexadecimal.
inline Member number(const char* key, int& field, int64_t low, int64_t high, bool required = false)
{
    return {key, Member::NUMBER, &field, low, high, required};
}
inline Member boolean(const char* key, bool& field) { return {key, Member::BOOLEAN, &field, 0, 0, false}; }
inline Member text(const char* key, std::string& field, bool required = false)
{
    return {key, Member::TEXT, &field, 0, 0, required};
}
inline Member hexBytes(const char* key, std::vector<byte>& field, size_t minBytes, size_t maxBytes, bool required = false)
{
    return {key, Member::HEX, &field, static_cast<int64_t>(minBytes), static_cast<int64_t>(maxBytes), required};
}
inline Member fixedHex(const char* key, byte* field, size_t size, bool required = false)
{
    return {key, Member::FIXED_HEX, field, static_cast<int64_t>(size), static_cast<int64_t>(size), required};
}
inline Member byHand(const char* key) { return {key, Member::BY_HAND, nullptr, 0, 0, false}; }

// One object of the description: its keys checked, with the place it holds
// for the messages ("node 'fcu1'", "segment 'tp1'").
class DescriptionRecord {
public:
    DescriptionRecord(const kest::json::Value& value, std::string where, std::string& error)
        : _value(value), _where(std::move(where)), _error(error)
    {
    }

    const std::string& where() const { return _where; }
    bool isObject()
    {
        if (_value.isObject()) return true;
        return fail(_where + " must be an object");
    }
    // Reads the record through its table: a key not in it is an error (a
    // misspelt key is not a default), then each member in the table's order.
    bool read(std::initializer_list<Member> table) { return read(table.begin(), table.end()); }
    bool read(const Table& table) { return read(table.data(), table.data() + table.size()); }
    bool read(const Member* begin, const Member* end)
    {
        if (!isObject()) return false;
        for (const auto& member : _value.getPropertyMap()) {
            bool found = false;
            for (const Member* m = begin; m != end && !found; ++m) found = member.first == m->key;
            if (!found) return fail(_where + ": unknown key '" + member.first + "'");
        }
        for (const Member* m = begin; m != end; ++m)
            if (!readMember(*m)) return false;
        return true;
    }
    bool has(const char* key) const { return present(key) != nullptr; }
    // A member that is there and not null.
    const kest::json::Value* present(const char* key) const
    {
        const kest::json::Value* v = _value.findProperty(key);
        return v != nullptr && !v->isNull() ? v : nullptr;
    }

    bool integer(const char* key, int64_t low, int64_t high, int& out, bool required = false)
    {
        const kest::json::Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        if (!v->isInteger() || v->asInt64() < low || v->asInt64() > high) return range(key, low, high);
        out = static_cast<int>(v->asInt64());
        return true;
    }
    // A whole number, or its text in hexadecimal ("0x4000", "3FFF").
    bool number(const char* key, int64_t low, int64_t high, int& out, bool required = false)
    {
        const kest::json::Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        int64_t value = low - 1;
        if (v->isInteger()) value = v->asInt64();
        if (v->isString() && !parseHexNumber(v->asString(), value)) value = low - 1;
        if (value < low || value > high) {
            return fail(_where + ": '" + key + "' must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", or its hexadecimal text");
        }
        out = static_cast<int>(value);
        return true;
    }
    bool boolean(const char* key, bool& out)
    {
        const kest::json::Value* v = present(key);
        if (v == nullptr) return true;
        if (!v->isBoolean()) return fail(_where + ": '" + key + "' must be true or false");
        out = v->asBool();
        return true;
    }
    bool text(const char* key, std::string& out, bool required = false)
    {
        const kest::json::Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        if (!v->isString() || v->asString().empty()) return fail(_where + ": '" + key + "' must be a text");
        out = v->asString();
        return true;
    }
    // Hexadecimal digit pairs; sizes in bytes. The value itself is never
    // repeated in a message: it may be a key.
    bool hex(const char* key, std::vector<byte>& out, size_t minBytes, size_t maxBytes, bool required = false)
    {
        const kest::json::Value* v = present(key);
        if (v == nullptr) return !required || missing(key);
        std::vector<byte> bytes;
        if (!v->isString() || !parseHex(v->asString(), bytes) || bytes.size() < minBytes || bytes.size() > maxBytes) {
            const std::string size = minBytes == maxBytes ? std::to_string(2 * minBytes)
                                                          : std::to_string(2 * minBytes) + " to " +
                                                                std::to_string(2 * maxBytes);
            return fail(_where + ": '" + key + "' must be " + size + " hexadecimal digits");
        }
        out = std::move(bytes);
        return true;
    }
    bool fixedHex(const char* key, byte* out, size_t size, bool required = false)
    {
        std::vector<byte> bytes;
        if (!hex(key, bytes, size, size, required)) return false;
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), out);
        return true;
    }
    // An array member (empty when absent).
    bool list(const char* key, std::vector<const kest::json::Value*>& out)
    {
        out.clear();
        const kest::json::Value* v = present(key);
        if (v == nullptr) return true;
        if (!v->isArray()) return fail(_where + ": '" + key + "' must be a list");
        for (const kest::json::Value* element : v->getArray()) out.push_back(element != nullptr ? element : &kest::json::Value::nullValue);
        return true;
    }
    const kest::json::Value* object(const char* key)
    {
        const kest::json::Value* v = present(key);
        if (v == nullptr) return nullptr;
        if (!v->isObject()) {
            fail(_where + ": '" + key + "' must be an object");
            return nullptr;
        }
        return v;
    }
    bool fail(const std::string& message)
    {
        if (_error.empty()) _error = message;
        return false;
    }
    bool failed() const { return !_error.empty(); }

private:
    bool readMember(const Member& m)
    {
        switch (m.kind) {
        case Member::INTEGER: return integer(m.key, m.low, m.high, *static_cast<int*>(m.field), m.required);
        case Member::NUMBER: return number(m.key, m.low, m.high, *static_cast<int*>(m.field), m.required);
        case Member::BOOLEAN: return boolean(m.key, *static_cast<bool*>(m.field));
        case Member::TEXT: return text(m.key, *static_cast<std::string*>(m.field), m.required);
        case Member::HEX:
            return hex(m.key, *static_cast<std::vector<byte>*>(m.field), static_cast<size_t>(m.low),
                       static_cast<size_t>(m.high), m.required);
        case Member::FIXED_HEX:
            return fixedHex(m.key, static_cast<byte*>(m.field), static_cast<size_t>(m.low), m.required);
        default: return true;
        }
    }
    bool missing(const char* key) { return fail(_where + ": '" + key + "' is missing"); }
    bool range(const char* key, int64_t low, int64_t high)
    {
        return fail(_where + ": '" + key + "' must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high));
    }

    const kest::json::Value& _value;
    std::string _where;
    std::string& _error;
};

} // namespace record
} // namespace sim
} // namespace lonstack
