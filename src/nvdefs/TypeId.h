#pragma once

#include "nvdefs/NvdefsApi.h"

#include "kest/base/ProgId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace nvdefs {

// The kind of a LON resource type.
enum ResourceType : int32_t {
    RT_Invalid = 0,
    RT_Enum = 1,
    RT_NvType = 2,
    RT_CpType = 3,
    RT_FpType = 4,
};

// "invalid", "enum", "nv", "cp", "fp"; empty for any other value.
NVDEFS_API const char* resourceTypeName(int32_t type);

// Names one LON resource type inside the resources of one program-id scope. Two text
// forms: prefix "/" LON-format-id (0000000000000000-0/SNVT_temp) and the LON format
// (#0000000000000000[0].SNVT_temp).
class NVDEFS_API TypeId {
public:
    // 0 to 6 are scopes; 7 stands for an invalid one.
    enum Scope : int32_t {
        Scope0 = 0,
        Scope1 = 1,
        Scope2 = 2,
        Scope3 = 3,
        Scope4 = 4,
        Scope5 = 5,
        Scope6 = 6,
        ScopeInvalid = 7,
    };

    static const TypeId None;
    static const std::string GenericNvType;
    static const std::string StdPrefix;
    static const std::string StdProgId;
    // One row per scope; each byte is AND-ed with the program-id byte at its position.
    static const uint8_t ScopeMask[7][8];

    TypeId();
    // Sets type and id, then parses the prefix.
    TypeId(ResourceType type, const std::string& prefix, const std::string& id);
    TypeId(const TypeId& other) = default;
    TypeId(TypeId&& other) = default;
    TypeId& operator=(const TypeId& other) = default;
    TypeId& operator=(TypeId&& other) = default;

    ResourceType getType() const { return _type; }
    void setType(ResourceType type) { _type = type; }
    const std::string& getId() const { return _id; }
    void setId(const std::string& id) { _id = id; }
    const base::ProgId& getProgId() const { return _progId; }
    bool isPrefixValid() const { return _prefixValid; }
    explicit operator bool() const { return _type != RT_Invalid; }

    std::string toString() const;
    std::string toLonFormat() const;
    std::string toLonFormatId() const;
    // Empty for a prefix that is not valid.
    std::string getPrefix() const;

    // Parses the string form; a text without "/" leaves type 0.
    void fromString(const std::string& text);
    bool fromLonFormatId(const std::string& text);
    void setPrefix(const std::string& prefix);
    // Removes a leading SNVT, UNVT, SCPT, UCPT, SFPT or UFPT.
    static std::string stripPrefix(const std::string& text);

    Scope getScope() const;
    void setScope(Scope scope);
    // One scope down; false at scope 0 and for an invalid prefix.
    bool lowerScope();
    static Scope numToScope(int8_t number);
    static int8_t scopeToNum(Scope scope);
    // The all-zero id for a stored scope outside 0 to 6.
    base::ProgId getScopeMaskedProgId() const;

    bool operator==(const TypeId& other) const;
    bool operator!=(const TypeId& other) const { return !(*this == other); }
    bool operator<(const TypeId& other) const;
    bool isGenericNv() const;

private:
    ResourceType _type;
    base::ProgId _progId;
    int8_t _scope;
    bool _prefixValid;
    std::string _id;
};

} // namespace nvdefs
} // namespace kest
