#pragma once

#include "nvdefs/TypeId.h"
#include "nvdefs/builder/ItemBuilder.h"

#include <deque>
#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class Member;
class MemRefBase;
class VarType;

namespace builder {

class VarTransitionTable : public TransitionTable {
public:
    enum PEvent : int32_t {
        PE_None = 0,
        PE_nvt = 1,
        PE_cpt = 2,
        PE_default_VALUE = 3,
        PE_obsolete_VALUE = 4,
        PE_size_VALUE = 5,
        PE_ref = 6,
        PE_ref_VALUE = 7,
        PE_ref_end = 8,
        PE_scalar = 9,
        PE_nc_type_VALUE = 10,
        PE_min_VALUE = 11,
        PE_max_VALUE = 12,
        PE_invalid_VALUE = 13,
        PE_scaling = 14,
        PE_scaling_a_VALUE = 15,
        PE_scaling_b_VALUE = 16,
        PE_scaling_c_VALUE = 17,
        PE_scaling_s_VALUE = 18,
        PE_scaling_end = 19,
        PE_scalar_end = 20,
        PE_float = 21,
        PE_float_end = 22,
        PE_bitfield = 23,
        PE_signed_VALUE = 24,
        PE_width_VALUE = 25,
        PE_offset_VALUE = 26,
        PE_bitfield_end = 27,
        PE_enum = 28,
        PE_enum_end = 29,
        PE_aggregate = 30,
        PE_members = 31,
        PE_member = 32,
        PE_array_min_size_VALUE = 33,
        PE_array_size_VALUE = 34,
        PE_member_end = 35,
        PE_members_end = 36,
        PE_aggregate_end = 37,
        PE_p_name_VALUE = 38,
        PE_unit = 39,
        PE_formats = 40,
        PE_format = 41,
        PE_format_VALUE = 42,
        PE_format_end = 43,
        PE_formats_end = 44,
        PE_refs = 45,
        PE_nvt_end = 46,
        PE_cpt_end = 47,
    };
    enum PState : int32_t {
        PS_Begin = 0,
        PS_Item = 1,
        PS_Ref = 2,
        PS_Scalar = 3,
        PS_Float = 4,
        PS_Scaling = 5,
        PS_Bitfield = 6,
        PS_Enum = 7,
        PS_Aggregate = 8,
        PS_Members = 9,
        PS_Member = 10,
        PS_Formats = 11,
        PS_Format = 12,
        PS_End = 13,
    };
    enum PAction : int32_t {
        PA_none = 0,
        PA_skipElement = 1,
        PA_createNVT = 2,
        PA_createCPT = 3,
        PA_setDefault = 4,
        PA_setObsolete = 5,
        PA_setSize = 6,
        PA_setArrayMinSize = 7,
        PA_setArraySize = 8,
        PA_setProgName = 9,
        PA_pushRef = 10,
        PA_setRefValue = 11,
        PA_pushScalar = 12,
        PA_setNcType = 13,
        PA_pushFloat = 14,
        PA_pushBitfield = 15,
        PA_pushEnum = 16,
        PA_pushAggregate = 17,
        PA_checkPop = 18,
        PA_pop = 19,
        PA_rememberIdAttr = 20,
        PA_addFormat = 21,
        PA_setMin = 22,
        PA_setMax = 23,
        PA_setInvalid = 24,
        PA_setScalingA = 25,
        PA_setScalingB = 26,
        PA_setScalingC = 27,
        PA_setScalingS = 28,
        PA_setState = 29,
        PA_setBitfieldSigned = 30,
        PA_setBitfieldWidth = 31,
        PA_setBitfieldOffset = 32,
        PA_handleEnumRef = 33,
        PA_setUnit = 34,
        PA_callBuildLookup = 35,
        PA_callDone = 36,
    };

    static const Transition rows[];
    static const size_t rowCount;
    static const char* eventName(int32_t event);
    static const char* stateName(int32_t state);
    static const char* actionName(int32_t action);
};

// Builds an NV or CP type with its member tree from an "nvt" or "cpt" item. Members
// nest inside aggregates, so the members being built are kept on a stack.
class VarBuilder : public TableItemBuilder<VarTransitionTable> {
public:
    explicit VarBuilder(BuilderMaster* master);
    ~VarBuilder() override;

    void reset() override;
    void processAction(int32_t action, const Attributes* attributes, const std::string* value) override;

    // Removes SNVT or UNVT (kind NV) or SCPT or UCPT (kind CP); other texts stay and
    // fill no kind.
    static std::string stripPrefix(const std::string& text, ResourceType* kind = nullptr);

private:
    // Adds the member to the innermost aggregate or makes it the root; false (and the
    // member deleted) when neither is possible. A second root throws "illegal state".
    bool pushMember(Member* member);
    Member* innermost() const { return _memberStack.empty() ? nullptr : _memberStack.back(); }
    void createType(bool cp, const Attributes* attributes);
    void setProgName(const std::string& text);
    void setRefValue(const std::string& text);
    void setNcType(const std::string& text);
    void setLimit(int32_t action, const std::string& text);
    void setScaling(int32_t action, const std::string& text);
    void setStateOfInnermost();
    void setBitfieldValue(int32_t action, const std::string& text);
    void setUnit(const Attributes* attributes);
    void addFormat(const std::string& text);
    void checkPop();
    void pop();
    // Takes a bit field that does not fit its byte out of the tree, with a warning.
    void refuse(Member* member);
    void callBuildLookup();
    void handleHref(MemRefBase& member, const Attributes* attributes);

    std::string _formatId;
    std::unique_ptr<VarType> _type;
    std::deque<Member*> _memberStack;
};

} // namespace builder
} // namespace nvdefs
} // namespace kest
