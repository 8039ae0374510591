/*
 * Builds small member trees in one expression and records what a traversal reports about them. The
 * builders return objects made with new, so the caller has to take ownership, for instance in a
 * unique_ptr; nested calls supply the members of an aggregate. A Recorder hands out two visitors
 * that append to one list, which a test can then compare with the expected visits in order.
 */
#pragma once

#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/MemRef.h"
#include "nvdefs/Member.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// Short builders of hand-made member trees.

inline nvdefs::MemScalar* scalar(const std::string& pName, int32_t ncType = nvdefs::NcTyped::NC_UnsignedChar,
                                 uint32_t arraySize = 0, int32_t arrayMinSize = -1)
{
    nvdefs::MemScalar* m = new nvdefs::MemScalar();
    m->setProgName(pName);
    m->_ncType = ncType;
    m->_arraySize = arraySize;
    // An array without an explicit minimum gets a fixed length: arraySize 8 with the default -1
    // yields a minimum of 8. A member that is no array keeps -1.
    m->_arrayMinSize = arraySize != 0 && arrayMinSize < 0 ? static_cast<int32_t>(arraySize) : arrayMinSize;
    return m;
}

inline nvdefs::MemFloat* floating(const std::string& pName, int32_t ncType = nvdefs::NcTyped::NC_Float)
{
    nvdefs::MemFloat* m = new nvdefs::MemFloat();
    m->setProgName(pName);
    m->_ncType = ncType;
    return m;
}

inline nvdefs::MemBitfield* bitfield(const std::string& pName, uint8_t offset, uint8_t width, bool isSigned = false)
{
    nvdefs::MemBitfield* m = new nvdefs::MemBitfield();
    m->setProgName(pName);
    m->_offset = offset;
    m->_width = width;
    m->_signed = isSigned;
    return m;
}

inline nvdefs::MemEnum* enumeration(const std::string& pName, const std::string& prefix, const std::string& id)
{
    nvdefs::MemEnum* m = new nvdefs::MemEnum();
    m->setProgName(pName);
    m->_refTypeId = nvdefs::TypeId(nvdefs::RT_Enum, prefix, id);
    return m;
}

inline nvdefs::MemRef* reference(const std::string& pName, nvdefs::ResourceType type, const std::string& prefix,
                                 const std::string& id)
{
    nvdefs::MemRef* m = new nvdefs::MemRef();
    m->setProgName(pName);
    m->_refTypeId = nvdefs::TypeId(type, prefix, id);
    return m;
}

inline nvdefs::MemAggregate* aggregate(const std::string& pName, std::initializer_list<nvdefs::Member*> members,
                                       bool isUnion = false)
{
    nvdefs::MemAggregate* m = new nvdefs::MemAggregate();
    m->setProgName(pName);
    m->_category = isUnion ? nvdefs::MemAggregate::C_Union : nvdefs::MemAggregate::C_Struct;
    for (nvdefs::Member* member : members) m->add(member);
    // The lookup is built last, once the whole member list has been added.
    m->buildLookup();
    return m;
}

// Turns the result of another builder into an array and returns the same pointer with its own
// type, so calls can be nested. Unlike scalar(), it stores the minimum exactly as given, even when
// negative.
template <typename T> T* asArray(T* member, uint32_t arraySize, int32_t arrayMinSize)
{
    member->_arraySize = arraySize;
    member->_arrayMinSize = arrayMinSize;
    return member;
}

// One visit as a traversal saw it.
struct Visit {
    std::string name;
    int32_t kind;
    uint32_t byteOffset;
    int bitOffset;
    int32_t arrayIndex;
    int depth;

    bool operator==(const Visit& other) const
    {
        return name == other.name && kind == other.kind && byteOffset == other.byteOffset &&
               bitOffset == other.bitOffset && arrayIndex == other.arrayIndex && depth == other.depth;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Visit& v)
{
    // The form is {name kind @byte.bit [index] ddepth}, which lets GoogleTest print readable
    // visits when a comparison fails.
    return out << "{" << v.name << " " << nvdefs::Member::kindName(v.kind) << " @" << v.byteOffset << "."
               << v.bitOffset << " [" << v.arrayIndex << "] d" << v.depth << "}";
}

// Records every visit; "/" marks the end of an aggregate.
struct Recorder {
    std::vector<Visit> visits;

    // The visitor captures this, so the Recorder must stay alive and in place while the traversal
    // runs. Context fields are copied at the time of the visit, so later changes to the context do
    // not alter the record.
    nvdefs::Member::Visitor onMember()
    {
        return [this](nvdefs::Member::Context& c, const nvdefs::Member& m) {
            visits.push_back({m.getProgName(), m.getKind(), c._byteOffset, c._bitOffset, c._arrayIndex, c._depth});
            return true;
        };
    }
    // Shares the list with onMember, which keeps the ends of aggregates in sequence with the
    // members visited before and after them.
    nvdefs::Member::Visitor onStructEnd()
    {
        return [this](nvdefs::Member::Context& c, const nvdefs::Member& m) {
            visits.push_back({"/" + m.getProgName(), m.getKind(), c._byteOffset, c._bitOffset, c._arrayIndex,
                              c._depth});
            return true;
        };
    }
};

} // namespace testing
} // namespace kest
