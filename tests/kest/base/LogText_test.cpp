#include "kest/base/LogText.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/FuzzProperties.h"
#include "kest/FuzzText.h"
#include "kest/LogCapture.h"
#include "kest/json/Converter.h"
#include "kest/json/Value.h"

using kest::base::LogText;
using kest::fuzz::maskingFault;
using kest::testing::LogCapture;

TEST(LogText, MasksSecretValuesWhateverTheirShape)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {R"({"user":"bob","password":"s3cr\"et"})", R"({"user":"bob","password":"***"})"},
        {R"({"meta":{"authenticationKey" : "00112233"}})", R"({"meta":{"authenticationKey" : "***"}})"},
        {R"({"password":12345,"x":1})", R"({"password":"***","x":1})"},
        {R"({"password":{"a":[1,"}"]},"x":1})", R"({"password":"***","x":1})"},
        {R"({"pass\u0077ord":"abc"})", R"({"pass\u0077ord":"***"})"},
        // a value that merely reads "password" is not a key
        {R"({"name":"password","x":"password"})", R"({"name":"password","x":"password"})"},
        // cut text: the secret is still hidden
        {R"({"password":"abcd)", R"({"password":"***")"},
        {"no json at all", "no json at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogText::masked(c.in), c.out) << c.in;
}

// The masking finds what the JSON parser finds: the same white space, the same string
// escapes, a bare value as long as the parser reads it.
TEST(LogText, ReadsTheTextAsTheParserDoes)
{
    struct Case { std::string in; std::string out; } cases[] = {
        // bytes 0x01 to 0x08 are white space to the parser
        {"{\"password\"\x01:\"s3cret\"}", "{\"password\"\x01:\"***\"}"},
        {"{\"password\":\x01\"s3,cret\"}", "{\"password\":\x01\"***\"}"},
        {"{\"password\":\x08\x0b 42}", "{\"password\":\x08\x0b \"***\"}"},
        // cut off after such white space, as a failed parse logs it
        {"{\"password\":\x01\"s3,cret", "{\"password\":\x01\"***\""},
        // a lenient text: the value ends where the parser ends it; the next member stays
        {R"({"password":1234",5x":1})", R"({"password":"***"",5x":1})"},
        {R"({"password":true"a":2})", R"({"password":"***""a":2})"},
        {R"({"password":-1.5e3,"a":2})", R"({"password":"***","a":2})"},
        // what the parser cannot read is covered up to the next delimiter
        {R"({"password":1234x5678,"a":2})", R"({"password":"***","a":2})"},
        {R"({"password":tru,"a":2})", R"({"password":"***","a":2})"},
        // escapes the parser drops, so that the key it reads is "password"
        {R"({"pass\uDC00word":"x"})", R"({"pass\uDC00word":"***"})"},
        {R"({"passwor\uD800\u0041d":"x"})", R"({"passwor\uD800\u0041d":"***"})"},
        {R"({"passwor\uD800d":"x"})", R"({"passwor\uD800d":"***"})"},
        // a short \u escape does not swallow the quotation mark that ends its string
        {R"({"a":"\u1","password":"sec"})", R"({"a":"\u1","password":"***"})"},
        // a surrogate pair is no ASCII letter
        {R"({"passwor\uD800\uDC00":"x"})", R"({"passwor\uD800\uDC00":"x"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogText::masked(c.in), c.out) << c.in;
        EXPECT_EQ(maskingFault(c.in), "") << c.in;
    }
}

TEST(LogText, AFailedParseLogsNoSecret)
{
    LogCapture capture(kest::base::Logger::WARN);
    kest::json::Value v;
    EXPECT_FALSE(kest::json::Converter().convertToJson("{\"password\":\x01\"s3,cret", v));
    const std::string text = capture.text();
    EXPECT_NE(text.find("cannot parse string"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3"), std::string::npos) << text;
    EXPECT_EQ(text.find("cret"), std::string::npos) << text;
}

// Every secret value of a text the parser accepts comes out masked, and the rest of the
// text parses to what it was.
TEST(LogText, SeededFuzzMasksEverySecretTheParserFinds)
{
    const kest::testing::TextMutator mutator(kest::fuzz::maskingInputs());
    kest::testing::QuietLog quiet;
    std::mt19937 rng(20241111u);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = mutator.next(rng, i);
        const std::string fault = maskingFault(text);
        ASSERT_EQ(fault, "") << text;
        kest::json::Value v;
        if (kest::fuzz::parseText(text, v) == kest::json::Parser::Done) ++accepted;
    }
    EXPECT_GT(accepted, 2000);
}

TEST(LogText, ExcerptIsBoundedAndMasked)
{
    std::string body = R"({"password":"topsecret","data":")" + std::string(1000, 'x') + "\"}";
    std::string e = LogText::excerpt(body, 40);
    EXPECT_EQ(e.find("topsecret"), std::string::npos);
    EXPECT_NE(e.find("(" + std::to_string(body.size()) + " bytes)"), std::string::npos);
    EXPECT_LT(e.size(), 70u);
    EXPECT_EQ(LogText::excerpt("short", 40), "short");
}

// Every secret key, and a body that lies below a secret key in the URI or topic.
TEST(LogText, MasksBodiesOfSecretUrisAndPaths)
{
    for (const char* key : {"password", "authenticationKey", "initialAuthenticationKey", "ipAuthKey", "rniAuthKey"}) {
        EXPECT_TRUE(LogText::isSecretKey(key)) << key;
        const std::string member = std::string(R"({")") + key + R"(":"v4lue","x":1})";
        EXPECT_EQ(LogText::masked(member), std::string(R"({")") + key + R"(":"***","x":1})");
        const std::string path = std::string("/~/cmd/1/service/authenticate/arg/") + key;
        EXPECT_TRUE(LogText::hasSecretSegment(path)) << path;
        const std::string message = R"({"method":"PUT","url":")" + path + R"(","body":"v4lue"})";
        EXPECT_EQ(LogText::masked(message), R"({"method":"PUT","url":")" + path + R"(","body":"***"})");
        EXPECT_EQ(LogText::bodyExcerpt("\"v4lue\"", path), "\"***\"");
        EXPECT_EQ(LogText::messageExcerpt(R"({"method":"PUT","body":{"a":"v4lue"}})",
                                          "kest/request/5/meta/" + std::string(key)),
                  R"({"method":"PUT","body":"***"})");
    }
    struct Case {
        const char* path;
        bool secret;
    } paths[] = {
        {"/~/5/meta/password", true},     {"password", true},
        {"/~/5/password/x", true},        {"kest/request/5/ipAuthKey", true},
        {"/~/5/meta/passwords", false},   {"/~/5/meta/Password", false},
        {"/~/5/meta/label", false},       {"", false},
        {"/~/5/meta/password%25", false},
    };
    for (const auto& c : paths) EXPECT_EQ(LogText::hasSecretSegment(c.path), c.secret) << c.path;
    // The url may come after the body, spelled with escapes; a url that names no secret keeps the body.
    EXPECT_EQ(LogText::masked(R"({"body":[1,2],"u\u0072l":"/~/5/password"})"),
              R"({"body":"***","u\u0072l":"/~/5/password"})");
    EXPECT_EQ(LogText::masked(R"({"url":"/~/5/meta/label","body":"L"})"), R"({"url":"/~/5/meta/label","body":"L"})");
    EXPECT_EQ(LogText::bodyExcerpt("\"L\"", "/~/5/meta/label"), "\"L\"");
    // "password" as a value of a url that is no path segment is no secret.
    EXPECT_FALSE(LogText::namesSecretUrl(R"({"url":"/~/5/xpassword","body":1})"));
}

// A log line is one line: control bytes and bytes of no character are escaped.
TEST(LogText, ExcerptsEscapeWhatCouldEndOrForgeALine)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred", "\\u001B[31mred"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"del\x7f", "del\\u007F"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"caf\xe9!", "caf\\xE9!"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"}, // a surrogate is no character
        {"2026-01-01T00:00:00.000+00:00 ERROR - forged", "2026-01-01T00:00:00.000+00:00 ERROR - forged"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogText::escaped(c.in), c.out) << c.in;
        EXPECT_EQ(LogText::excerpt(c.in), c.out) << c.in;
    }
    // A cut inside a character does not leave its head as bad bytes.
    const std::string text = std::string(39, 'x') + "\xc3\xa9" + std::string(40, 'y');
    const std::string cut = LogText::excerpt(text, 40);
    EXPECT_EQ(cut.find("\\x"), std::string::npos) << cut;
    EXPECT_EQ(cut.compare(0, 39, std::string(39, 'x')), 0) << cut;
    // A payload that holds a line end and an escape byte gives one escaped line.
    const std::string payload = "{\"label\":\"x\"}\n2026-01-01T00:00:00.000+00:00 ERROR - \x1b[2Jforged";
    const std::string line = LogText::messageExcerpt(payload, "kest/request/5/meta");
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_NE(line.find("\\n2026"), std::string::npos) << line;
}
