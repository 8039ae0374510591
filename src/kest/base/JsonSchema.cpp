/*
 * Holds the untemplated half of reading and writing schema objects as JSON. On a read, a guard
 * pushes a member's key on the stack and looks the member up; after a fault the key stays, so
 * getPath names the failing spot. On a write, toJson fills a value that stringify renders.
 */
#include "kest/base/JsonSchema.h"

#include "kest/base/JsonMember.h"
#include "kest/json/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kest {
namespace base {

JsonSchema::~JsonSchema() = default;

void JsonSchema::toJson(json::Value&) const {}

bool JsonSchema::fromJson(const json::Value&, JsonParsingStack&) { return true; }

std::string JsonSchema::stringify(uint16_t format) const
{
    json::Value value;
    toJson(value);
    return value.stringify(format);
}

JsonParsingStack::JsonParsingStack() : _ok(true) {}

JsonParsingStack::~JsonParsingStack() = default;

const std::string& JsonParsingStack::topKey() const
{
    // Static, because the caller gets a reference that must outlive this call.
    static const std::string empty;
    return _path.empty() ? empty : _path.back().key;
}

// Keys "a" (after three nextIndex calls) and "b" give "/a[2]/b".
std::string JsonParsingStack::getPath() const
{
    std::string text;
    for (const Element& e : _path) {
        text += '/';
        text += e.key;
        if (e.index >= 0) {
            char buffer[35];
            std::snprintf(buffer, sizeof buffer, "[%d]", static_cast<int>(e.index));
            text += buffer;
        }
    }
    return text;
}

std::string JsonParsingStack::toString() const
{
    std::string text = getPath();
    text += " : ";
    text += _fault.empty() ? std::string("(no explicit fault message)") : _fault;
    return text;
}

// One guard can serve several members in turn: a new key replaces its last one, so the path grows
// by one level at most.
const json::Value& JsonMemberGuard::get(const std::string& key)
{
    if (!_pushed) {
        _stack.push(key);
        _pushed = true;
    } else if (_stack.topKey() != key) {
        _stack.pop();
        _stack.push(key);
    }
    const json::Value* member = _source.findProperty(key);
    return member ? *member : json::Value::nullValue;
}

// Compares addresses, so a copy of the shared null counts as present.
bool isAbsentMember(const json::Value& member) { return &member == &json::Value::nullValue; }

void MemberList::add(const std::string* key, void (*nested)(MemberList&), bool perEntry, JsonRule rule)
{
    _entries.push_back(Entry{key ? *key : std::string(), nested, perEntry, rule});
}

// Goes through the shortest decimal text that reads back as the same float: 0.1f becomes 0.1, not
// 0.10000000149011612.
double MemberWriter::toDouble(float value)
{
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[32];
    std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    double result = static_cast<double>(value);
    std::from_chars(text, end.ptr, result);
    return result;
}

void MemberWriter::setDouble(json::Value& target, double value) { target.setValue(value); }

} // namespace base
} // namespace kest
