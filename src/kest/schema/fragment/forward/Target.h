#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/schema/fragment/Connection.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace forward {

// Base of the two kinds of forward target; a plain one holds nothing and
// equals any target.
class KEST_API Target : public base::JsonSchema {
public:
    Target() = default;
    KEST_JSON_SCHEMA_COPY(Target)
    ~Target() override;

    Target& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;
};

namespace target {

// Forward always: JSON true.
class KEST_API Simple : public Target {
public:
    Simple() = default;
    KEST_JSON_SCHEMA_COPY(Simple)
    ~Simple() override;

    // Nothing to copy.
    Simple& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // True only for JSON true.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;
};

// When to pass values on, and the state of the connection to the target.
class KEST_API Complex : public Target {
public:
    enum E_Propagate : int32_t {
        P_TRUE = 0,
        P_FALSE = 1,
        P_DRIVER = 2,
    };

    static const std::string sPropagate;
    static const std::string sConnection;
    static const std::string sTrue;
    static const std::string sFalse;
    static const std::string sDriver;

    Complex();
    KEST_JSON_SCHEMA_COPY(Complex)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Complex& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Never fails: unknown kinds fall back to the defaults.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    E_Propagate getPropagate() const { return _propagate; }
    void setPropagate(E_Propagate propagate) { _propagate = propagate; }

    Connection* getConnection() { return _connection.get(); }
    const Connection* getConnection() const { return _connection.get(); }
    bool hasConnection() const { return _connection.has(); }
    // Takes ownership (null removes it); the previous connection is deleted.
    void setConnection(Connection* connection) { _connection.reset(connection); }
    // A default connection, only when there is none.
    void addConnection() { _connection.ensure(); }
    void clearConnection() { _connection.clear(); }

    // Unknown and empty texts give P_TRUE; unknown numbers "true".
    static E_Propagate toPropagate(const std::string& text);
    static const std::string& toString(E_Propagate propagate);

private:
    E_Propagate _propagate;
    base::Owned<Connection> _connection;
};

} // namespace target
} // namespace forward
} // namespace fragment
} // namespace schema
} // namespace kest
