/*
 * Checks how the maximum age and the value type are read from a request's X-kest header, and how
 * percent escapes are decoded. The header cases go through request(), which wraps the header text
 * in a small JSON message and parses it before the getters run. Missing settings give -1 or an
 * empty string and do not raise an error.
 */
#include "kest/util/RestUtils.h"

#include "kest/rest/RestRequest.h"

#include <gtest/gtest.h>

#include <string>

using kest::rest::RestRequest;
using kest::util::RestUtils;

namespace {

// A GET, so that no body object is built.
void request(RestRequest& r, const std::string& headers)
{
    std::string text = R"({"method":"GET","url":"/~/dev1")";
    if (!headers.empty()) text += R"(,"headers":)" + headers;
    text += "}";
    // ASSERT_TRUE needs a void function, and on failure it leaves only this helper; the caller's
    // loop carries on.
    ASSERT_TRUE(r.parse(text, false)) << text;
}

} // namespace

TEST(RestUtils, MaxAgeAndValueType)
{
    // A missing age is -1, but one that is present and unreadable, such as abc or null, is 0. In
    // milliseconds 2147483 still fits as 2147483000, while 4294968 would wrap to 704 without the
    // limit.
    const struct {
        const char* headers; // "" for none
        int32_t maxAge;
        int32_t maxAgeMs;
        const char* valueType;
    } cases[] = {
        {"", -1, -1, ""},
        {R"({})", -1, -1, ""},
        {R"({"X-kest":{}})", -1, -1, ""},
        {R"({"X-kest":"maxAge"})", -1, -1, ""},
        {R"({"X-kest":{"maxAge":"15"}})", 15, 15000, ""},
        {R"({"X-kest":{"maxAge":15,"valueType":"raw"}})", 15, 15000, "raw"},
        {R"({"X-kest":{"maxAge":" +7s"}})", 7, 7000, ""},
        {R"({"X-kest":{"maxAge":"abc"}})", 0, 0, ""},
        {R"({"X-kest":{"maxAge":null}})", 0, 0, ""},
        {R"({"X-kest":{"maxAge":-5}})", -5, -1, ""},
        {R"({"X-kest":{"valueType":3}})", -1, -1, "3"},
        {R"({"X-kest":{"valueType":{"a":1}}})", -1, -1, R"({"a":1})"},
        // Milliseconds saturate instead of wrapping in 32 bits.
        {R"({"X-kest":{"maxAge":2147483}})", 2147483, 2147483000, ""},
        {R"({"X-kest":{"maxAge":2147484}})", 2147484, INT32_MAX, ""},
        {R"({"X-kest":{"maxAge":4294968}})", 4294968, INT32_MAX, ""},
        {R"({"X-kest":{"maxAge":99999999999}})", INT32_MAX, INT32_MAX, ""},
    };
    for (const auto& c : cases) {
        RestRequest r;
        request(r, c.headers);
        EXPECT_EQ(c.maxAge, RestUtils::getMaxAge(r)) << c.headers;
        EXPECT_EQ(c.maxAgeMs, RestUtils::getMaxAge_ms(r)) << c.headers;
        EXPECT_EQ(c.valueType, RestUtils::getValueType(r)) << c.headers;
    }
}

TEST(RestUtils, MaxAgeOfMessageWithoutRoot)
{
    // Nothing has been parsed into r, so the getters must cope without a root value.
    RestRequest r;
    EXPECT_EQ(RestUtils::invalidMaxAge, RestUtils::getMaxAge(r));
    EXPECT_EQ(-1, RestUtils::getMaxAge_ms(r));
    EXPECT_EQ("", RestUtils::getValueType(r));
}

TEST(RestUtils, DecodeUrl)
{
    // An escape takes the two characters after the percent sign: %z41 uses up z4 and leaves the 1,
    // and %%41 uses up %4.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"a%41b", "aAb"},
        {"%2f%2F", "//"},
        {"50%", "50%"},
        {"%4", "%4"},
        {"a+b", "a+b"},
        {"%25", "%"},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"%4g", "\x04"}, // only the leading digit counts
        {"", ""},
        // NUL bytes are refused: the escape stays as it was.
        {"a%00b", "a%00b"},
        {"%0", "%0"},
        {"%0z", "%0z"},
        // No leading hexadecimal digit: one stand-in byte, and both characters are consumed.
        {"%zz", "?"},
        {"a%zzb", "a?b"},
        {"%z41", "?1"},
        {"%%41", "?1"},
    };
    for (const auto& c : cases) {
        std::string out = RestUtils::decodeUrl(c.in);
        EXPECT_EQ(c.out, out) << c.in;
        // Holds for every row, so a decoded name cannot end early when it is used as a C string.
        EXPECT_EQ(std::string::npos, out.find('\0')) << c.in;
    }
}
