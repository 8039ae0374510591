/*
 * Keeps a type's member tree and formats, finds union discriminators through related types, and
 * reverses the byte order of raw values. A conversion sets up an input and an output packet over
 * the same bytes and lets the root member traverse the tree. One callback converts the leaf
 * members and passes array sizes on through the shared context, the other handles the ends of
 * aggregates and copies unions. The result goes back to the caller's buffer only after the
 * traversal has succeeded.
 */
#include "nvdefs/VarType.h"

#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/ResourceGroup.h"
#include "nvdefs/format/FormatParser.h"
#include "nvdefs/format/FormatQuery.h"

#include "kest/base/Logger.h"

#include <algorithm>
#include <climits>

using kest::base::Logger;

namespace kest {
namespace nvdefs {

VarType::VarType(ResourceType kind) : BaseType(kind), _size(0) {}

VarType::VarType(const VarType& other, bool withoutFormats)
    : BaseType(other), _root(other._root ? other._root->clone() : nullptr), _size(other._size)
{
    if (withoutFormats) return;
    _formats = other._formats;
    if (!other._format) return;
    // Each compiled format has one owner: compile the copy's own from its text.
    auto text = _formats.find(other._format->_key);
    // Without a text for the key, or if the text does not parse, the copy still has all format
    // texts but no compiled format.
    if (text == _formats.end()) return;
    format::FormatParser parser;
    if (!parser.parse(text->second)) return;
    // The key has to match the original's, since getFormatKey and the search for discriminators
    // depend on it.
    parser._result->_key = other._format->_key;
    parser._result->_text = other._format->_text;
    _format = std::move(parser._result);
}

VarType::~VarType() = default;

void VarType::setRoot(Member* root)
{
    // Resetting a unique_ptr to the pointer it already holds would delete the member and leave
    // _root dangling. A null root is accepted and just drops the old one.
    if (root == _root.get()) return;
    _root.reset(root);
}

void VarType::setFormat(Format* format)
{
    // Same guard as in setRoot: the format must not be deleted while it is being set again.
    if (format == _format.get()) return;
    _format.reset(format);
}

const std::string& VarType::getFormatKey() const
{
    // The result is a reference, so the empty key needs storage that outlives the call.
    static const std::string none;
    return _format ? _format->_key : none;
}

std::string VarType::findUnionDiscriminator(const std::string& path, const ResourceGroup& group) const
{
    if (_format) {
        std::string found = format::findDiscriminator(*_format, path);
        if (!found.empty()) return found;
    }
    // An empty key means that this type serves as the base itself; otherwise the base is looked up
    // by the part of the id before the first '-'. With id "temp-us" and key "us", the base id is
    // "temp".
    const std::string& ownKey = getFormatKey();
    const VarType* baseType = this;
    std::string baseId = getId();
    if (!ownKey.empty()) {
        baseId = baseId.substr(0, baseId.find('-'));
        baseType = dynamic_cast<const VarType*>(group.getTypeById(baseId));
    }
    // Null when the group has no such id or when the type found there is not a var type.
    if (!baseType) return std::string();
    // The map is sorted by key, so the base's own format, under the empty key, is tried before the
    // variants. The first format that names a discriminator wins.
    for (const auto& entry : baseType->_formats) {
        // This type's own format has already been asked above.
        if (entry.first == ownKey) continue;
        // With base id "temp", the empty key gives "temp" and the key "si" gives "temp-si".
        const std::string id = entry.first.empty() ? baseId : baseId + "-" + entry.first;
        const VarType* other = dynamic_cast<const VarType*>(group.getTypeById(id));
        if (!other) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] missing var type %s\n", id.c_str());
            // A missing variant does not end the search, as a later one may still know the path.
            continue;
        }
        if (!other->_format) continue;
        std::string found = format::findDiscriminator(*other->_format, path);
        if (!found.empty()) return found;
    }
    return std::string();
}

