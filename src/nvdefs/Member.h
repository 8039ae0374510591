#pragma once

#include "nvdefs/NvdefsApi.h"

#include "kest/base/Packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kest {
namespace nvdefs {

class MemAggregate;
class TypeManager;
class VarType;

// One node of a var type's member tree: what the raw bytes of a value hold, member by
// member. Trees are built once while a resource file loads and only read afterwards; a
// traversal keeps all changing state in its Context.
class NVDEFS_API Member {
public:
    enum Kind : int32_t {
        Invalid = 0,
        Ref = 1,
        Float = 2,
        Scalar = 3,
        Bitfield = 4,
        Enum = 5,
        Aggregate = 6,
    };

    struct UnionFrame {
        uint32_t start;
        uint32_t size;      // largest member seen so far
        uint32_t converted; // union members a converter has taken
    };

    // The var types whose trees are being walked through references, innermost last.
    typedef std::vector<const VarType*> RefChain;

    // The state of one walk over a tree.
    class NVDEFS_API Context {
    public:
        Context(TypeManager* typeManager, base::Endianess endianess, bool allowSeveralUnionMembers);

        TypeManager* _typeManager;
        base::Endianess _endianess;
        const VarType* _varType = nullptr;
        // The type a Ref member stands for while it is visited.
        const VarType* _refType = nullptr;
        // The p-name a Ref hands on to the root member of its referenced type.
        const std::string* _pendingName = nullptr;
        int16_t _depth = 0;
        int32_t _arrayIndex = -1;
        uint32_t _byteOffset = 0;
        // Offset of the last bit field visited in the current byte.
        uint8_t _bitOffset = 0;
        // A bit field ended inside the current byte; tells "partly used" apart from offset 0.
        bool _partByte = false;
        // Element count announced for the next dynamic array; -1 when none.
        int32_t _arraySize = -1;
        bool _stopArray = false;
        bool _skipMember = false;
        std::vector<UnionFrame> _unionFrames;
        std::vector<const MemAggregate*> _aggregates;
        int32_t _charEncoding = -1;
        bool _allowSeveralUnionMembers;
        RefChain _refChain;

        // Moves on to the next byte when a bit field left the current one partly used.
        void completeByte();
    };

    // Called once per member (and once for an array as a whole) and at the end of each
    // aggregate. A false result of onMember ends the walk; that of onStructEnd is ignored.
    typedef std::function<bool(Context&, const Member&)> Visitor;

    virtual ~Member();
    virtual Member* clone() const = 0;
    // Visits this member once (one element when it is an array).
    virtual bool traverseMember(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const = 0;
    // Path of p-names joined by "."; "[n]" in a component is ignored. Empty: the member itself.
    virtual const Member* findMemberAtPath(TypeManager& typeManager, const std::string& path) const;

    // Walks the member with its array dimension.
    bool traverse(Context& context, const Visitor& onMember, const Visitor& onStructEnd) const;
    // The same over a fresh context that allows several union members.
    bool traverse(TypeManager& typeManager, base::Endianess endianess, const Visitor& onMember,
                  const Visitor& onStructEnd) const;

    uint32_t getElementBitCount(TypeManager& typeManager) const;
    uint32_t getBitCount(TypeManager& typeManager) const;
    uint32_t getEffectiveArraySize(const Context& context) const;

    bool isArray() const { return _arraySize != 0; }
    bool isDynamicArray() const;
    Kind getKind() const { return _kind; }
    static const char* kindName(int32_t kind);
    const char* getKindName() const { return kindName(_kind); }

    const std::string& getProgName() const { return _pName; }
    // "char_set" marks the member that selects the encoding of the texts after it.
    void setProgName(const std::string& pName);
    bool isCharSet() const { return _isCharSet; }

    Kind _kind;
    // -1 when none was given.
    int32_t _arrayMinSize;
    // 0 for a member that is no array.
    uint32_t _arraySize;
    std::string _unit;

protected:
    explicit Member(Kind kind);
    Member(const Member& other) = default;
    Member& operator=(const Member& other) = default;

    friend class MemAggregate;
    friend class MemRef;
    virtual uint32_t countElementBits(TypeManager& typeManager, RefChain& chain) const = 0;
    uint32_t countBits(TypeManager& typeManager, RefChain& chain) const;
    // The common end of the leaves: the visit, then the member's bytes.
    static bool visitLeaf(Context& context, const Member& member, const Visitor& onMember, uint32_t byteSize);

    std::string _pName;
    bool _isCharSet;
};

} // namespace nvdefs
} // namespace kest
