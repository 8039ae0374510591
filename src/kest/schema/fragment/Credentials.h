#pragma once

#include "kest/base/JsonSchema.h"

#include <string>

namespace kest {
namespace schema {
namespace fragment {

// The credentials of a device: a user name and whether a password is set.
// No password text is held here.
class KEST_API Credentials : public base::JsonSchema {
public:
    static const std::string str_faultUser;
    static const std::string str_faultPassword;

    Credentials();
    KEST_JSON_SCHEMA_COPY(Credentials)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Credentials& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // A "user" other than a string or a "password" other than a boolean is a
    // fault; absent or null give the empty user and false.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    const std::string& getUser() const { return _user; }
    void setUser(const std::string& user) { _user = user; }
    void clearUser() { _user.clear(); }
    bool getPassword() const { return _password; }
    void setPassword(bool password) { _password = password; }

private:
    std::string _user;
    bool _password;
};

} // namespace fragment
} // namespace schema
} // namespace kest