namespace {

// Both packets cover the same value at the same offsets; they differ in byte order, in having the
// source order and out the host's.
struct PacketPair {
    base::Packet in;
    base::Packet out;
};

// The element count a scalar announces for a dynamic array after it.
bool setContextArraySize(Member::Context& context, const MemScalar& scalar, const base::Packet& in)
{
    uint64_t count = 0;
    bool read = true;
    switch (scalar.getNcTypeSize()) {
    // A scalar without a size announces nothing; -1 stands for no known count.
    case 0: context._arraySize = -1; return true;
    case 1: {
        uint8_t v;
        read = in.peek(v);
        count = v;
        break;
    }
    case 2: {
        uint16_t v;
        read = in.peek(v);
        count = v;
        break;
    }
    case 4: {
        uint32_t v;
        read = in.peek(v);
        count = v;
        break;
    }
    case 8: {
        uint64_t v;
        read = in.peek(v);
        // Only the low 32 bits count: 0x100000005 gives 5.
        count = v & 0xFFFFFFFFu;
        break;
    }
    default:
        if (Logger::_logLevel >= Logger::ERROR)
            Logger::error("[nvdefs/convertPacket] invalid size %ld (setContextArraySize)\n",
                          static_cast<long>(scalar.getNcTypeSize()));
        return false;
    }
    if (!read) return false;
    // The context holds a signed 32-bit count, so larger values are capped: 0xFFFFFFFF becomes
    // 2147483647 instead of turning negative.
    context._arraySize = static_cast<int32_t>(std::min<uint64_t>(count, INT_MAX));
    return true;
}

// Called for the members the traversal visits. Returning true without copying leaves the bytes
// that out started with; returning false makes the conversion fail.
bool convertPacketMember(Member::Context& context, const Member& member, base::Packet& in, base::Packet& out)
{
    // union members overlap: the union is copied whole at its end
    if (!context._unionFrames.empty()) return true;
    // an array is converted element by element; it may have none
    if (member.isArray() && context._arrayIndex < 0) return true;
    // Both packets are placed at the member's offset, so neither relies on where the member before
    // left it. An offset that cannot be reached ends the conversion.
    if (!in.setPos(context._byteOffset) || !out.setPos(context._byteOffset)) return false;
    uint32_t size;
    switch (member.getKind()) {
    case Member::Scalar: {
        const MemScalar& scalar = static_cast<const MemScalar&>(member);
        // Each scalar is taken as a possible count, because nothing here tells whether an array
        // follows. The next scalar overwrites it, and a float or the end of an aggregate clears
        // it.
        if (!setContextArraySize(context, scalar, in)) return false;
        size = scalar.getNcTypeSize();
        break;
    }
    case Member::Float:
        context._arraySize = -1;
        size = static_cast<const MemFloat&>(member).getNcTypeSize();
        break;
    case Member::Bitfield:
    // One byte has no order to reverse.
    case Member::Enum: return in.peekBytes(out, 1, false);
    // Other kinds, such as aggregates, have no bytes of their own to convert; their members are
    // visited separately.
    default: return true;
    }
    switch (size) {
    case 0: return true;
    case 1:
    case 2:
    case 4:
    // The bytes are reversed only if the packets differ in order: a 2-byte 0x12 0x34 is written as
    // 0x34 0x12.
    case 8: return in.peekBytes(out, size, in.getEndianess() != out.getEndianess());
    default:
        if (Logger::_logLevel >= Logger::ERROR)
            Logger::error("[nvdefs/convertPacket] invalid size %ld\n", static_cast<long>(size));
        return false;
    }
}

} // namespace

