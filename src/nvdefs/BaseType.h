#pragma once

#include "nvdefs/NvdefsApi.h"
#include "nvdefs/TypeId.h"

#include <cstdint>

namespace kest {
namespace nvdefs {

// Base of every LON resource type. A built type carries only its kind and its id; its
// file set stands for the prefix.
class NVDEFS_API BaseType {
public:
    enum Flag : uint32_t {
        F_Obsolete = 1,
        F_StlpStd = 4,
        // Made from a named format while linking; registered by id only.
        F_FormatVariant = 8,
        // The enumeration of character encodings, whose value picks the encoding of texts.
        F_CharEncoding = 16,
    };

    explicit BaseType(ResourceType kind);
    BaseType(const BaseType& other);
    BaseType& operator=(const BaseType& other) = default;
    virtual ~BaseType();

    bool hasFlag(Flag flag) const { return (_flags & flag) != 0; }
    void setFlag(Flag flag) { _flags |= flag; }
    const std::string& getId() const { return _typeId.getId(); }

    TypeId _typeId;
    int32_t _index;
    uint32_t _flags;
};

} // namespace nvdefs
} // namespace kest
