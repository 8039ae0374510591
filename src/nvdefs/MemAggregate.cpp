/*
 * Walks, copies, searches and measures a structure or union whose children it owns. A child that
 * was just appended can be traversed at once, but the searches by name find it only after the
 * look-up has been rebuilt; copying does that by itself. A traversal reports the aggregate, lets
 * the children move the shared context along, then reports the end of the structure. In a union
 * the children start at the same byte, and the longest one decides where the walk goes on.
 */
#include "nvdefs/MemAggregate.h"

#include "kest/base/Logger.h"

#include <algorithm>

namespace kest {
namespace nvdefs {

using base::Logger;

MemAggregate::MemAggregate() : Member(Aggregate) {}

MemAggregate::MemAggregate(const MemAggregate& other)
    : Member(other), _category(other._category), _discriminatorPath(other._discriminatorPath)
{
    _members.reserve(other._members.size());
    for (const auto& child : other._members) _members.emplace_back(child ? child->clone() : nullptr);
    // The look-up holds plain pointers into _members, so it has to be built from the clones; a
    // copied map would point into the other aggregate.
    buildLookup();
}

MemAggregate::~MemAggregate() = default;

MemAggregate* MemAggregate::clone() const
{
    return new MemAggregate(*this);
}

void MemAggregate::add(Member* member)
{
    _members.emplace_back(member);
}

void MemAggregate::buildLookup()
{
    _lookup.clear();
    for (const auto& child : _members) {
        if (!child) continue;
        if (child->getProgName().empty()) {
            if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[MemAggregate::buildLookup] empty prog-name\n");
            continue;
        }
        _lookup[child->getProgName()] = child.get();
    }
}

const Member* MemAggregate::findMember(const std::string& pName) const
{
    auto it = _lookup.find(pName);
    return it == _lookup.end() ? nullptr : it->second;
}

const Member* MemAggregate::getNextSibling(const std::string& pName) const
{
    const Member* member = findMember(pName);
    if (!member) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("MemAggregate::getNextSibling: could not find progName '%s' in aggregate struct\n",
                            pName.c_str());
        return nullptr;
    }
    // Compares pointers, not names: with duplicate names the sibling after the last of them is
    // returned. Writing i + 1 on the left also keeps an empty list from wrapping below zero.
    for (size_t i = 0; i + 1 < _members.size(); ++i)
        if (_members[i].get() == member) return _members[i + 1].get();
    return nullptr;
}

bool MemAggregate::traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const
{
    context.completeByte();
    context._refType = nullptr;
    if (!onMember(context, *this)) return false;
    // The flag is cleared here so that it skips this aggregate only, not its next sibling. Neither
    // the children nor onStructEnd are visited then.
    if (context._skipMember) {
        context._skipMember = false;
        return true;
    }
    const bool isUnionType = isUnion();
    const uint32_t start = context._byteOffset;
    // nested unions push frames of their own: keep the position, not a reference
    const size_t frame = context._unionFrames.size();
    if (isUnionType) context._unionFrames.push_back({start, 0, 0});
    ++context._depth;
    context._aggregates.push_back(this);
    for (size_t i = 0; i < _members.size(); ++i) {
        const Member* child = _members[i].get();
        if (!child) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] member %ld missing in aggregate p-name %s\n", static_cast<long>(i),
                                _pName.c_str());
            break;
        }
        if (!child->traverse(context, onMember, onStructEnd)) return false;
        if (!isUnionType) continue;
        // a member that ends inside a byte still occupies that byte
        const uint32_t used = context._byteOffset - start + (context._bitOffset != 0 || context._partByte ? 1 : 0);
        UnionFrame& current = context._unionFrames[frame];
        // With start 10 and members of 1 and 4 bytes, size becomes 1, then 4, and the walk resumes
        // at byte 14.
        current.size = std::max(current.size, used);
        context._byteOffset = start;
        context._bitOffset = 0;
        context._partByte = false;
    }
    context._aggregates.pop_back();
    context._arraySize = -1;
    --context._depth;
    // Depth and aggregate stack are already back at this aggregate's own level, while a union's
    // frame is still there for the visitor.
    onStructEnd(context, *this);
    if (isUnionType) {
        context._byteOffset = start + context._unionFrames[frame].size;
        context._bitOffset = 0;
        context._partByte = false;
        context._unionFrames.pop_back();
    }
    return true;
}

const Member* MemAggregate::findMemberAtPath(TypeManager& typeManager, const std::string& path) const
{
    if (path.empty()) return this;
    const size_t dot = path.find('.');
    // For "a[2].b" the name is "a" and the rest "b"; the index is dropped.
    std::string name = path.substr(0, dot);
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos) name.resize(bracket);
    const Member* child = findMember(name);
    if (!child) return nullptr;
    return child->findMemberAtPath(typeManager, dot == std::string::npos ? std::string() : path.substr(dot + 1));
}

uint32_t MemAggregate::countElementBits(TypeManager& typeManager, RefChain& chain) const
{
    uint32_t bits = 0;
    for (const auto& child : _members) {
        if (!child) continue;
        const uint32_t childBits = child->countBits(typeManager, chain);
        // Children of 8 and 32 bits give 40 in a structure and 32 in a union.
        bits = isUnion() ? std::max(bits, childBits) : bits + childBits;
    }
    return bits;
}

} // namespace nvdefs
} // namespace kest
