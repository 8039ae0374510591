/*
 * Sets up resource types with their kind, and keeps an enumeration's members in two maps that are
 * filled together, so lookups by value and by name agree.
 */
#include "nvdefs/BaseType.h"

#include "nvdefs/EnumType.h"

namespace kest {
namespace nvdefs {

BaseType::BaseType(ResourceType kind) : _index(-1), _flags(0)
{
    _typeId.setType(kind);
}

BaseType::BaseType(const BaseType& other) = default;

BaseType::~BaseType() = default;

EnumType::EnumType() : BaseType(RT_Enum) {}

EnumType::~EnumType() = default;

void EnumType::addMember(int8_t value, const std::string& name)
{
    // Both keys are tested before either map changes: with 1 "A" stored, adding 2 "A" would
    // otherwise make getName(2) return "A" while getValue("A") stays 1.
    if (_byValue.count(value) != 0 || _byName.count(name) != 0) return;
    _byValue.emplace(value, name);
    _byName.emplace(name, value);
}

const std::string& EnumType::getName(int8_t value) const
{
    static const std::string none;
    auto it = _byValue.find(value);
    return it == _byValue.end() ? none : it->second;
}

int8_t EnumType::getValue(const std::string& name) const
{
    auto it = _byName.find(name);
    return it == _byName.end() ? int8_t(-1) : it->second;
}

bool EnumType::hasName(const std::string& name) const
{
    return _byName.count(name) != 0;
}

} // namespace nvdefs
} // namespace kest
