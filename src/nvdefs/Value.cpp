/*
 * Ties a member value to a whole var type and a buffer by making the object its own parent, so
 * construction, copy and assignment each have to set that link.
 */
#include "nvdefs/Value.h"

#include "nvdefs/VarType.h"

namespace kest {
namespace nvdefs {

Value::Value(TypeManager* typeManager, base::Endianess endianess, const VarType* varType, base::Buffer* buffer)
    : MemberValue(typeManager, endianess, this, varType ? varType->getRoot() : nullptr, {}, 0, -1),
      _typeManager(typeManager), _varType(varType), _buffer(buffer)
{
}

// A copy is its own parent, never the original's.
Value::Value(const Value& other)
    : MemberValue(other), _typeManager(other._typeManager), _varType(other._varType), _buffer(other._buffer)
{
    setParent(this);
}

Value& Value::operator=(const Value& other)
{
    MemberValue::operator=(other);
    _typeManager = other._typeManager;
    _varType = other._varType;
    _buffer = other._buffer;
    // Has to come after the base assignment, which may bring in the parent held by other.
    setParent(this);
    return *this;
}

Value::~Value() = default;

} // namespace nvdefs
} // namespace kest
