#pragma once

#include "kest/base/JsonSchema.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {

// The USB identity of a hardware interface. Its owner reads and writes it as
// a whole; every field is optional and kept when absent on read.
class KEST_API IfaceUSB : public base::JsonSchema {
public:
    static const std::string str_interfaceClass;
    static const std::string str_interfaceSubClass;
    static const std::string str_interfaceProtocol;
    static const std::string str_deviceClass;
    static const std::string str_deviceSubClass;
    static const std::string str_deviceProtocol;
    static const std::string str_productId;
    static const std::string str_manufacturer;
    static const std::string str_product;

    IfaceUSB();
    KEST_JSON_SCHEMA_COPY(IfaceUSB)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    IfaceUSB& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // The USB port the interface is plugged into ("1-1.2"); null when not given.
    const std::string* getPort() const { return _port.get(); }
    int32_t getProductId() const { return _productId.get(); }
    bool hasProductId() const { return _productId.has(); }

private:
    base::Owned<std::string> _port;
    base::Owned<std::string> _interface;
    base::Opt<int32_t> _interfaceClass;
    base::Opt<int32_t> _interfaceSubClass;
    base::Opt<int32_t> _interfaceProtocol;
    base::Opt<int32_t> _deviceClass;
    base::Opt<int32_t> _deviceSubClass;
    base::Opt<int32_t> _deviceProtocol;
    base::Opt<int32_t> _productId;
    base::Owned<std::string> _manufacturer;
    base::Owned<std::string> _product;
};

} // namespace fragment
} // namespace schema
} // namespace kest
