/*
 * Builds an FpType from the parse events of an "fpt" item, driven by a transition table. The start
 * of the item creates the profile; each "f-nv" or "f-cp" then adds a DpRef to it, and _dpRef
 * points to that entry while the texts of its child elements fill it in. A type reference comes in
 * two parts: the start tag's href leaves a prefix in _refBase, and the element's text supplies the
 * id. The end of the item hands the profile over and resets the builder.
 */
#include "nvdefs/builder/FpBuilder.h"

#include "nvdefs/FpType.h"
#include "nvdefs/builder/ResourceBuilder.h"

#include "kest/util/StringUtils.h"

namespace kest {
namespace nvdefs {
namespace builder {

using base::Logger;
using util::StringUtils;

// Each row reads: current state, event, next state, action. NVs and CPs share the states PS_Dps
// and PS_Dp, and only the push action tells them apart. A "ref" element has its own state for each
// place it may stand, PS_InheritRef or PS_Ref, so that its text reaches either the profile's base
// or the current member.
const Transition FpTransitionTable::rows[] = {
    {PS_Begin, PE_fpt, PS_Item, PA_createFPT},
    {PS_Item, PE_obsolete_VALUE, PS_Item, PA_setObsolete},
    {PS_Item, PE_inherit, PS_Inherit, PA_none},
    {PS_Item, PE_nvs, PS_Dps, PA_none},
    {PS_Item, PE_cps, PS_Dps, PA_none},
    {PS_Item, PE_fpt_end, PS_End, PA_callDone},
    {PS_Inherit, PE_ref, PS_InheritRef, PA_rememberRefBase},
    {PS_Inherit, PE_inherit_end, PS_Item, PA_none},
    {PS_InheritRef, PE_ref_VALUE, PS_InheritRef, PA_setInheritRef},
    {PS_InheritRef, PE_ref_end, PS_Inherit, PA_none},
    {PS_Dps, PE_nv, PS_Dp, PA_pushNv},
    {PS_Dps, PE_cp, PS_Dp, PA_pushCp},
    {PS_Dps, PE_nvs_end, PS_Item, PA_none},
    {PS_Dps, PE_cps_end, PS_Item, PA_none},
    {PS_Dp, PE_member_VALUE, PS_Dp, PA_setMember},
    {PS_Dp, PE_mandatory_VALUE, PS_Dp, PA_setMandatory},
    {PS_Dp, PE_dir_VALUE, PS_Dp, PA_setDirection},
    {PS_Dp, PE_min_VALUE, PS_Dp, PA_setMin},
    {PS_Dp, PE_max_VALUE, PS_Dp, PA_setMax},
    {PS_Dp, PE_default_VALUE, PS_Dp, PA_setDefault},
    {PS_Dp, PE_array_VALUE, PS_Dp, PA_setArray},
    {PS_Dp, PE_applies_VALUE, PS_Dp, PA_setAppliesTo},
    {PS_Dp, PE_ref, PS_Ref, PA_rememberRefBase},
    {PS_Dp, PE_nv_end, PS_Dps, PA_none},
    {PS_Dp, PE_cp_end, PS_Dps, PA_none},
    {PS_Ref, PE_ref_VALUE, PS_Ref, PA_setRef},
    {PS_Ref, PE_ref_end, PS_Dp, PA_none},
};
const size_t FpTransitionTable::rowCount = sizeof(rows) / sizeof(rows[0]);

const char* FpTransitionTable::eventName(int32_t event)
{
    // Indexed by the event number, so the order has to follow PEvent exactly; a new event needs
    // its name at the same position.
    static const char* const names[] = {
        "PE_None",          "PE_fpt",           "PE_obsolete_VALUE", "PE_inherit",       "PE_ref",
        "PE_ref_VALUE",     "PE_ref_end",       "PE_inherit_end",    "PE_nvs",           "PE_cps",
        "PE_nv",            "PE_cp",            "PE_member_VALUE",   "PE_mandatory_VALUE", "PE_dir_VALUE",
        "PE_min_VALUE",     "PE_max_VALUE",     "PE_default_VALUE",  "PE_array_VALUE",   "PE_applies_VALUE",
        "PE_nv_end",        "PE_cp_end",        "PE_nvs_end",        "PE_cps_end",       "PE_fpt_end"};
    return nameOf(names, event, "(unknown PEvent)");
}

const char* FpTransitionTable::stateName(int32_t state)
{
    // In the order of PState.
    static const char* const names[] = {"PS_Begin", "PS_Item", "PS_Inherit", "PS_InheritRef",
                                        "PS_Dps",   "PS_Dp",   "PS_Ref",     "PS_End"};
    return nameOf(names, state, "(unknown PState)");
}

const char* FpTransitionTable::actionName(int32_t action)
{
    // In the order of PAction.
    static const char* const names[] = {
        "PA_none",      "PA_skipElement", "PA_createFPT", "PA_setObsolete", "PA_rememberRefBase", "PA_setInheritRef",
        "PA_pushNv",    "PA_pushCp",      "PA_setMember", "PA_setMandatory", "PA_setDirection",   "PA_setMin",
        "PA_setMax",    "PA_setDefault",  "PA_setArray",  "PA_setAppliesTo", "PA_setRef",         "PA_callDone"};
    return nameOf(names, action, "(unknown PAction)");
}

namespace {

using T = FpTransitionTable;

// Element names to the events of the table, for starts, ends and values.
const EventMap& startEvents()
{
    static const EventMap events = {
        {"fpt", T::PE_fpt}, {"inheriting", T::PE_inherit}, {"ref", T::PE_ref}, {"f-nvs", T::PE_nvs},
        {"f-cps", T::PE_cps}, {"f-nv", T::PE_nv},         {"f-cp", T::PE_cp}};
    return events;
}

// Lists the elements that open a state of their own. Elements such as "min" or "dir" are missing
// because they act through their text alone and leave the state as it is.
const EventMap& endEvents()
{
    static const EventMap events = {
        {"fpt", T::PE_fpt_end}, {"inheriting", T::PE_inherit_end}, {"ref", T::PE_ref_end}, {"f-nvs", T::PE_nvs_end},
        {"f-cps", T::PE_cps_end}, {"f-nv", T::PE_nv_end},          {"f-cp", T::PE_cp_end}};
    return events;
}

// "ref" appears here as well as among the starts and ends: the start carries the href, the text
// the id.
const EventMap& valueEvents()
{
    static const EventMap events = {
        {"obsolete", T::PE_obsolete_VALUE}, {"ref", T::PE_ref_VALUE},         {"member", T::PE_member_VALUE},
        {"mandatory", T::PE_mandatory_VALUE}, {"dir", T::PE_dir_VALUE},       {"min", T::PE_min_VALUE},
        {"max", T::PE_max_VALUE},           {"default", T::PE_default_VALUE}, {"array", T::PE_array_VALUE},
        {"applies", T::PE_applies_VALUE}};
    return events;
}

} // namespace

FpBuilder::FpBuilder(BuilderMaster* master)
    : TableItemBuilder(master, "FpBuilder", startEvents(), endEvents(), valueEvents())
{
}

FpBuilder::~FpBuilder() = default;

// _dpRef points into the profile, so it is cleared along with _type.
void FpBuilder::reset()
{
    _state = PS_Begin;
    _refBase.clear();
    _dpRef = nullptr;
    _type.reset();
}

void FpBuilder::processAction(int32_t action, const Attributes* attributes, const std::string* value)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[FpBuilder::processAction] %s\n", actionName(action));
    switch (action) {
    case PA_skipElement: skipElement(); break;
    case PA_createFPT: createFpt(attributes); break;
    case PA_setObsolete:
        // Only the exact text "yes" sets the flag; other texts leave it unset.
        if (_type && value && *value == "yes") _type->setFlag(BaseType::F_Obsolete);
        break;
    case PA_rememberRefBase: rememberRefBase(attributes); break;
    case PA_setInheritRef:
        // The base is always a profile, so its type is fixed here, while for a member's reference
        // setDpRefValue derives the type from the member's kind.
        if (_type && value) {
            TypeId& base = _type->getBase();
            base.setType(RT_FpType);
            base.setPrefix(_refBase);
            base.setId(TypeId::stripPrefix(*value));
        }
        // The prefix belongs to this reference alone and must not reach the members read later.
        _refBase.clear();
        break;
    case PA_pushNv: pushDpRef(DpRef::DT_Nv, attributes); break;
    case PA_pushCp: pushDpRef(DpRef::DT_Cp, attributes); break;
    case PA_callDone:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[FpBuilder::callDone]\n");
        // The profile owns the member, so the pointer must not outlast the handover.
        _dpRef = nullptr;
        // release gives up ownership, so the reset below does not delete the profile just handed
        // over.
        handOver(_type.release());
        reset();
        break;
    default:
        // The remaining actions fill in the current member from a text. PA_none also ends up here
        // and does nothing.
        if (value) setDpRefValue(action, *value);
        break;
    }
}

void FpBuilder::createFpt(const Attributes* attributes)
{
    // Cleared before the old profile is replaced, since the member it points to would be deleted
    // with it.
    _dpRef = nullptr;
    _type.reset(new FpType());
    setIdAndIndex(*_type, attributes);
    // Has to follow setIdAndIndex, which supplies the id that getId returns.
    _type->_typeId.setId(TypeId::stripPrefix(_type->getId()));
    if (!attributes || attributes->empty()) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[FpBuilder] missing attributes in member\n");
    } else {
        const std::string* stlpStd = findAttribute(attributes, "stlp_std");
        if (stlpStd && *stlpStd == "yes") _type->setFlag(BaseType::F_StlpStd);
        // A profile without a key is still built; the lack is only logged.
        if (const std::string* key = findAttribute(attributes, "key")) {
            _type->setKey(StringUtils::toInt32(*key));
        } else if (Logger::_logLevel >= Logger::WARN) {
            Logger::warning("[FpBuilder::setIdAndIndex] no key for %s\n", _type->getId().c_str());
        }
    }
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[FpBuilder::createNvt] %s\n", _type->getId().c_str());
}

// Reduces the href of a "ref" start tag to the prefix that setInheritRef or setRef puts into the
// type id when the element's text arrives.
void FpBuilder::rememberRefBase(const Attributes* attributes)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[FpBuilder::rememberRefBase]\n");
    const std::string* href = findAttribute(attributes, "href");
    if (!href) return;
    _refBase = ResourceBuilder::stripTypesNamespace(*href);
    const size_t slash = _refBase.find('/');
    if (slash == std::string::npos) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[FpBuilder::rememberRefBase] ref-base='%s'\n", _refBase.c_str());
    } else {
        // Keeps only what stands before the first slash: "abc/def" becomes "abc". A text without a
        // slash is logged and kept whole.
        _refBase.resize(slash);
    }
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[FpBuilder::rememberRefBase] => '%s'\n", _refBase.c_str());
}

