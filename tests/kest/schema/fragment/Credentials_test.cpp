/*
 * Checks credentials whose password is a boolean flag: JSON is read over preset values, and the
 * remaining state, the fault report, the written text and copies are compared.
 */
#include "kest/schema/fragment/Credentials.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace kest::testing;
using kest::schema::fragment::Credentials;

namespace {

TEST(Credentials, ReadsAUserAndAFlag)
{
    struct Case {
        const char* json;
        bool ok;
        const char* report;
        const char* user; // afterwards, starting from user "old", password true
        bool password;
    };
    // The user is read before the password. A bad password therefore leaves the new user "bob" in
    // place with the old flag, while a bad user stops the read with both members untouched.
    const Case cases[] = {
        {"{}", true, " : (no explicit fault message)", "", false},
        {R"({"user":null,"password":null})", true, " : (no explicit fault message)", "", false},
        {R"({"user":"bob","password":false})", true, " : (no explicit fault message)", "bob", false},
        {R"({"user":"bob","password":"secret"})", false, "/password : password must be boolean", "bob", true},
        {R"({"user":5,"password":"secret"})", false, "/user : user must be string", "old", true},
        {R"({"user":["x"]})", false, "/user : user must be string", "old", true},
    };
    for (const Case& c : cases) {
        Credentials cred;
        // The presets differ from the cleared values "" and false, so a kept member can be told
        // from a cleared one.
        cred.setUser("old");
        cred.setPassword(true);
        ReadResult r = read(cred, c.json);
        EXPECT_EQ(r.ok, c.ok) << c.json;
        EXPECT_EQ(r.report, c.report) << c.json;
        EXPECT_EQ(cred.getUser(), c.user) << c.json;
        EXPECT_EQ(cred.getPassword(), c.password) << c.json;
    }
}

TEST(Credentials, WritesBothMembersAndNoSecret)
{
    Credentials cred;
    EXPECT_EQ(cred.stringify(), R"({"user":"","password":false})");
    cred.setUser("admin");
    cred.setPassword(true);
    EXPECT_EQ(cred.stringify(), R"({"user":"admin","password":true})");

    Credentials copy(cred);
    EXPECT_TRUE(copy.equals(cred));
    copy.setPassword(false);
    EXPECT_FALSE(copy.equals(cred));
    // Undoes the flag change, so the next inequality comes from the user alone.
    copy = cred;
    EXPECT_TRUE(copy.equals(cred));
    copy.clearUser();
    EXPECT_FALSE(copy.equals(cred));
}

} // namespace
