#include "kest/base/LogText.h"

#include <cctype>

namespace kest {
namespace base {

namespace {

// Index past the string token that opens at text[start] ('"'), or text.size() when unterminated.
size_t skipString(std::string_view text, size_t start, std::string* decoded)
{
    size_t i = start + 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') return i + 1;
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[i + 1];
            if (e == 'u' && i + 5 < text.size()) {
                unsigned v = 0;
                bool ok = true;
                for (size_t k = i + 2; k < i + 6; ++k) {
                    int d = std::isxdigit(static_cast<unsigned char>(text[k]))
                                ? (std::isdigit(static_cast<unsigned char>(text[k])) ? text[k] - '0'
                                                                                      : (std::tolower(text[k]) - 'a' + 10))
                                : -1;
                    if (d < 0) { ok = false; break; }
                    v = v * 16 + static_cast<unsigned>(d);
                }
                if (decoded) decoded->push_back(ok && v < 0x80 ? static_cast<char>(v) : '?');
                i += 6;
                continue;
            }
            if (decoded) decoded->push_back(e);
            i += 2;
            continue;
        }
        if (decoded) decoded->push_back(c);
        ++i;
    }
    return text.size();
}

size_t skipSpace(std::string_view text, size_t i)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Index past the JSON value that begins at text[i] (a string, a nested object or array, or a bare token).
size_t skipValue(std::string_view text, size_t i)
{
    if (i >= text.size()) return i;
    char c = text[i];
    if (c == '"') return skipString(text, i, nullptr);
    if (c == '{' || c == '[') {
        int depth = 0;
        while (i < text.size()) {
            char d = text[i];
            if (d == '"') { i = skipString(text, i, nullptr); continue; }
            if (d == '{' || d == '[') ++depth;
            if (d == '}' || d == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

} // namespace

bool LogText::isSecretKey(std::string_view key)
{
    return key == "password" || key == "authenticationKey";
}

std::string LogText::masked(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        std::string key;
        size_t end = skipString(text, i, &key);
        out.append(text.substr(i, end - i));
        i = end;
        size_t colon = skipSpace(text, i);
        if (colon < text.size() && text[colon] == ':' && isSecretKey(key)) {
            size_t valueStart = skipSpace(text, colon + 1);
            out.append(text.substr(i, valueStart - i));
            size_t valueEnd = skipValue(text, valueStart);
            out.append("\"***\"");
            i = valueEnd;
        }
    }
    return out;
}

std::string LogText::excerpt(std::string_view text, size_t limit)
{
    std::string m = masked(text);
    if (m.size() <= limit) return m;
    std::string out = m.substr(0, limit);
    out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace base
} // namespace kest
