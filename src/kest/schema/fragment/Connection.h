#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

#include <string>

namespace kest {
namespace schema {
namespace fragment {

// The state of a connection to a forward target: a free JSON object whose
// "type" and "error" members are always written first, in that order.
class KEST_API Connection : public base::JsonSchema {
public:
    static const std::string sType;
    static const std::string sError;
    static const std::string sType_default;

    // Content {"type": "/~/type/connection"}.
    Connection();
    KEST_JSON_SCHEMA_COPY(Connection)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)
    ~Connection() override;

    Connection& assign(const base::JsonSchema& other) override;
    // JSON equality of the contents (member order does not matter).
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // The content becomes a copy of the source, whatever its kind.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    json::Value& operator()() { return _content; }
    const json::Value& operator()() const { return _content; }

    // The empty text when "type" is missing or not a string.
    const std::string& getType() const;
    void setType(const std::string& type);
    // Null unless "error" is a string.
    const std::string* getError() const;
    bool hasError() const { return getError() != nullptr; }
    void setError(const std::string& error);
    void clearError();

private:
    json::Value _content;
};

} // namespace fragment
} // namespace schema
} // namespace kest
