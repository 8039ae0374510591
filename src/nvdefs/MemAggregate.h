#pragma once

#include "nvdefs/Member.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace nvdefs {

// A structure or a union of owned child members.
class NVDEFS_API MemAggregate : public Member {
public:
    enum Category : int32_t {
        C_Struct = 0,
        C_Union = 1,
    };

    MemAggregate();
    // Clones every child (a null child stays null) and rebuilds the look-up.
    MemAggregate(const MemAggregate& other);
    ~MemAggregate() override;

    MemAggregate* clone() const override;
    bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const override;
    const Member* findMemberAtPath(TypeManager& typeManager, const std::string& path) const override;

    bool isUnion() const { return _category == C_Union; }
    // Appends a child and takes it over.
    void add(Member* member);
    // Enters every child under its p-name; a later child of the same name wins.
    void buildLookup();
    const Member* findMember(const std::string& pName) const;
    // Null for the last child and, with a warning, for an unknown name.
    const Member* getNextSibling(const std::string& pName) const;
    const std::vector<std::unique_ptr<Member>>& getMembers() const { return _members; }
    std::vector<std::unique_ptr<Member>>& getMembers() { return _members; }

    int32_t _category = C_Struct;
    // Path of the member that selects the active union member; filled while linking.
    std::string _discriminatorPath;

protected:
    uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const override;

private:
    std::vector<std::unique_ptr<Member>> _members;
    std::map<std::string, const Member*> _lookup;
};

} // namespace nvdefs
} // namespace kest
