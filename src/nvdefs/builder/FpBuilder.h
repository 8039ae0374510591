/*
 * Declares the state machine and the builder that read a functional profile item. The table holds
 * the constants and rows; the builder keeps what has to last between events, namely the unfinished
 * profile, its current member and the prefix of the reference being read.
 */
#pragma once

#include "nvdefs/builder/ItemBuilder.h"

#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class DpRef;
class FpType;

namespace builder {

class FpTransitionTable : public TransitionTable {
public:
    // Numbered from 0 without gaps, because eventName uses the value as an index. A new event also
    // needs its element in one of the name maps and a row in the table.
    enum PEvent : int32_t {
        PE_None = 0,
        PE_fpt = 1,
        PE_obsolete_VALUE = 2,
        PE_inherit = 3,
        PE_ref = 4,
        PE_ref_VALUE = 5,
        PE_ref_end = 6,
        PE_inherit_end = 7,
        PE_nvs = 8,
        PE_cps = 9,
        PE_nv = 10,
        PE_cp = 11,
        PE_member_VALUE = 12,
        PE_mandatory_VALUE = 13,
        PE_dir_VALUE = 14,
        PE_min_VALUE = 15,
        PE_max_VALUE = 16,
        PE_default_VALUE = 17,
        PE_array_VALUE = 18,
        PE_applies_VALUE = 19,
        PE_nv_end = 20,
        PE_cp_end = 21,
        PE_nvs_end = 22,
        PE_cps_end = 23,
        PE_fpt_end = 24,
    };
    // The numbers index the list in stateName.
    enum PState : int32_t {
        PS_Begin = 0,
        PS_Item = 1,
        PS_Inherit = 2,
        PS_InheritRef = 3,
        PS_Dps = 4,
        PS_Dp = 5,
        PS_Ref = 6,
        PS_End = 7,
    };
    // Actions without a case of their own in processAction are passed on to setDpRefValue,
    // together with the element's text.
    enum PAction : int32_t {
        PA_none = 0,
        PA_skipElement = 1,
        PA_createFPT = 2,
        PA_setObsolete = 3,
        PA_rememberRefBase = 4,
        PA_setInheritRef = 5,
        PA_pushNv = 6,
        PA_pushCp = 7,
        PA_setMember = 8,
        PA_setMandatory = 9,
        PA_setDirection = 10,
        PA_setMin = 11,
        PA_setMax = 12,
        PA_setDefault = 13,
        PA_setArray = 14,
        PA_setAppliesTo = 15,
        PA_setRef = 16,
        PA_callDone = 17,
    };

    static const Transition rows[];
    static const size_t rowCount;
    static const char* eventName(int32_t event);
    static const char* stateName(int32_t state);
    static const char* actionName(int32_t action);
};

// Builds a functional profile with its member NVs and CPs from an "fpt" item.
class FpBuilder : public TableItemBuilder<FpTransitionTable> {
public:
    explicit FpBuilder(BuilderMaster* master);
    ~FpBuilder() override;

    // Drops an unfinished profile together with its members.
    void reset() override;
    void processAction(int32_t action, const Attributes* attributes, const std::string* value) override;

private:
    void createFpt(const Attributes* attributes);
    void rememberRefBase(const Attributes* attributes);
    void pushDpRef(int32_t dpType, const Attributes* attributes);
    // Does nothing unless pushDpRef has made a member current.
    void setDpRefValue(int32_t action, const std::string& text);

    // Carries the prefix from the start of a "ref" element to its text.
    std::string _refBase;
    // Owned here until the end of the item, when it is handed over.
    std::unique_ptr<FpType> _type;
    // The member being read; owned by the profile.
    DpRef* _dpRef = nullptr;
};

} // namespace builder
} // namespace nvdefs
} // namespace kest