bool VarType::convertPacketStructEnd(Member::Context& context, const Member& member, base::Packet& in,
                                     base::Packet& out)
{
    // A count read inside the aggregate must not be applied to an array after it.
    context._arraySize = -1;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[VarType::convertPacketStructEnd] depth=%ld\n", static_cast<long>(context._depth));
    if (member.getKind() != Member::Aggregate) return false;
    if (!static_cast<const MemAggregate&>(member).isUnion() || context._unionFrames.empty()) return true;
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarType::convertPacketStructEnd] UNION END\n");
    // The outer union's frame spans the inner one, so a single copy at the outermost end covers
    // both.
    if (context._unionFrames.size() > 1) {
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[VarType::convertPacketStructEnd] UNION inside UNION - ignore\n");
        return true;
    }
    const Member::UnionFrame& frame = context._unionFrames.back();
    // Added in 64 bits, as a 32-bit sum could wrap around and pass the check: 0xFFFFFFFF + 2 would
    // become 1.
    if (uint64_t(frame.start) + frame.size > in.getSize()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarType::convertPacketStructEnd] invalid union size\n");
        return false;
    }
    in.setPos(frame.start);
    out.setPos(frame.start);
    // Copied without reversal, since which union member is active, and so where its numbers lie,
    // is not worked out here.
    in.peekBytes(out, frame.size, false);
    in.setPos(frame.start + frame.size);
    return true;
}

bool VarType::convertPacket(TypeManager& typeManager, base::Endianess endianess, base::Buffer& buffer) const
{
    if (buffer.getSize() == 0) return false;
    // A differing size is only logged, because _size is the maximum and a value may be shorter.
    // Whether the bytes suffice shows when the members are reached.
    if (buffer.getSize() != _size && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[nvdefs] converting type %s: sizes differ, type max size %ld (buffer-size %ld)\n",
                      getId().c_str(), static_cast<long>(_size), static_cast<long>(buffer.getSize()));
    // Equal byte orders need no work, so this succeeds even for a type without a root member.
    if (endianess == base::Packet::getHostByteOrder()) return true;
    const Member* root = getRoot();
    if (!root) return false;
    // the output starts as the input, so that bytes no member reaches keep their value
    PacketPair packets{base::Packet(endianess, buffer.getData(), buffer.getSize()),
                       base::Packet(base::Packet::getHostByteOrder(), buffer.getData(), buffer.getSize())};
    // Both callbacks share the packets through this one pointer; the packets live until traverse
    // has returned.
    PacketPair* state = &packets;
    Member::Context context(&typeManager, endianess, true);
    context._varType = this;
    const bool converted = root->traverse(
        context, [state](Member::Context& c, const Member& m) { return convertPacketMember(c, m, state->in, state->out); },
        [state](Member::Context& c, const Member& m) {
            convertPacketStructEnd(c, m, state->in, state->out);
            return true;
        });
    // On failure out may be partly converted, so it is dropped before anything is written back.
    if (!converted) return false;
    buffer.setData(packets.out.getBuffer().getData(), packets.out.getSize());
    return true;
}

bool VarType::convertFromHost(TypeManager& typeManager, base::Endianess endianess, base::Buffer& buffer) const
{
    return convertPacket(typeManager, endianess, buffer);
}

bool VarType::convertToHost(TypeManager& typeManager, base::Endianess endianess, base::Buffer& buffer) const
{
    return convertPacket(typeManager, endianess, buffer);
}

NvType::NvType() : VarType(RT_NvType) {}

NvType::NvType(const NvType& other, bool withoutFormats) : VarType(other, withoutFormats) {}

NvType::~NvType() = default;

NvType* NvType::clone(bool withoutFormats) const
{
    // The caller owns the new object.
    return new NvType(*this, withoutFormats);
}

CpType::CpType() : VarType(RT_CpType) {}

// The default text is not a format, so it is copied even with withoutFormats set.
CpType::CpType(const CpType& other, bool withoutFormats)
    : VarType(other, withoutFormats), _defaultValue(other._defaultValue)
{
}

CpType::~CpType() = default;

CpType* CpType::clone(bool withoutFormats) const
{
    return new CpType(*this, withoutFormats);
}

} // namespace nvdefs
} // namespace kest
