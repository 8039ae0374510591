/*
 * Keeps a user and password pair whose copies are independent and whose moves leave the source
 * with two empty strings.
 */
#include "kest/base/Credentials.h"

#include <utility>

namespace kest {
namespace base {

Credentials::Credentials() = default;

Credentials::Credentials(std::string user_, std::string password_)
    : user(std::move(user_)), password(std::move(password_))
{
}

Credentials::Credentials(const Credentials& other) = default;

Credentials::Credentials(Credentials&& other) noexcept
    : user(std::move(other.user)), password(std::move(other.password))
{
    // The standard leaves a moved-from string with unspecified content, so the source is emptied
    // explicitly.
    other.user.clear();
    other.password.clear();
}

Credentials& Credentials::operator=(const Credentials& other)
{
    if (this != &other) {
        user = other.user;
        password = other.password;
    }
    return *this;
}

Credentials& Credentials::operator=(Credentials&& other) noexcept
{
    // Without this test, a self-move would end by clearing its own strings.
    if (this != &other) {
        user = std::move(other.user);
        password = std::move(other.password);
        other.user.clear();
        other.password.clear();
    }
    return *this;
}

Credentials::~Credentials() = default;

} // namespace base
} // namespace kest
