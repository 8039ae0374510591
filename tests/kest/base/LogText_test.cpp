#include "kest/base/LogText.h"

#include <gtest/gtest.h>

using kest::base::LogText;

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

TEST(LogText, ExcerptIsBoundedAndMasked)
{
    std::string body = R"({"password":"topsecret","data":")" + std::string(1000, 'x') + "\"}";
    std::string e = LogText::excerpt(body, 40);
    EXPECT_EQ(e.find("topsecret"), std::string::npos);
    EXPECT_NE(e.find("(" + std::to_string(body.size()) + " bytes)"), std::string::npos);
    EXPECT_LT(e.size(), 70u);
    EXPECT_EQ(LogText::excerpt("short", 40), "short");
}
