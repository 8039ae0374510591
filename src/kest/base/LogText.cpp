#include "kest/base/LogText.h"

#include "kest/base/Uri.h"
#include "kest/util/BinaryUtils.h"

namespace kest {
namespace base {

namespace {

// The masking reads the text the way the JSON parser does (white space, strings with their
// escapes, numbers and literals), so that every secret the parser would find is found here.

// The white space the parser skips: the bytes 0x01 to 0x0D and the blank.
bool isJsonSpace(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x01 && u <= 0x0D) || u == ' ';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stands for every decoded character beyond ASCII: no secret key contains one.
constexpr char kWide = '\x80';
constexpr size_t kNoValue = static_cast<size_t>(-1);

constexpr long kNoDigit = -1;
constexpr long kTextEnds = -2;

// Four hexadecimal digits at text[i]: the unit, kNoDigit at a byte that is no digit (i points
// at it), kTextEnds when the text ends first.
long readUnit(std::string_view text, size_t& i)
{
    long unit = 0;
    for (int k = 0; k < 4; ++k) {
        if (i >= text.size()) return kTextEnds;
        const int v = util::BinaryUtils::hexValue(text[i]);
        if (v < 0) return kNoDigit;
        unit = unit * 16 + v;
        ++i;
    }
    return unit;
}

// After "\u" at text[i]: the group of escapes as the parser decodes it (units that are not
// valid UTF-16 are dropped). Returns false when the text ends inside it.
bool readUnicode(std::string_view text, size_t& i, std::string* decoded)
{
    long pendingHigh = -1;
    for (;;) {
        const long unit = readUnit(text, i);
        if (unit == kTextEnds) return false;
        if (unit == kNoDigit) return true; // the byte that is no digit is read on as it is
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (pendingHigh >= 0) {
            if (low && decoded) decoded->push_back(kWide);
            pendingHigh = -1;
        } else if (high) {
            pendingHigh = unit;
        } else if (!low && decoded) {
            decoded->push_back(unit < 0x80 ? static_cast<char>(unit) : kWide);
        }
        if (!high) return true;
        // A high surrogate takes the escape right after it.
        if (i >= text.size()) return false;
        if (text[i] != '\\') return true;
        if (i + 1 >= text.size()) return false;
        if (text[i + 1] != 'u') {
            i += 2; // an escaped pair all the same: an escaped quotation mark ends nothing
            return true;
        }
        i += 2;
    }
}

char unescaped(char e)
{
    switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return e;
    }
}

// Index past the string that opens at text[start] ('"'), or text.size() when unterminated.
size_t skipString(std::string_view text, size_t start, std::string* decoded)
{
    size_t i = start + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') return i + 1;
        if (c != '\\') {
            if (decoded) decoded->push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) break;
        const char e = text[i + 1];
        i += 2;
        if (e == 'u') {
            if (!readUnicode(text, i, decoded)) break;
        } else if (decoded) {
            decoded->push_back(unescaped(e));
        }
    }
    return text.size();
}

size_t skipSpace(std::string_view text, size_t i)
{
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    return i;
}

// A bare token that is no JSON: up to the next delimiter or white space.
size_t skipToken(std::string_view text, size_t i)
{
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isJsonSpace(text[i])) ++i;
    return i;
}

// Index past the number at text[i], as the parser reads it; kNoValue when it is none.
size_t skipNumber(std::string_view text, size_t i)
{
    const size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    while (i < n && isDigit(text[i])) ++i;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!(i < n && isDigit(text[i]))) return kNoValue;
        while (i < n && isDigit(text[i])) ++i;
    }
    return i;
}

// Index past true, false or null at text[i]; kNoValue when the literal is not whole.
size_t skipLiteral(std::string_view text, size_t i)
{
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (text.substr(i, word.size()) == word) return i + word.size();
    }
    return kNoValue;
}

