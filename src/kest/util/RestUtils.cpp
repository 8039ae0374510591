#include "kest/util/RestUtils.h"

#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/StringUtils.h"

#include <cctype>
#include <limits>

namespace kest {
namespace util {

const std::string RestUtils::sKestExtraHeader = "X-kest";
const std::string RestUtils::sMaxAge = "maxAge";
const std::string RestUtils::sValueType = "valueType";
constexpr int32_t RestUtils::invalidMaxAge;

namespace {

// The option under "headers"/"X-kest", or null.
const json::Value* option(const rest::RestRequest& request, const std::string& name)
{
    const json::Value* headers = request.getHeaders();
    if (!headers) return nullptr;
    const json::Value* extra = headers->findProperty(RestUtils::sKestExtraHeader);
    if (!extra) return nullptr;
    return extra->findProperty(name);
}

std::string textOf(const json::Value& value) { return value.isString() ? value.asString() : value.stringify(0); }

} // namespace

int32_t RestUtils::getMaxAge(const rest::RestRequest& request)
{
    const json::Value* maxAge = option(request, sMaxAge);
    if (!maxAge) return invalidMaxAge;
    return StringUtils::toInt32(textOf(*maxAge));
}

int32_t RestUtils::getMaxAge_ms(const rest::RestRequest& request)
{
    int32_t seconds = getMaxAge(request);
    if (seconds < 0) return invalidMaxAge;
    // In 64 bits: a host-given age above 2147483 s would overflow 32-bit milliseconds.
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    if (ms > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(ms);
}

std::string RestUtils::getValueType(const rest::RestRequest& request)
{
    const json::Value* valueType = option(request, sValueType);
    return valueType ? textOf(*valueType) : std::string();
}

std::string RestUtils::decodeUrl(const std::string& text)
{
    if (text.find('%') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            // Leading hexadecimal digits of the two characters, as "%x" reads them.
            int high = util::BinaryUtils::hexValue(text[i + 1]);
            int low = util::BinaryUtils::hexValue(text[i + 2]);
            int byte = high < 0 ? -1 : (low < 0 ? high : high * 16 + low);
            // A NUL would cut the text short wherever it is used as a C string.
            if (byte != 0) {
                out += byte < 0 ? '?' : static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace util
} // namespace kest
