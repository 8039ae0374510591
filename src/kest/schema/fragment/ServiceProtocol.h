#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"

#include <cstdint>

namespace kest {
namespace schema {
namespace fragment {

// One entry of a service's "protocol" map: a port and status flags.
class KEST_API ServiceProtocol : public base::JsonSchema {
public:
    typedef base::TJsonMap<bool> Status;

    ServiceProtocol();
    KEST_JSON_SCHEMA_COPY(ServiceProtocol)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    uint32_t getPort() const { return _port; }
    void setPort(uint32_t port) { _port = port; }
    Status& getStatus() { return _status; }
    const Status& getStatus() const { return _status; }

    ServiceProtocol& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Fails (without a fault text) unless "port" is an integer.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

private:
    uint32_t _port;
    Status _status;
};

} // namespace fragment
} // namespace schema
} // namespace kest
