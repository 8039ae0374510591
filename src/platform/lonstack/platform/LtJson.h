#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lonstack {

// A parsed JSON value: what the stack needs to read its network description
// without depending on the host system's JSON library.
class LtJson {
public:
    enum Type { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };

    // Limits that keep a hostile file from exhausting the stack or memory.
    static constexpr int MAX_DEPTH = 64;
    static constexpr size_t MAX_INPUT_BYTES = 4 * 1024 * 1024;

    LtJson() = default;

    // False with a message naming the byte offset on any syntax error, a
    // nesting deeper than MAX_DEPTH, an input above MAX_INPUT_BYTES or trailing text.
    static bool parse(const std::string& text, LtJson& out, std::string& error);

    Type type() const { return _type; }
    bool isNull() const { return _type == NUL; }
    bool isBool() const { return _type == BOOLEAN; }
    bool isNumber() const { return _type == NUMBER; }
    bool isString() const { return _type == STRING; }
    bool isArray() const { return _type == ARRAY; }
    bool isObject() const { return _type == OBJECT; }

    bool asBool(bool fallback = false) const { return _type == BOOLEAN ? _bool : fallback; }
    double asNumber(double fallback = 0) const { return _type == NUMBER ? _number : fallback; }
    // The number when it is a whole number within [low, high]; else fallback.
    int64_t asInt(int64_t fallback, int64_t low, int64_t high) const;
    const std::string& asString() const { return _string; }

    // Members in key order; an array's elements in order.
    const std::map<std::string, LtJson>& members() const { return _members; }
    const std::vector<LtJson>& elements() const { return _elements; }
    // Null value for a missing key or a value that is not an object.
    const LtJson& operator[](const std::string& key) const;
    bool has(const std::string& key) const { return _type == OBJECT && _members.count(key) != 0; }

private:
    friend class LtJsonParser;

    Type _type = NUL;
    bool _bool = false;
    double _number = 0;
    std::string _string;
    std::vector<LtJson> _elements;
    std::map<std::string, LtJson> _members;
};

} // namespace lonstack
