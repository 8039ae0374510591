/*
 * Checks that a copy takes over user and password, that a move leaves both source fields empty,
 * and that assigning an object to itself loses nothing.
 */
#include "kest/base/Credentials.h"

#include <gtest/gtest.h>

#include <utility>

using kest::base::Credentials;

namespace {

TEST(Credentials, CopyAndMove)
{
    Credentials empty;
    EXPECT_TRUE(empty.user.empty());
    EXPECT_TRUE(empty.password.empty());

    Credentials a("bob", "pw");
    Credentials copy(a);
    EXPECT_EQ(copy.user, "bob");
    EXPECT_EQ(copy.password, "pw");

    Credentials moved(std::move(copy));
    EXPECT_EQ(moved.user, "bob");
    EXPECT_EQ(moved.password, "pw");
    // A moved-from std::string need not be empty, so Credentials has to see to this itself.
    EXPECT_TRUE(copy.user.empty());
    EXPECT_TRUE(copy.password.empty());

    Credentials target("x", "y");
    target = std::move(moved);
    EXPECT_EQ(target.user, "bob");
    EXPECT_TRUE(moved.user.empty());
    EXPECT_TRUE(moved.password.empty());

    Credentials& self = target;
    // Source and target are one object here, so emptying the source would lose the values.
    target = std::move(self);
    EXPECT_EQ(target.user, "bob");
    EXPECT_EQ(target.password, "pw");
    target = self;
    EXPECT_EQ(target.password, "pw");
}

} // namespace
