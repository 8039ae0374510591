#pragma once

// Requests that carry secrets in every form a host may use: as the value of a secret
// member, as the body of a URI that names a secret key, in a malformed text. Each secret
// value is unique, so a test can look for each in everything the runner wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kest {
namespace testing {

struct SecretForm {
    std::string path;    // below "/~/" (TCP) or the request topic (MQTT)
    std::string payload; // the message without "url"
    std::string secret;  // what must appear in no log line
};

inline std::vector<SecretForm> secretForms()
{
    const std::string device = R"("meta":{"id":5,"type":"/~/type/dev/example/room","link":{"channel":"/~/20"})";
    return {
        {"cmd/1/service/authenticate",
         R"({"method":"PUT","body":{"processingState":"request","arg":{"user":"u","password":"Sec1pw"}}})", "Sec1pw"},
        {"cmd/1/service/authenticate/arg/password", R"({"method":"PUT","body":"Sec2pw"})", "Sec2pw"},
        {"cmd/5/service/authenticate",
         R"({"method":"PUT","body":{"processingState":"request","arg":{"authenticationKey":"Sec3key"}}})", "Sec3key"},
        {"5/meta/authenticationKey", R"({"method":"PUT","body":"Sec4key"})", "Sec4key"},
        {"5/meta/credentials/password", R"({"method":"PUT","body":{"v":"Sec5pw"}})", "Sec5pw"},
        {"5/meta/address/ipAuthKey", R"({"method":"PUT","body":"Sec6key"})", "Sec6key"},
        {"5/meta", R"({"method":"PUT","body":{"id":5,"type":"/~/type/dev/example/room","rniAuthKey":"Sec7key"}})",
         "Sec7key"},
        {"5", R"({"method":"PUT","body":{)" + device + R"(,"initialAuthenticationKey":"Sec8key"}})", "Sec8key"},
        {"5/meta/password", R"({"method":"PUT","body":"Sec9pw)", "Sec9pw"},
        {"5/meta/x", R"({"method":"PUT","body":{"password":"Sec10pw", no json})", "Sec10pw"},
        {"5/meta/label", R"({"method":"GET","msgID":3,"reqID":3,"body":{"authenticationKey":"Sec11key"}})", "Sec11key"},
    };
}

// A valid message followed by a forged log line with a terminal escape.
inline const std::string kForgedLine = "2026-01-01T00:00:00.000+00:00 ERROR - \x1b[2Jforged";
inline std::string forgingPayload()
{
    return R"({"method":"PUT","body":"L"})"
           "\n" +
           kForgedLine;
}

// What a runner wrote shows none of the secrets, no escape byte and no line of its own
// that forgingPayload() tried to start.
inline void expectNoSecretOrForgedLine(const std::string& log)
{
    for (const SecretForm& form : secretForms()) {
        const size_t at = log.find(form.secret);
        EXPECT_EQ(at, std::string::npos) << form.path << ": "
                                         << log.substr(at == std::string::npos ? 0 : at - std::min<size_t>(at, 300),
                                                       400);
    }
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find("\n" + kForgedLine.substr(0, 38)), std::string::npos) << "a forged line of its own";
}

// The TCP form of a payload: the same object with its "url" first.
inline std::string withUrl(const SecretForm& form)
{
    return R"({"url":"/~/)" + form.path + R"(",)" + form.payload.substr(1);
}

} // namespace testing
} // namespace kest
