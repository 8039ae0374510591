#pragma once

#include "nvdefs/Member.h"

#include "kest/base/Buffer.h"
#include "kest/base/Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kest {
namespace json {
class Value;
}
namespace nvdefs {

class TypeManager;
class VarType;

// Converts a raw value of a var type to JSON and back by walking its member tree; the
// type manager's options decide dynamic arrays, cutting, the invalid keyword, missing
// and undefined fields and the form of unions.
//
// Both directions keep a stack with one item per depth of the walk: the item at
// position d belongs to the member at depth d, so the item below the top holds the
// parent's JSON value.
class JsonConverter {
public:
    struct ConstStackItem {
        // Null for the root and for array elements.
        const std::string* name;
        int32_t index;
        const json::Value* value;
    };
    struct StackItem {
        const std::string* name;
        int32_t index;
        json::Value* value;
    };
    typedef std::vector<ConstStackItem> ConstStack;
    typedef std::vector<StackItem> Stack;

    // out is always exactly as long as the type: zero-padded, and cut (with a warning)
    // when the members reach beyond the declared size.
    static bool jsonToRaw(TypeManager& typeManager, const VarType& type, const json::Value& value, base::Buffer& out,
                          base::Endianess endianess, bool allowSeveralUnionMembers);
    static bool rawToJson(TypeManager& typeManager, const VarType& type, const base::Buffer& raw, json::Value& out,
                          base::Endianess endianess, bool allowSeveralUnionMembers);

    static bool toRaw(Member::Context& context, const Member& member, base::Buffer& out, ConstStack& stack);
    static bool toRawStructEnd(Member::Context& context, const Member& member, base::Buffer& out, ConstStack& stack);
    static bool toJson(Member::Context& context, const Member& member, const base::Buffer& raw, Stack& stack);
    static bool toJsonStructEnd(Member::Context& context, const Member& member, const base::Buffer& raw,
                                Stack& stack);
};

} // namespace nvdefs
} // namespace kest
