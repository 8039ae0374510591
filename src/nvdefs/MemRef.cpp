/*
 * Implements the members that refer to another type by id: MemEnum, a one-byte leaf, and MemRef,
 * which stands in for a whole other member tree. The id is looked up in the TypeManager on each
 * use, and no result is kept here. MemRef passes its walk, its path search and its bit count
 * through resolve() and then on to the root of the type found. The chain of types currently
 * entered, kept in the Context for a walk and passed as an argument for a count, stops a type that
 * contains itself from recursing forever.
 */
#include "nvdefs/MemRef.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/base/Logger.h"

#include <algorithm>

namespace kest {
namespace nvdefs {

using base::Logger;

MemRefBase::MemRefBase(Kind kind, ResourceType refType) : Member(kind)
{
    _refTypeId.setType(refType);
}

MemRefBase::~MemRefBase() = default;

MemEnum::MemEnum() : MemRefBase(Enum, RT_Enum) {}

MemEnum::MemEnum(const MemEnum& other) = default;

MemEnum::~MemEnum() = default;

MemEnum* MemEnum::clone() const
{
    return new MemEnum(*this);
}

bool MemEnum::traverseMember(Context& context, const Visitor& onMember, const Visitor&) const
{
    return visitLeaf(context, *this, onMember, 1);
}

// Left empty so that the id keeps the RT_Enum given by the constructor, whatever type the caller
// passes.
void MemEnum::setRefResourceType(ResourceType) {}

const EnumType* MemEnum::resolveEnum(TypeManager& typeManager) const
{
    // The cast also gives null for an id that belongs to another class of type, so both failures
    // end in the same warning.
    const EnumType* type = dynamic_cast<const EnumType*>(typeManager.getType(_refTypeId));
    if (!type && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[nvdefs] could not resolve enum %s\n", _refTypeId.toString().c_str());
    return type;
}

uint32_t MemEnum::countElementBits(TypeManager&, RefChain&) const
{
    return 8;
}

MemRef::MemRef() : MemRefBase(Ref, RT_Invalid) {}

MemRef::MemRef(const MemRef& other) = default;

MemRef::~MemRef() = default;

MemRef* MemRef::clone() const
{
    return new MemRef(*this);
}

void MemRef::setRefResourceType(ResourceType type)
{
    _refTypeId.setType(type);
}

// Follows the ids until a type's root is something other than a Ref. If A's root refers to B and
// B's root to C, which has a real tree, the loop looks up A, B and C and returns C. A type without
// a root is returned as it is, so callers check getRoot() themselves.
const VarType* MemRef::resolve(TypeManager& typeManager) const
{
    // Chains are short; a small list of the types met is enough to catch a loop.
    std::vector<const BaseType*> met;
    TypeId id = _refTypeId;
    for (;;) {
        const BaseType* type = typeManager.getType(id);
        if (!type) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] could not resolve ref %s\n", _refTypeId.toString().c_str());
            return nullptr;
        }
        if (std::find(met.begin(), met.end(), type) != met.end()) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] cyclic reference %s\n", id.toString().c_str());
            return nullptr;
        }
        met.push_back(type);
        const VarType* varType = dynamic_cast<const VarType*>(type);
        // A type that is no VarType ends the search without a warning.
        if (!varType) return nullptr;
        const Member* root = varType->getRoot();
        if (!root || root->getKind() != Ref) return varType;
        id = static_cast<const MemRef*>(root)->_refTypeId;
    }
}

namespace {

// A type met again while its own tree is being walked: its members would repeat forever.
bool isOnChain(const Member::RefChain& chain, const VarType* outermost, const VarType* type)
{
    // The chain holds only types entered through a reference, so the type the walk began with is
    // compared separately.
    return type == outermost || std::find(chain.begin(), chain.end(), type) != chain.end();
}

} // namespace

bool MemRef::traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const
{
    // A reference starts on a byte boundary; this steps over a byte that a preceding bit field
    // left partly used.
    context.completeByte();
    context._refType = nullptr;
    if (!context._typeManager) return false;
    const VarType* type = resolve(*context._typeManager);
    if (!type) return false;
    if (isOnChain(context._refChain, context._varType, type)) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs] cyclic reference %s\n", _refTypeId.toString().c_str());
        return false;
    }
    context._refType = type;
    if (!onMember(context, *this)) return false;
    // The visitor asked not to enter the referenced tree. The byte offset stays as the visitor
    // left it.
    if (context._skipMember) {
        context._skipMember = false;
        return true;
    }
    const Member* root = type->getRoot();
    if (!root) return false;
    const int16_t depth = context._depth;
    // For an array element the referenced tree lies one level deeper. The saved depth is put back
    // afterwards, so the next element starts from the same level.
    if (context._arrayIndex >= 0) ++context._depth;
    context._refChain.push_back(type);
    const bool result = root->traverse(context, onMember, onStructEnd);
    context._refChain.pop_back();
    context._depth = depth;
    return result;
}

const Member* MemRef::findMemberAtPath(TypeManager& typeManager, const std::string& path) const
{
    // An empty path means the reference itself, not the root of the type it stands for.
    if (path.empty()) return this;
    if (!typeManager.getType(_refTypeId)) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs] could not resolve ref %s\n", _refTypeId.toString().c_str());
        return nullptr;
    }
    const VarType* type = resolve(typeManager);
    if (!type || !type->getRoot()) return nullptr;
    return type->getRoot()->findMemberAtPath(typeManager, path);
}

uint32_t MemRef::countElementBits(TypeManager& typeManager, RefChain& chain) const
{
    const VarType* type = resolve(typeManager);
    if (!type || !type->getRoot()) return 0;
    if (std::find(chain.begin(), chain.end(), type) != chain.end()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[nvdefs] cyclic reference %s\n", _refTypeId.toString().c_str());
        return 0;
    }
    // Pushed only while its tree is counted: two sibling references to one type both count, and
    // only nesting inside itself is a cycle.
    chain.push_back(type);
    const uint32_t bits = type->getRoot()->countBits(typeManager, chain);
    chain.pop_back();
    return bits;
}

} // namespace nvdefs
} // namespace kest
