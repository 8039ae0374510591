#pragma once

#include "nvdefs/MemberValue.h"

namespace kest {
namespace nvdefs {

class VarType;

// A whole raw value of a var type over a buffer the caller keeps: the member value of
// the type's root member, whose reads and writes use that buffer unless given another.
// Without a var type it has no member and every operation gives the invalid code.
class NVDEFS_API Value : public MemberValue {
public:
    Value(TypeManager* typeManager, base::Endianess endianess, const VarType* varType, base::Buffer* buffer);
    Value(const Value& other);
    Value& operator=(const Value& other);
    ~Value() override;

    TypeManager* getTypeManager() const { return _typeManager; }
    const VarType* getVarType() const { return _varType; }
    base::Buffer* getBuffer() const { return _buffer; }

private:
    TypeManager* _typeManager;
    const VarType* _varType;
    base::Buffer* _buffer;
};

} // namespace nvdefs
} // namespace kest
