/*
 * Turns JSON text into a tree of LtJson values and reads single values back out with fallbacks.
 * LtJson::parse checks the size, then runs an LtJsonParser, whose value() looks at one character
 * and hands over to the reader for that kind; object() and array() call value() again for what
 * they contain. All readers share one position in the text and one error message, and a false
 * result passes straight up to parse. The caller's value is replaced only once the whole text has
 * been accepted.
 */
#include "platform/lonstack/platform/LtJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lonstack {

namespace {

// One shared null for every failed lookup. Since it outlives any tree, operator[] can return a
// reference to it, and chained lookups through missing keys stay valid.
const LtJson& nullValue()
{
    static const LtJson value;
    return value;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading byte first, then six bits in each following byte. 0xE9 gives C3 A9, 0x20AC gives E2 82
// AC and 0x1F600 gives F0 9F 98 80. Surrogates must be joined or refused before this is called, as
// string() does.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// Recursive descent over the text, which is held by reference and must outlive the parser. _pos
// never passes the end of the text. A reader that succeeds leaves _pos just after what it read;
// after a failure the position and the partly filled value are of no further use.
class LtJsonParser {
public:
    explicit LtJsonParser(const std::string& text) : _text(text) {}

    bool document(LtJson& out)
    {
        if (!value(out, 0)) return false;
        skipSpace();
        if (_pos != _text.size()) return fail("text after the value");
        return true;
    }

    std::string error() const { return _error; }

private:
    // Keeps the first message and returns false, so that a reader can report and leave in one
    // statement. The offset is where reading stood, which is one past the offending character when
    // that was already consumed, as in string().
    bool fail(const char* what)
    {
        if (_error.empty()) {
            char text[96];
            std::snprintf(text, sizeof(text), "%s at offset %zu", what, _pos);
            _error = text;
        }
        return false;
    }

    void skipSpace()
    {
        while (_pos < _text.size() &&
               (_text[_pos] == ' ' || _text[_pos] == '\t' || _text[_pos] == '\n' || _text[_pos] == '\r'))
            ++_pos;
    }

    // Matches only the word itself. For "trueish" it succeeds after "true", and the caller then
    // refuses the rest as trailing text or a missing separator.
    bool literal(const char* word)
    {
        for (size_t i = 0; word[i] != 0; ++i, ++_pos)
            if (_pos >= _text.size() || _text[_pos] != word[i]) return fail("unknown literal");
        return true;
    }

    // Needs a freshly made out: the readers add to its members and elements without clearing them
    // first.
    bool value(LtJson& out, int depth)
    {
        // The outermost value has depth 0, so a value inside 64 containers is still read and one
        // inside 65 is refused. This bounds the recursion.
        if (depth > LtJson::MAX_DEPTH) return fail("nesting too deep");
        skipSpace();
        if (_pos >= _text.size()) return fail("value expected");
        const char c = _text[_pos];
        switch (c) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': out._type = LtJson::STRING; return string(out._string);
        case 't': out._type = LtJson::BOOLEAN; out._bool = true; return literal("true");
        case 'f': out._type = LtJson::BOOLEAN; out._bool = false; return literal("false");
        case 'n': out._type = LtJson::NUL; return literal("null");
        default: return number(out);
        }
    }

    bool object(LtJson& out, int depth)
    {
        out._type = LtJson::OBJECT;
        ++_pos;
        skipSpace();
        // The empty object is settled here, so that in the loop a name must follow each comma:
        // {"a":1,} fails with "member name expected".
        if (_pos < _text.size() && _text[_pos] == '}') {
            ++_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (_pos >= _text.size() || _text[_pos] != '"') return fail("member name expected");
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (_pos >= _text.size() || _text[_pos] != ':') return fail("':' expected");
            ++_pos;
            LtJson member;
            if (!value(member, depth + 1)) return false;
            out._members[key] = std::move(member); // a repeated key: the last one wins
            skipSpace();
            if (_pos >= _text.size()) return fail("'}' expected");
            if (_text[_pos] == ',') {
                ++_pos;
                continue;
            }
            if (_text[_pos] != '}') return fail("',' or '}' expected");
            ++_pos;
            return true;
        }
    }

    bool array(LtJson& out, int depth)
    {
        out._type = LtJson::ARRAY;
        ++_pos;
        skipSpace();
        // As in object(): past this point an element must follow each comma, and [1,] fails in
        // number() with "value expected".
        if (_pos < _text.size() && _text[_pos] == ']') {
            ++_pos;
            return true;
        }
        for (;;) {
            LtJson element;
            if (!value(element, depth + 1)) return false;
            out._elements.push_back(std::move(element));
            skipSpace();
            if (_pos >= _text.size()) return fail("']' expected");
            if (_text[_pos] == ',') {
                ++_pos;
                continue;
            }
            if (_text[_pos] != ']') return fail("',' or ']' expected");
            ++_pos;
            return true;
        }
    }

    bool hex4(uint32_t& code)
    {
        if (_text.size() - _pos < 4) return fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(_text[_pos++]);
            if (digit < 0) return fail("bad \\u escape");
            code = code * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    bool string(std::string& out)
    {
        ++_pos; // opening quote
        out.clear();
        while (_pos < _text.size()) {
            const char c = _text[_pos++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // every non-ASCII character would be refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in text");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (_pos >= _text.size()) break;
            const char e = _text[_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t code = 0;
                if (!hex4(code)) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (_text.size() - _pos < 2 || _text[_pos] != '\\' || _text[_pos + 1] != 'u')
                        return fail("lone surrogate");
                    _pos += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return fail("lone surrogate");
                }
                appendUtf8(out, code);
                break;
            }
            default: return fail("unknown escape");
            }
        }
        return fail("unterminated text");
    }

    // Checks the JSON grammar before strtod sees the text, because strtod alone would also take
    // forms such as hexadecimal, "inf" or a leading plus sign. It is also where any unexpected
    // character ends up, hence "value expected" when there is no digit.
    bool number(LtJson& out)
    {
        const size_t start = _pos;
        if (_pos < _text.size() && _text[_pos] == '-') ++_pos;
        const size_t digits = _pos;
        while (_pos < _text.size() && _text[_pos] >= '0' && _text[_pos] <= '9') ++_pos;
        if (_pos == digits) return fail("value expected");
        // A single zero passes, as in 0, -0 or 0.5; 012 does not.
        if (_text[digits] == '0' && _pos - digits > 1) return fail("leading zero");
        if (_pos < _text.size() && _text[_pos] == '.') {
            ++_pos;
            const size_t fraction = _pos;
            while (_pos < _text.size() && _text[_pos] >= '0' && _text[_pos] <= '9') ++_pos;
            if (_pos == fraction) return fail("digits expected");
        }
        if (_pos < _text.size() && (_text[_pos] == 'e' || _text[_pos] == 'E')) {
            ++_pos;
            if (_pos < _text.size() && (_text[_pos] == '+' || _text[_pos] == '-')) ++_pos;
            const size_t exponent = _pos;
            while (_pos < _text.size() && _text[_pos] >= '0' && _text[_pos] <= '9') ++_pos;
            if (_pos == exponent) return fail("digits expected");
        }
        // strtod on a copy of exactly the checked characters.
        const std::string copy = _text.substr(start, _pos - start);
        out._type = LtJson::NUMBER;
        out._number = std::strtod(copy.c_str(), nullptr);
        // A number too large for a double, such as 1e999, comes back from strtod as infinity.
        if (!std::isfinite(out._number)) return fail("number out of range");
        return true;
    }

    const std::string& _text;
    size_t _pos = 0;
    std::string _error;
};

// On failure out keeps its former content, because parsing fills a local value that is moved over
// only at the end. On success error is emptied.
bool LtJson::parse(const std::string& text, LtJson& out, std::string& error)
{
    if (text.size() > MAX_INPUT_BYTES) {
        error = "description too large";
        return false;
    }
    LtJson value;
    LtJsonParser parser(text);
    if (!parser.document(value)) {
        error = parser.error();
        return false;
    }
    out = std::move(value);
    error.clear();
    return true;
}

// Nothing is rounded or clamped: with the range 0 to 255, 3.0 and 3e0 give 3, while 3.5 and 300
// both give the fallback.
int64_t LtJson::asInt(int64_t fallback, int64_t low, int64_t high) const
{
    if (_type != NUMBER || std::floor(_number) != _number) return fallback;
    if (_number < static_cast<double>(low) || _number > static_cast<double>(high)) return fallback;
    return static_cast<int64_t>(_number);
}

// Never inserts, unlike the operator of std::map. A member that is null and one that is missing
// look the same here; has() tells them apart. The reference to a found member is good only while
// this value is neither changed nor destroyed.
const LtJson& LtJson::operator[](const std::string& key) const
{
    if (_type != OBJECT) return nullValue();
    auto it = _members.find(key);
    return it == _members.end() ? nullValue() : it->second;
}

} // namespace lonstack
