#pragma once

#include "nvdefs/Member.h"
#include "nvdefs/TypeId.h"

namespace kest {
namespace nvdefs {

class EnumType;

// A member that names another resource type; the type is looked up through the type
// manager on every use, never owned.
class NVDEFS_API MemRefBase : public Member {
public:
    ~MemRefBase() override;

    // Stores the resource type of the referenced id (a MemEnum keeps its enumeration).
    virtual void setRefResourceType(ResourceType type) = 0;

    TypeId _refTypeId;

protected:
    MemRefBase(Kind kind, ResourceType refType);
    MemRefBase(const MemRefBase& other) = default;
};

// One signed byte whose value names a member of an enumeration.
class NVDEFS_API MemEnum : public MemRefBase {
public:
    MemEnum();
    MemEnum(const MemEnum& other);
    ~MemEnum() override;

    MemEnum* clone() const override;
    bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const override;
    void setRefResourceType(ResourceType type) override;
    // Null, with a warning, when no resource file holds the enumeration.
    const EnumType* resolveEnum(TypeManager& typeManager) const;

protected:
    uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const override;
};

// Stands for the whole member tree of the referenced NV or CP type.
class NVDEFS_API MemRef : public MemRefBase {
public:
    MemRef();
    MemRef(const MemRef& other);
    ~MemRef() override;

    MemRef* clone() const override;
    bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const override;
    const Member* findMemberAtPath(TypeManager& typeManager, const std::string& path) const override;
    void setRefResourceType(ResourceType type) override;
    // The type the reference stands for: a chain of types whose root is itself a
    // reference ends at the first with a real member tree. Null with a warning for an
    // unknown or cyclic chain.
    const VarType* resolve(TypeManager& typeManager) const;

protected:
    uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const override;
};

} // namespace nvdefs
} // namespace kest
