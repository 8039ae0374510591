#pragma once

#include "nvdefs/BaseType.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace nvdefs {

// An enumeration: members with unique signed 8-bit values and unique names.
class NVDEFS_API EnumType : public BaseType {
public:
    EnumType();
    ~EnumType() override;

    // A member whose value or name exists already is dropped; the old one stays.
    void addMember(int8_t value, const std::string& name);
    // Empty for a value without member.
    const std::string& getName(int8_t value) const;
    // -1 for an unknown name (which a member of value -1 gives too: ask hasName).
    int8_t getValue(const std::string& name) const;
    bool hasName(const std::string& name) const;
    size_t getMemberCount() const { return _byValue.size(); }
    const std::map<int8_t, std::string>& getMembers() const { return _byValue; }

private:
    std::map<int8_t, std::string> _byValue;
    std::map<std::string, int8_t> _byName;
};

} // namespace nvdefs
} // namespace kest
