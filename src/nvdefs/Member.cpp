/*
 * Provides what the member kinds share: walking a member with its array dimension, working out how
 * many elements to visit, and counting bits. traverse() handles the array and calls the virtual
 * traverseMember() for each element; leaves end in visitLeaf(), which calls the visitor and then
 * moves the byte offset. Visitor and walk talk through the Context: the visitor can set
 * _skipMember, _stopArray or _arraySize, and the walk takes them up and resets them. Bit counts
 * work without a Context and assume the largest array size.
 */
#include "nvdefs/Member.h"

#include "nvdefs/TypeManager.h"

#include "kest/base/Logger.h"

namespace kest {
namespace nvdefs {

using base::Logger;

Member::Context::Context(TypeManager* typeManager, base::Endianess endianess, bool allowSeveralUnionMembers)
    : _typeManager(typeManager), _endianess(endianess), _allowSeveralUnionMembers(allowSeveralUnionMembers)
{
}

void Member::Context::completeByte()
{
    // Both flags are needed: a bit field at offset 0 leaves _bitOffset at 0 although the byte is
    // partly used.
    if (_bitOffset == 0 && !_partByte) return;
    ++_byteOffset;
    _bitOffset = 0;
    _partByte = false;
}

Member::Member(Kind kind) : _kind(kind), _arrayMinSize(-1), _arraySize(0), _isCharSet(false) {}

Member::~Member() = default;

const char* Member::kindName(int32_t kind)
{
    switch (kind) {
    case Invalid: return "Invalid";
    case Ref: return "Ref";
    case Float: return "Float";
    case Scalar: return "Scalar";
    case Bitfield: return "Bitfield";
    case Enum: return "Enum";
    case Aggregate: return "Aggregate";
    default: return "(unknown)";
    }
}

void Member::setProgName(const std::string& pName)
{
    _pName = pName;
    _isCharSet = pName == "char_set";
}

bool Member::isDynamicArray() const
{
    // Without a minimum, -1 becomes 4294967295 in the cast, which no array size exceeds, so the
    // array counts as fixed. A minimum of 2 with a size of 8 is dynamic; 8 with 8 is fixed.
    return _arraySize != 0 && _arraySize > static_cast<uint32_t>(_arrayMinSize);
}

uint32_t Member::getEffectiveArraySize(const Context& context) const
{
    if (!isArray()) return 1;
    if (!isDynamicArray()) return _arraySize;
    // Unless the type manager has dynamic arrays switched on, a dynamic array is treated as one of
    // its full size.
    if (!context._typeManager || !context._typeManager->getUseDynamicArrays()) return _arraySize;
    if (context._arraySize < 0) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("Member::getEffectiveArraySize failed, no arraySize in context\n");
        return _arraySize;
    }
    const uint32_t count = static_cast<uint32_t>(context._arraySize);
    // A count below the minimum is only reported; it is still the count returned, and 0 means no
    // element is visited.
    if (context._arraySize < _arrayMinSize && Logger::_logLevel >= Logger::WARN)
        Logger::warning("Member::getEffectiveArraySize failed because %ld is below array-min-size of %ld\n",
                        static_cast<long>(context._arraySize), static_cast<long>(_arrayMinSize));
    // The count comes from the bus or the host: never more elements than the type holds.
    if (count > _arraySize) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("Member::getEffectiveArraySize count %ld is above array-size %ld, using array-size\n",
                            static_cast<long>(count), static_cast<long>(_arraySize));
        return _arraySize;
    }
    return count;
}

bool Member::traverse(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const
{
    const uint32_t count = getEffectiveArraySize(context);
    const uint32_t start = context._byteOffset;
    context._arrayIndex = -1;
    const bool array = isArray();
    if (array) {
        // This visit, with _arrayIndex at -1, stands for the array as a whole; the elements follow
        // one level deeper with indexes from 0. The count was fixed before it, so an _arraySize
        // set during this visit does not change this array.
        if (!onMember(context, *this)) return false;
        ++context._depth;
    }
    bool result = true;
    uint32_t visited = 0;
    bool stopped = false;
    while (visited < count) {
        if (array) context._arrayIndex = static_cast<int32_t>(visited);
        result = traverseMember(context, onMember, onStructEnd);
        if (!result) return false;
        ++visited;
        if (context._stopArray) {
            stopped = true;
            break;
        }
    }
    if (array) {
        // An announced count serves one array. It is dropped after a fixed array too, so it has to
        // be announced after any array that comes before the dynamic one.
        context._arraySize = -1;
        --context._depth;
    }
    if (stopped) {
        // the elements not visited are skipped at the average size of those visited
        context._stopArray = false;
        // At least one element has been visited here, so the division is valid. With 10 elements
        // of 4 bytes stopped after 3, 12 / 3 = 4 bytes are skipped for each of the other 7, and
        // the offset ends 40 bytes past the start.
        context._byteOffset += ((context._byteOffset - start) / visited) * (count - visited);
    }
    context._arrayIndex = -1;
    return result;
}

bool Member::traverse(TypeManager& typeManager, base::Endianess endianess, const Visitor& onMember,
                      const Visitor& onStructEnd) const
{
    Context context(&typeManager, endianess, true);
    return traverse(context, onMember, onStructEnd);
}

bool Member::visitLeaf(Context& context, const Member& member, const Visitor& onMember, uint32_t byteSize)
{
    context.completeByte();
    context._refType = nullptr;
    // A false result ends the walk with the offset still at this member.
    if (!onMember(context, member)) return false;
    // When the visitor sets the skip flag, the member's bytes are not added; the offset stays as
    // the visitor left it.
    if (context._skipMember) {
        context._skipMember = false;
        return true;
    }
    context._byteOffset += byteSize;
    return true;
}

const Member* Member::findMemberAtPath(TypeManager&, const std::string& path) const
{
    // Without children to search, only the empty path can match.
    if (path.empty()) return this;
    if (Logger::_logLevel >= Logger::WARN)
        Logger::warning("[findMemberAtPath] failed: progName='%s' path='%s'\n", _pName.c_str(), path.c_str());
    return nullptr;
}

uint32_t Member::countBits(TypeManager& typeManager, RefChain& chain) const
{
    const uint32_t element = countElementBits(typeManager, chain);
    if (!isArray()) return element;
    if (isDynamicArray() && Logger::_logLevel >= Logger::INFO)
        Logger::info("[Member::getBitCount] [%s] cannot correctly determine static bit count of dynamic array, "
                     "using max size\n",
                     getKindName());
    return element * _arraySize;
}

uint32_t Member::getElementBitCount(TypeManager& typeManager) const
{
    // Each public count starts with an empty chain, which MemRef fills to notice a type nested in
    // itself.
    RefChain chain;
    return countElementBits(typeManager, chain);
}

uint32_t Member::getBitCount(TypeManager& typeManager) const
{
    RefChain chain;
    return countBits(typeManager, chain);
}

} // namespace nvdefs
} // namespace kest
