/*
 * Declares the state machine and the builder that read an enumeration item. The table holds the
 * constants and rows, while the builder keeps the unfinished type and the member name that waits
 * for its number.
 */
#pragma once

#include "nvdefs/builder/ItemBuilder.h"

#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class EnumType;

namespace builder {

class EnumTransitionTable : public TransitionTable {
public:
    // Numbered from 0 without gaps, because eventName uses the value as an index; the states and
    // actions below follow the same rule.
    enum PEvent : int32_t {
        PE_None = 0,
        PE_enum = 1,
        PE_members = 2,
        PE_member = 3,
        PE_value_value = 4,
        PE_member_end = 5,
        PE_members_end = 6,
        PE_comment = 7,
        PE_refs = 8,
        PE_enum_end = 9,
    };
    enum PState : int32_t {
        PS_Begin = 0,
        PS_Item = 1,
        PS_Members = 2,
        PS_InMember = 3,
        PS_End = 4,
    };
    enum PAction : int32_t {
        PA_none = 0,
        PA_setIdAndIndex = 1,
        PA_setActEnumString = 2,
        PA_addEnumMember = 3,
        PA_skipElement = 4,
        PA_callDone = 5,
    };

    static const Transition rows[];
    static const size_t rowCount;
    static const char* eventName(int32_t event);
    static const char* stateName(int32_t state);
    static const char* actionName(int32_t action);
};

// Builds an enumeration from an "enumt" item.
class EnumBuilder : public TableItemBuilder<EnumTransitionTable> {
public:
    explicit EnumBuilder(BuilderMaster* master);
    ~EnumBuilder() override;

    void reset() override;
    void processAction(int32_t action, const Attributes* attributes, const std::string* value) override;

private:
    void addEnumMember(const std::string& text);

    // Set at the start of a member and cleared once its value has been handled.
    std::string _actString;
    // Owned here from the start of the item until it is handed over at the end.
    std::unique_ptr<EnumType> _type;
};

} // namespace builder
} // namespace nvdefs
} // namespace kest
