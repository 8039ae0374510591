#pragma once

#include "kest/base/JsonSchema.h"

#include <string>

namespace kest {
namespace schema {
namespace fragment {

// The settings of the port through which a channel's hardware is reached. The
// plain fragment holds only its type URI; the class is chosen once by create
// from that URI, and reading never changes it.
class KEST_API PortControl : public base::JsonSchema {
public:
    static const std::string str_typePortControl; // "/~/type/schema/portControl"
    static const std::string str_typeSerial;      // "/~/type/schema/portControl/serial"

    PortControl();
    KEST_JSON_SCHEMA_COPY(PortControl)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    // Copies the type text from a port control of either class.
    PortControl& assign(const base::JsonSchema& other) override;
    // A port control of either class with the same type text.
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // A "type" of another kind than text fails without a fault text.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    const std::string& getType() const { return _type; }
    void setType(const std::string& type) { _type = type; }

    // A new object of the class named by the exact type text, null for any
    // other text; the caller owns it.
    static PortControl* create(const std::string& type);

protected:
    explicit PortControl(const std::string& type);

    std::string _type;
};

} // namespace fragment
} // namespace schema
} // namespace kest