// Index past the JSON value that begins at text[i]. A number or literal ends where the parser
// ends it when a byte follows that the parser reads on from (so a lenient text keeps its
// next member); anything else that is no JSON is covered up to the next delimiter.
size_t skipValue(std::string_view text, size_t i)
{
    if (i >= text.size()) return i;
    const char c = text[i];
    if (c == '"') return skipString(text, i, nullptr);
    if (c == '{' || c == '[') {
        int depth = 0;
        while (i < text.size()) {
            const char d = text[i];
            if (d == '"') {
                i = skipString(text, i, nullptr);
                continue;
            }
            if (d == '{' || d == '[') ++depth;
            if (d == '}' || d == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    size_t end = kNoValue;
    if (c == '-' || isDigit(c))
        end = skipNumber(text, i);
    else if (c == 't' || c == 'f' || c == 'n')
        end = skipLiteral(text, i);
    if (end != kNoValue) {
        if (end >= text.size()) return end;
        const char next = text[end];
        if (isJsonSpace(next) || next == ',' || next == '}' || next == ']' || next == '"') return end;
    }
    return skipToken(text, i);
}

// The key of the member whose name string opens at text[i], and the index past it; empty
// key when the string is no member name (no colon follows).
bool memberName(std::string_view text, size_t& i, std::string& key, size_t& colon)
{
    key.clear();
    i = skipString(text, i, &key);
    colon = skipSpace(text, i);
    return colon < text.size() && text[colon] == ':';
}

const std::string_view kUrl = "url";
const std::string_view kBody = "body";

std::string maskMembers(std::string_view text, bool maskBodies)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    std::string key;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t start = i;
        size_t colon = 0;
        const bool named = memberName(text, i, key, colon);
        out.append(text.substr(start, i - start));
        if (named && (LogText::isSecretKey(key) || (maskBodies && key == kBody))) {
            const size_t valueStart = skipSpace(text, colon + 1);
            out.append(text.substr(i, valueStart - i));
            out.append("\"***\"");
            i = skipValue(text, valueStart);
        }
    }
    return out;
}

// Length of the valid UTF-8 sequence at text[i] (2 to 4), or 0.
size_t utf8Length(std::string_view text, size_t i)
{
    const unsigned c = static_cast<unsigned char>(text[i]);
    size_t need;
    unsigned low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) return 0;
        const unsigned b = static_cast<unsigned char>(text[i + k]);
        if (b < low || b > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

} // namespace

bool LogText::isSecretKey(std::string_view key)
{
    return key == "password" || key == "authenticationKey" || key == "initialAuthenticationKey" || key == "ipAuthKey" ||
           key == "rniAuthKey";
}

bool LogText::hasSecretSegment(std::string_view path)
{
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        if (isSecretKey(path.substr(begin, end - begin))) return true;
        begin = end + 1;
    }
    return false;
}

bool LogText::namesSecretUrl(std::string_view text)
{
    size_t i = 0;
    std::string key;
    std::string value;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        size_t colon = 0;
        if (!memberName(text, i, key, colon) || key != kUrl) continue;
        const size_t valueStart = skipSpace(text, colon + 1);
        if (valueStart >= text.size() || text[valueStart] != '"') continue;
        value.clear();
        i = skipString(text, valueStart, &value);
        if (hasSecretSegment(value)) return true;
    }
    return false;
}

std::string LogText::masked(std::string_view text) { return maskMembers(text, namesSecretUrl(text)); }

std::string LogText::masked(std::string_view text, std::string_view path)
{
    return maskMembers(text, hasSecretSegment(path) || namesSecretUrl(text));
}

std::string LogText::escaped(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = utf8Length(text, i);
            if (n > 0) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            ++i;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            break;
        }
        ++i;
    }
    return out;
}

namespace {

// The masked text, cut and escaped for one log line.
std::string cutForLine(const std::string& masked, size_t original, size_t limit)
{
    if (masked.size() <= limit) return LogText::escaped(masked);
    // Not inside a UTF-8 sequence: its head alone would show as bad bytes.
    size_t end = limit;
    while (end > 0 && end < masked.size() && (static_cast<unsigned char>(masked[end]) & 0xC0) == 0x80 &&
           limit - end < 3)
        --end;
    return LogText::escaped(std::string_view(masked).substr(0, end)) + "... (" + std::to_string(original) + " bytes)";
}

} // namespace

std::string LogText::excerpt(std::string_view text, size_t limit)
{
    return cutForLine(masked(text), text.size(), limit);
}

std::string LogText::excerpt(const Uri& uri, size_t limit) { return excerpt(uri.toString(), limit); }

std::string LogText::messageExcerpt(std::string_view text, std::string_view path, size_t limit)
{
    return cutForLine(masked(text, path), text.size(), limit);
}

std::string LogText::bodyExcerpt(std::string_view body, std::string_view path, size_t limit)
{
    if (hasSecretSegment(path)) return "\"***\"";
    return excerpt(body, limit);
}

} // namespace base
} // namespace kest
