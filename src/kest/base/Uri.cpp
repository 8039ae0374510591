/*
 * Converts between path text and a list of plain segments with an absolute flag. parse() splits at
 * the slashes and then unescapes each segment, while toString() escapes each segment and then
 * joins them, so a slash inside a segment survives the round trip. The in-place escape helpers do
 * the replacing, and the copying variants wrap them.
 */
#include "kest/base/Uri.h"

#include "kest/util/StringUtils.h"

namespace kest {
namespace base {

const std::string Uri::sPercent = "%";
const std::string Uri::sPercentEsc = "%25";
const std::string Uri::sSlash = "/";
const std::string Uri::sSlashEsc = "%2F";

namespace {

// Most parts hold neither character that escaping changes.
bool needsEscape(const std::string& part)
{
    return part.find_first_of("%/") != std::string::npos;
}

} // namespace

Uri::Uri() : _absolute(true) {}

Uri::Uri(const std::string& text) : _absolute(true)
{
    parse(text);
}

Uri::Uri(const Uri& other) = default;

Uri::~Uri() = default;

Uri& Uri::operator=(const Uri& other) = default;

bool Uri::operator==(const Uri& other) const
{
    // The flag counts too: "a" and "/a" differ although their segments are equal.
    return _absolute == other._absolute && _parts == other._parts;
}

bool Uri::operator!=(const Uri& other) const
{
    return !(*this == other);
}

const std::string& Uri::getFirst() const
{
    // The result is a reference, so the empty case needs a string that outlives the call.
    static const std::string empty;
    return _parts.empty() ? empty : _parts.front();
}

const std::string& Uri::getLast() const
{
    static const std::string empty;
    return _parts.empty() ? empty : _parts.back();
}

void Uri::removeLast()
{
    if (!_parts.empty()) _parts.pop_back();
}

void Uri::clear()
{
    _absolute = true;
    _parts.clear();
}

bool Uri::parse(const std::string& text)
{
    // Split aside first: the text may be one of our own segments.
    Parts parts;
    const bool absolute = !text.empty() && text[0] == '/';
    if (!text.empty()) {
        // "/a/b%2Fc" starts at 1 and gives "a" and "b%2Fc"; "/" alone gives one empty segment,
        // since substr() accepts a start equal to the length.
        std::string::size_type begin = absolute ? 1 : 0;
        for (;;) {
            std::string::size_type end = text.find('/', begin);
            if (end == std::string::npos) {
                parts.push_back(text.substr(begin));
                break;
            }
            parts.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        // Unescaping waits until the split is done; earlier, the "%2F" in "b%2Fc" would become a
        // separator.
        if (text.find('%') != std::string::npos)
            for (auto& part : parts) unescapePart_inplace(part);
    }
    _absolute = text.empty() || absolute;
    _parts.swap(parts);
    return !_parts.empty();
}

std::string Uri::toString() const
{
    return toString(_parts, _absolute);
}

std::string Uri::toString(const Parts& parts, bool absolute)
{
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first || absolute) out += '/';
        first = false;
        if (needsEscape(part))
            out += escapePart(part);
        else
            out += part;
    }
    return out;
}

std::string Uri::escapePart(const std::string& part)
{
    std::string out(part);
    return escapePart_inplace(out);
}

std::string& Uri::escapePart_inplace(std::string& part)
{
    if (!needsEscape(part)) return part;
    // "a/b%" becomes "a/b%25", then "a%2Fb%25". Slashes first would let the second step escape the
    // percent sign of the new "%2F" as well.
    util::StringUtils::replace(part, sPercent, sPercentEsc);
    util::StringUtils::replace(part, sSlash, sSlashEsc);
    return part;
}

std::string Uri::unescapePart(const std::string& part)
{
    std::string out(part);
    return unescapePart_inplace(out);
}

std::string& Uri::unescapePart_inplace(std::string& part)
{
    if (part.find('%') == std::string::npos) return part;
    // "%252F" holds no "%2F", so only the second step changes it, to "%2F". The other order would
    // go on to turn that into "/".
    util::StringUtils::replace(part, sSlashEsc, sSlash);
    util::StringUtils::replace(part, sPercentEsc, sPercent);
    return part;
}

std::string Uri::escape() const
{
    // Slashes within a segment are escaped twice: the absolute URI with the segment "a/b" gives
    // "/a%2Fb", then "%2Fa%252Fb".
    return escapePart(toString());
}

Uri Uri::getIdUri(int32_t id)
{
    Uri uri;
    uri._parts.push_back("~");
    uri._parts.push_back(std::to_string(id));
    return uri;
}

Uri Uri::getNormalUri() const
{
    Uri uri;
    uri._parts.push_back("~");
    return uri;
}

bool Uri::isNeg() const
{
    // True for "/~/-3", whose segments are "~" and "-3"; the empty check must come before the
    // first character is read.
    return _parts.size() >= 2 && !_parts[1].empty() && _parts[1][0] == '-';
}

} // namespace base
} // namespace kest
