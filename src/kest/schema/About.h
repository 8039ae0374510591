#pragma once

#include "kest/base/JsonSchema.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// The driver's "about" document: its version, the version of the field-bus
// plug-in and the product name. A plain schema object without a meta part.
class KEST_API About : public base::JsonSchema {
public:
    static const std::string str_version;
    static const std::string str_oxaVersion;
    static const std::string str_productName;

    About();
    KEST_JSON_SCHEMA_COPY(About)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    const std::string& getVersion() const { return _version; }
    void setVersion(const std::string& version) { _version = version; }
    int32_t getOxaVersion() const { return _oxaVersion; }
    void setOxaVersion(int32_t oxaVersion) { _oxaVersion = oxaVersion; }
    const std::string& getProductName() const { return _productName; }
    void setProductName(const std::string& productName) { _productName = productName; }

    About& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Never fails; a missing "oxaVersion" reads as -1, missing texts stay.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

private:
    std::string _version;
    int32_t _oxaVersion;
    std::string _productName;
};

} // namespace schema
} // namespace kest