// Adds a new member to the profile and makes it the current one for the values that follow.
void FpBuilder::pushDpRef(int32_t dpType, const Attributes* attributes)
{
    // If there is no profile, the pointer stays null and setDpRefValue ignores the member's
    // values.
    _dpRef = nullptr;
    if (!_type) return;
    // A missing id or idx does not drop the member: it is added with an empty name or index 0, and
    // the lack is logged.
    std::string name;
    if (const std::string* id = findAttribute(attributes, "id")) {
        name = *id;
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[FpBuilder::setIdAndIndex] no 'id'-attr found in %s\n", _type->getId().c_str());
    }
    uint32_t index = 0;
    if (const std::string* idx = findAttribute(attributes, "idx")) {
        index = static_cast<uint32_t>(StringUtils::toInt32(*idx));
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[FpBuilder::setIdAndIndex] no 'idx'-attr found in %s\n", _type->getId().c_str());
    }
    DpRef* dpRef = new DpRef(_type.get(), static_cast<DpRef::DpType>(dpType), index);
    _type->add(dpRef);
    dpRef->_name = name;
    _dpRef = dpRef;
}

void FpBuilder::setDpRefValue(int32_t action, const std::string& text)
{
    // Values count only while a member is current.
    if (!_type || !_dpRef) return;
    switch (action) {
    case PA_setMember: _dpRef->_member = StringUtils::toInt32(text); break;
    // Any text other than "yes" makes the member optional.
    case PA_setMandatory: _dpRef->_mandatory = text == "yes"; break;
    case PA_setDirection:
        // An unknown text is logged and leaves the direction as it was.
        if (text == "input") _dpRef->_direction = DpRef::D_Input;
        else if (text == "output") _dpRef->_direction = DpRef::D_Output;
        else if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[FpBuilder::setDirection] direction unhandled: '%s'\n", text.c_str());
        break;
    case PA_setMin:
        _dpRef->_minValue = StringUtils::toDouble(text);
        // The flag tells a limit of 0 from no limit at all; max and default work the same way.
        _dpRef->_hasMin = true;
        break;
    case PA_setMax:
        _dpRef->_maxValue = StringUtils::toDouble(text);
        _dpRef->_hasMax = true;
        break;
    case PA_setDefault:
        _dpRef->_defaultValue = StringUtils::toDouble(text);
        _dpRef->_hasDefault = true;
        break;
    // Arrays are allowed unless the text is exactly "not permitted", so an unknown text allows
    // them too.
    case PA_setArray: _dpRef->_arrayAllowed = text != "not permitted"; break;
    case PA_setAppliesTo: _dpRef->_appliesTo = text; break;
    case PA_setRef:
        // The reference itself does not say what it points to, so the kind given to pushDpRef
        // decides: a CP member refers to a CpType, any other to an NvType.
        _dpRef->_typeId.setType(_dpRef->_dpType == DpRef::DT_Cp ? RT_CpType : RT_NvType);
        // The prefix was left by rememberRefBase at the start of the same element, before this
        // text arrived.
        _dpRef->_typeId.setPrefix(_refBase);
        _dpRef->_typeId.setId(TypeId::stripPrefix(text));
        break;
    default: break;
    }
}

} // namespace builder
} // namespace nvdefs
} // namespace kest
