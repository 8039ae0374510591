#pragma once

#include "nvdefs/BaseType.h"
#include "nvdefs/Format.h"
#include "nvdefs/Member.h"

#include "kest/base/Buffer.h"
#include "kest/base/Packet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class ResourceGroup;
class TypeManager;

// A network-variable or configuration-property type: the member tree of its raw value,
// its byte size and its formats.
class NVDEFS_API VarType : public BaseType {
public:
    explicit VarType(ResourceType kind);
    // Deep copy of the member tree. With withoutFormats the copy has neither format texts
    // nor a compiled format; otherwise the texts are copied and the compiled format is
    // built again from its text.
    VarType(const VarType& other, bool withoutFormats);
    VarType& operator=(const VarType&) = delete;
    ~VarType() override;

    virtual VarType* clone(bool withoutFormats) const = 0;

    // Takes the member over and deletes the one it replaces.
    void setRoot(Member* root);
    // Takes the compiled format over and deletes the one it replaces.
    void setFormat(Format* format);
    const Member* getRoot() const { return _root.get(); }
    const Format* getFormat() const { return _format.get(); }
    // Key of the compiled format's variant; empty for a type's own format or none.
    const std::string& getFormatKey() const;
    // The member path that selects the active member of the union at the path: from the
    // type's own format, else from the formats of its base type and the base's other
    // variants, all looked up in the type's own group. Empty when no format says.
    std::string findUnionDiscriminator(const std::string& path, const ResourceGroup& group) const;

    // Rewrite a raw value in place between the host's byte order and endianess, member by
    // member: multi-byte numbers are reversed, single bytes and unions stay, and bytes the
    // members do not reach keep their value. False (the buffer unchanged) for an empty
    // buffer or one too short for its members.
    bool convertFromHost(TypeManager& typeManager, base::Endianess endianess, base::Buffer& buffer) const;
    bool convertToHost(TypeManager& typeManager, base::Endianess endianess, base::Buffer& buffer) const;
    // Reversing is its own inverse: both directions come here.
    bool convertPacket(TypeManager& typeManager, base::Endianess endianess, base::Buffer& buffer) const;
    // At the end of an aggregate: a union's bytes are copied as they are.
    static bool convertPacketStructEnd(Member::Context& context, const Member& member, base::Packet& in,
                                       base::Packet& out);

    std::unique_ptr<Member> _root;
    uint32_t _size;
    // Format texts by key: the empty key is the type's own format, others its variants.
    std::map<std::string, std::string> _formats;
    std::unique_ptr<Format> _format;
};

class NVDEFS_API NvType : public VarType {
public:
    NvType();
    NvType(const NvType& other, bool withoutFormats);
    ~NvType() override;
    NvType* clone(bool withoutFormats) const override;
};

class NVDEFS_API CpType : public VarType {
public:
    CpType();
    CpType(const CpType& other, bool withoutFormats);
    ~CpType() override;
    CpType* clone(bool withoutFormats) const override;

    // The item's "default" text as the file writes it.
    std::string _defaultValue;
};

} // namespace nvdefs
} // namespace kest
