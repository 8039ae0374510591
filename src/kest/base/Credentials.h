#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace base {

// A user name with its password. Only a carrier: never print the password.
struct KEST_API Credentials {
    std::string user;
    std::string password;

    Credentials();
    Credentials(std::string user, std::string password);
    Credentials(const Credentials& other);
    // The moved-from value is left with empty texts.
    Credentials(Credentials&& other) noexcept;
    Credentials& operator=(const Credentials& other);
    Credentials& operator=(Credentials&& other) noexcept;
    ~Credentials();
};

} // namespace base
} // namespace kest
