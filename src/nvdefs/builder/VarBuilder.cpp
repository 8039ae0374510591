/*
 * Builds one NV or CP type from the elements of its item. The table picks an action for each known
 * pair of state and event; createType starts the type, the push actions add a member to its tree
 * and to _memberStack, and the value actions write to the innermost member of that stack. The tree
 * owns the members while the stack just points at them, so the stack is emptied before the type
 * goes away. At the item's end the type is handed to the master and the builder resets itself.
 * Document order matters, since p-names, units and array sizes go to the member pushed last.
 */
#include "nvdefs/builder/VarBuilder.h"

#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/MemRef.h"
#include "nvdefs/VarType.h"
#include "nvdefs/builder/ResourceBuilder.h"

#include "kest/util/StringUtils.h"

#include <cmath>

namespace kest {
namespace nvdefs {
namespace builder {

using base::Logger;
using util::StringUtils;

namespace {

// The low 16 bits of a number, as the resource files' 16-bit fields keep them.
int16_t low16(int64_t value)
{
    // Masked as unsigned, so a negative number keeps its low bits too. Numbers past the signed
    // range change sign: 65535 becomes -1, 40000 becomes -25536, and 70000 becomes 4464.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

// A negative limit of an unsigned raw type wraps into its range.
int64_t wrapToNcType(int64_t value, int32_t ncType)
{
    // A mask as wide as the raw type gives the value its bits have when read as unsigned. So -1
    // becomes 255 for the 8-bit types, 65535 for NC_UnsignedLong and 4294967295 for
    // NC_UnsignedQuad. Signed types keep their negative limits.
    if (value >= 0) return value;
    switch (ncType) {
    case NcTyped::NC_UnsignedChar:
    case NcTyped::NC_UnsignedShort: return value & 0xFF;
    case NcTyped::NC_UnsignedLong: return value & 0xFFFF;
    case NcTyped::NC_UnsignedQuad: return value & 0xFFFFFFFFLL;
    default: return value;
    }
}

// A double rounded half to even, kept within 64 bits.
int64_t roundToInteger(double value)
{
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range is tested before the
    // cast, because converting a double outside the 64-bit range is undefined.
    const double rounded = std::nearbyint(value);
    // Written as a negated comparison so that NaN enters this branch as well, since comparing NaN
    // is false; it then yields 0.
    if (!(rounded > -9223372036854775808.0)) return std::isnan(rounded) ? 0 : INT64_MIN;
    if (rounded >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(rounded);
}

} // namespace

// Rows for the end tag of a member kind keep their state, because checkPop chooses the next one. A
// structure with one scalar runs aggregate to PS_Aggregate, members to PS_Members, member to
// PS_Member, scalar to PS_Scalar; the end of scalar returns to PS_Member, that of member to
// PS_Members, that of members to PS_Aggregate, and that of aggregate to PS_Item. Inside an enum,
// ref pushes no member but fills in the enum's reference. PS_End has no rows; callDone leaves it
// by resetting the builder.
const Transition VarTransitionTable::rows[] = {
    {PS_Begin, PE_nvt, PS_Item, PA_createNVT},
    {PS_Begin, PE_cpt, PS_Item, PA_createCPT},
    {PS_Item, PE_default_VALUE, PS_Item, PA_setDefault},
    {PS_Item, PE_obsolete_VALUE, PS_Item, PA_setObsolete},
    {PS_Item, PE_size_VALUE, PS_Item, PA_setSize},
    {PS_Item, PE_p_name_VALUE, PS_Item, PA_setProgName},
    {PS_Item, PE_unit, PS_Item, PA_setUnit},
    {PS_Item, PE_ref, PS_Ref, PA_pushRef},
    {PS_Item, PE_scalar, PS_Scalar, PA_pushScalar},
    {PS_Item, PE_float, PS_Float, PA_pushFloat},
    {PS_Item, PE_bitfield, PS_Bitfield, PA_pushBitfield},
    {PS_Item, PE_enum, PS_Enum, PA_pushEnum},
    {PS_Item, PE_aggregate, PS_Aggregate, PA_pushAggregate},
    {PS_Item, PE_formats, PS_Formats, PA_none},
    {PS_Item, PE_refs, PS_Item, PA_skipElement},
    {PS_Item, PE_nvt_end, PS_End, PA_callDone},
    {PS_Item, PE_cpt_end, PS_End, PA_callDone},
    {PS_Formats, PE_format, PS_Format, PA_rememberIdAttr},
    {PS_Formats, PE_formats_end, PS_Item, PA_none},
    {PS_Format, PE_format_VALUE, PS_Format, PA_addFormat},
    {PS_Format, PE_format_end, PS_Formats, PA_none},
    {PS_Ref, PE_ref_VALUE, PS_Ref, PA_setRefValue},
    {PS_Ref, PE_ref_end, PS_Ref, PA_checkPop},
    {PS_Scalar, PE_nc_type_VALUE, PS_Scalar, PA_setNcType},
    {PS_Scalar, PE_min_VALUE, PS_Scalar, PA_setMin},
    {PS_Scalar, PE_max_VALUE, PS_Scalar, PA_setMax},
    {PS_Scalar, PE_invalid_VALUE, PS_Scalar, PA_setInvalid},
    {PS_Scalar, PE_scaling, PS_Scaling, PA_none},
    {PS_Scalar, PE_array_min_size_VALUE, PS_Scalar, PA_setArrayMinSize},
    {PS_Scalar, PE_array_size_VALUE, PS_Scalar, PA_setArraySize},
    {PS_Scalar, PE_scalar_end, PS_Scalar, PA_checkPop},
    {PS_Float, PE_nc_type_VALUE, PS_Float, PA_setNcType},
    {PS_Float, PE_min_VALUE, PS_Float, PA_setMin},
    {PS_Float, PE_max_VALUE, PS_Float, PA_setMax},
    {PS_Float, PE_invalid_VALUE, PS_Float, PA_setInvalid},
    {PS_Float, PE_scaling, PS_Scaling, PA_none},
    {PS_Float, PE_array_min_size_VALUE, PS_Float, PA_setArrayMinSize},
    {PS_Float, PE_array_size_VALUE, PS_Float, PA_setArraySize},
    {PS_Float, PE_float_end, PS_Float, PA_checkPop},
    {PS_Bitfield, PE_signed_VALUE, PS_Bitfield, PA_setBitfieldSigned},
    {PS_Bitfield, PE_width_VALUE, PS_Bitfield, PA_setBitfieldWidth},
    {PS_Bitfield, PE_offset_VALUE, PS_Bitfield, PA_setBitfieldOffset},
    {PS_Bitfield, PE_min_VALUE, PS_Bitfield, PA_setMin},
    {PS_Bitfield, PE_max_VALUE, PS_Bitfield, PA_setMax},
    {PS_Bitfield, PE_invalid_VALUE, PS_Bitfield, PA_setInvalid},
    {PS_Bitfield, PE_scaling, PS_Scaling, PA_none},
    {PS_Bitfield, PE_array_min_size_VALUE, PS_Bitfield, PA_setArrayMinSize},
    {PS_Bitfield, PE_array_size_VALUE, PS_Bitfield, PA_setArraySize},
    {PS_Bitfield, PE_bitfield_end, PS_Bitfield, PA_checkPop},
    {PS_Scaling, PE_scaling_a_VALUE, PS_Scaling, PA_setScalingA},
    {PS_Scaling, PE_scaling_b_VALUE, PS_Scaling, PA_setScalingB},
    {PS_Scaling, PE_scaling_c_VALUE, PS_Scaling, PA_setScalingC},
    {PS_Scaling, PE_scaling_s_VALUE, PS_Scaling, PA_setScalingS},
    {PS_Scaling, PE_scaling_end, PS_Scaling, PA_setState},
    {PS_Enum, PE_ref, PS_Enum, PA_handleEnumRef},
    {PS_Enum, PE_ref_VALUE, PS_Enum, PA_setRefValue},
    {PS_Enum, PE_array_min_size_VALUE, PS_Enum, PA_setArrayMinSize},
    {PS_Enum, PE_array_size_VALUE, PS_Enum, PA_setArraySize},
    {PS_Enum, PE_enum_end, PS_Enum, PA_checkPop},
    {PS_Aggregate, PE_members, PS_Members, PA_none},
    {PS_Aggregate, PE_array_min_size_VALUE, PS_Aggregate, PA_setArrayMinSize},
    {PS_Aggregate, PE_array_size_VALUE, PS_Aggregate, PA_setArraySize},
    {PS_Aggregate, PE_aggregate_end, PS_Aggregate, PA_checkPop},
    {PS_Members, PE_member, PS_Member, PA_none},
    {PS_Members, PE_members_end, PS_Aggregate, PA_callBuildLookup},
    {PS_Member, PE_p_name_VALUE, PS_Member, PA_setProgName},
    {PS_Member, PE_ref, PS_Ref, PA_pushRef},
    {PS_Member, PE_scalar, PS_Scalar, PA_pushScalar},
    {PS_Member, PE_float, PS_Float, PA_pushFloat},
    {PS_Member, PE_bitfield, PS_Bitfield, PA_pushBitfield},
    {PS_Member, PE_enum, PS_Enum, PA_pushEnum},
    {PS_Member, PE_aggregate, PS_Aggregate, PA_pushAggregate},
    {PS_Member, PE_unit, PS_Member, PA_setUnit},
    {PS_Member, PE_array_min_size_VALUE, PS_Member, PA_setArrayMinSize},
    {PS_Member, PE_array_size_VALUE, PS_Member, PA_setArraySize},
    {PS_Member, PE_member_end, PS_Members, PA_pop},
};
// Computed from the table itself, so added rows are searched without a count to maintain.
const size_t VarTransitionTable::rowCount = sizeof(rows) / sizeof(rows[0]);

const char* VarTransitionTable::eventName(int32_t event)
{
    // Indexed by the event's value, beginning with the 0 that eventOf returns for an unknown name.
    // The order must follow the enumeration, or the trace output names the wrong events; the same
    // holds for the states and actions below.
    static const char* const names[] = {
        "PE_None",           "PE_nvt",
        "PE_cpt",            "PE_default_VALUE",
        "PE_obsolete_VALUE", "PE_size_VALUE",
        "PE_ref",            "PE_ref_VALUE",
        "PE_ref_end",        "PE_scalar",
        "PE_nc_type_VALUE",  "PE_min_VALUE",
        "PE_max_VALUE",      "PE_invalid_VALUE",
        "PE_scaling",        "PE_scaling_a_VALUE",
        "PE_scaling_b_VALUE", "PE_scaling_c_VALUE",
        "PE_scaling_s_VALUE", "PE_scaling_end",
        "PE_scalar_end",     "PE_float",
        "PE_float_end",      "PE_bitfield",
        "PE_signed_VALUE",   "PE_width_VALUE",
        "PE_offset_VALUE",   "PE_bitfield_end",
        "PE_enum",           "PE_enum_end",
        "PE_aggregate",      "PE_members",
        "PE_member",         "PE_array_min_size_VALUE",
        "PE_array_size_VALUE", "PE_member_end",
        "PE_members_end",    "PE_aggregate_end",
        "PE_p_name_VALUE",   "PE_unit",
        "PE_formats",        "PE_format",
        "PE_format_VALUE",   "PE_format_end",
        "PE_formats_end",    "PE_refs",
        "PE_nvt_end",        "PE_cpt_end"};
    return nameOf(names, event, "(unknown PEvent)");
}

const char* VarTransitionTable::stateName(int32_t state)
{
    static const char* const names[] = {"PS_Begin",     "PS_Item",    "PS_Ref",    "PS_Scalar", "PS_Float",
                                        "PS_Scaling",   "PS_Bitfield", "PS_Enum",  "PS_Aggregate", "PS_Members",
                                        "PS_Member",    "PS_Formats", "PS_Format", "PS_End"};
    return nameOf(names, state, "(unknown PState)");
}

const char* VarTransitionTable::actionName(int32_t action)
{
    static const char* const names[] = {
        "PA_none",           "PA_skipElement",    "PA_createNVT",       "PA_createCPT",       "PA_setDefault",
        "PA_setObsolete",    "PA_setSize",        "PA_setArrayMinSize", "PA_setArraySize",    "PA_setProgName",
        "PA_pushRef",        "PA_setRefValue",    "PA_pushScalar",      "PA_setNcType",       "PA_pushFloat",
        "PA_pushBitfield",   "PA_pushEnum",       "PA_pushAggregate",   "PA_checkPop",        "PA_pop",
        "PA_rememberIdAttr", "PA_addFormat",      "PA_setMin",          "PA_setMax",          "PA_setInvalid",
        "PA_setScalingA",    "PA_setScalingB",    "PA_setScalingC",     "PA_setScalingS",     "PA_setState",
        "PA_setBitfieldSigned", "PA_setBitfieldWidth", "PA_setBitfieldOffset", "PA_handleEnumRef", "PA_setUnit",
        "PA_callBuildLookup", "PA_callDone"};
    return nameOf(names, action, "(unknown PAction)");
}

namespace {

using T = VarTransitionTable;

// Element names to the events of the table, for starts, ends and values.
const EventMap& startEvents()
{
    // A name stands for one event wherever it occurs, and the state gives it its meaning: ref
    // pushes a member in PS_Item and PS_Member but sets a reference in PS_Enum.
    static const EventMap events = {
        {"nvt", T::PE_nvt},           {"cpt", T::PE_cpt},         {"ref", T::PE_ref},         {"scalar", T::PE_scalar},
        {"scaling", T::PE_scaling},   {"float", T::PE_float},     {"bitfield", T::PE_bitfield}, {"enum", T::PE_enum},
        {"aggregate", T::PE_aggregate}, {"members", T::PE_members}, {"member", T::PE_member},   {"formats", T::PE_formats},
        {"format", T::PE_format},     {"refs", T::PE_refs},       {"unit", T::PE_unit}};
    return events;
}

const EventMap& endEvents()
{
    // The names refs and unit have no entry here: the first is skipped as a whole and the second
    // is finished with its attributes, so neither enters a state that an end tag would have to
    // leave.
    static const EventMap events = {
        {"nvt", T::PE_nvt_end},           {"cpt", T::PE_cpt_end},         {"ref", T::PE_ref_end},
        {"scalar", T::PE_scalar_end},     {"scaling", T::PE_scaling_end}, {"float", T::PE_float_end},
        {"bitfield", T::PE_bitfield_end}, {"enum", T::PE_enum_end},       {"aggregate", T::PE_aggregate_end},
        {"members", T::PE_members_end},   {"member", T::PE_member_end},   {"formats", T::PE_formats_end},
        {"format", T::PE_format_end}};
    return events;
}

const EventMap& valueEvents()
{
    // Text of an element missing from this map gives event 0 and is dropped. An element such as
    // format or ref is also in the other maps, since its tags and its text raise different events.
    static const EventMap events = {
        {"default", T::PE_default_VALUE},
        {"obsolete", T::PE_obsolete_VALUE},
        {"size", T::PE_size_VALUE},
        {"ref", T::PE_ref_VALUE},
        {"nc-type", T::PE_nc_type_VALUE},
        {"min", T::PE_min_VALUE},
        {"max", T::PE_max_VALUE},
        {"invalid", T::PE_invalid_VALUE},
        {"a", T::PE_scaling_a_VALUE},
        {"b", T::PE_scaling_b_VALUE},
        {"c", T::PE_scaling_c_VALUE},
        {"s", T::PE_scaling_s_VALUE},
        {"signed", T::PE_signed_VALUE},
        {"width", T::PE_width_VALUE},
        {"offset", T::PE_offset_VALUE},
        {"array-min-size", T::PE_array_min_size_VALUE},
        {"array-size", T::PE_array_size_VALUE},
        {"p-name", T::PE_p_name_VALUE},
        {"format", T::PE_format_VALUE}};
    return events;
}

} // namespace

VarBuilder::VarBuilder(BuilderMaster* master)
    : TableItemBuilder(master, "VarBuilder", startEvents(), endEvents(), valueEvents())
{
}

VarBuilder::~VarBuilder() = default;

void VarBuilder::reset()
{
    // Makes the builder ready for another nvt or cpt. The stack is emptied ahead of the type
    // because it points into the tree that the type owns. A type not yet handed over is deleted
    // here.
    _state = PS_Begin;
    _formatId.clear();
    _memberStack.clear();
    _type.reset();
}

std::string VarBuilder::stripPrefix(const std::string& text, ResourceType* kind)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::stripPrefix] '%s'\n", text.c_str());
    // Cuts exactly four characters and leaves the underscore that may follow: SNVT_temp gives
    // _temp and RT_NvType, UCPTrate gives rate and RT_CpType. Without a known prefix the text
    // comes back whole and kind is not written, so a caller must set kind beforehand.
    if (text.size() >= 4) {
        const std::string head = text.substr(0, 4);
        ResourceType found = RT_Invalid;
        if (head == "SNVT" || head == "UNVT") found = RT_NvType;
        else if (head == "SCPT" || head == "UCPT") found = RT_CpType;
        if (found != RT_Invalid) {
            if (kind) *kind = found;
            return text.substr(4);
        }
    }
    return text;
}

void VarBuilder::processAction(int32_t action, const Attributes* attributes, const std::string* value)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::processAction] %s\n", actionName(action));
    const std::string empty;
    // Start and end events carry no value. Binding to an empty string keeps text usable in that
    // case, while the actions that must tell a missing value from an empty one test value itself.
    const std::string& text = value ? *value : empty;
    Member* top = innermost();
    switch (action) {
    case PA_skipElement: skipElement(); break;
    case PA_createNVT: createType(false, attributes); break;
    case PA_createCPT: createType(true, attributes); break;
    case PA_setDefault:
        if (!_type || !value) break;
        // The text is kept as it stands in the file and is not parsed here. An NV type has no such
        // field, so there the default is reported and dropped.
        if (CpType* cp = dynamic_cast<CpType*>(_type.get())) cp->_defaultValue = text;
        else if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder] can only set default value in CP\n");
        break;
    case PA_setObsolete:
        if (_type && text == "yes") _type->setFlag(BaseType::F_Obsolete);
        break;
    case PA_setSize:
        if (_type && value) _type->_size = StringUtils::toUInt32(text);
        break;
    case PA_setArrayMinSize:
        if (top && value) top->_arrayMinSize = StringUtils::toInt32(text);
        break;
    case PA_setArraySize:
        if (top && value) {
            top->_arraySize = StringUtils::toUInt32(text);
            // A minimum of -1 counts as not given, and the array then has a fixed length: a size
            // of 10 alone gives 10 and 10. With a minimum of 0 read first, 0 stays. A minimum read
            // after the size overwrites the value set here, so both orders end alike.
            if (top->_arrayMinSize == -1) top->_arrayMinSize = static_cast<int32_t>(top->_arraySize);
        }
        break;
    case PA_setProgName:
        if (value) setProgName(text);
        break;
    case PA_pushRef: {
        MemRef* ref = new MemRef();
        // When pushMember returns false it has already deleted the member, so ref may be used on
        // success alone.
        if (pushMember(ref)) handleHref(*ref, attributes);
        break;
    }
    case PA_setRefValue:
        if (value) setRefValue(text);
        break;
    case PA_pushScalar: pushMember(new MemScalar()); break;
    case PA_pushFloat:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::pushFloat]\n");
        pushMember(new MemFloat());
        break;
    case PA_pushBitfield:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::pushBitfield]\n");
        pushMember(new MemBitfield());
        break;
    case PA_pushEnum:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::pushEnum]\n");
        pushMember(new MemEnum());
        break;
    case PA_pushAggregate: {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::pushAggregate]\n");
        MemAggregate* aggregate = new MemAggregate();
        const std::string* category = findAttribute(attributes, "cat");
        if (!category && Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder] missing attribute 'cat' in aggregate\n");
        // Anything but union counts as a structure, a missing attribute included. It is set before
        // the push, while the aggregate is certain to exist.
        aggregate->_category = category && *category == "union" ? MemAggregate::C_Union : MemAggregate::C_Struct;
        pushMember(aggregate);
        break;
    }
    case PA_setNcType:
        if (value) setNcType(text);
        break;
    case PA_setMin:
    case PA_setMax:
    case PA_setInvalid:
        if (value) setLimit(action, text);
        break;
    case PA_setScalingA:
    case PA_setScalingB:
    case PA_setScalingC:
        if (value) setScaling(action, text);
        break;
    case PA_setScalingS: break;
    case PA_setState: setStateOfInnermost(); break;
    case PA_setBitfieldSigned:
    case PA_setBitfieldWidth:
    case PA_setBitfieldOffset:
        if (value) setBitfieldValue(action, text);
        break;
    case PA_handleEnumRef:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::handleEnumRef]\n");
        if (!top) break;
        if (top->getKind() == Member::Enum) handleHref(*static_cast<MemEnum*>(top), attributes);
        else if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder] cannot set 'href' in %s\n", top->getKindName());
        break;
    case PA_setUnit: setUnit(attributes); break;
    case PA_rememberIdAttr:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::rememberIdAttr]\n");
        // The id stands in the start tag but the text comes in a later event, so it is kept until
        // addFormat uses it.
        if (const std::string* id = findAttribute(attributes, "id")) _formatId = *id;
        break;
    case PA_addFormat:
        if (value) addFormat(text);
        break;
    case PA_checkPop: checkPop(); break;
    case PA_pop: pop(); break;
    case PA_callBuildLookup: callBuildLookup(); break;
    case PA_callDone:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::callDone]\n");
        // The order matters. The stack goes first, as its pointers are worthless once the tree
        // belongs to somebody else. Releasing the type before the hand-over leaves _type null, so
        // that reset does not delete it a second time. Finally reset moves the state from PS_End
        // to PS_Begin, where the next nvt or cpt finds its row.
        _memberStack.clear();
        handOver(_type.release());
        reset();
        break;
    default: break;
    }
}

void VarBuilder::createType(bool cp, const Attributes* attributes)
{
    // Pointers into the tree of a former type must be gone before the assignment below deletes it.
    _memberStack.clear();
    if (cp) _type.reset(new CpType());
    else _type.reset(new NvType());
    setIdAndIndex(*_type, attributes);
    // Done after setIdAndIndex, which compares the id as written. From here on the type is known
    // without its prefix, SNVT_temp as _temp, and p-names and format ids are stripped in the same
    // way before they are compared with it.
    _type->_typeId.setId(stripPrefix(_type->getId()));
    if (!attributes || attributes->empty()) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] missing attributes in member\n");
    } else {
        const std::string* stlpStd = findAttribute(attributes, "stlp_std");
        if (stlpStd && *stlpStd == "yes") _type->setFlag(BaseType::F_StlpStd);
    }
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace(cp ? "[VarBuilder::createCpt] %s\n" : "[VarBuilder::createNvt] %s\n", _type->getId().c_str());
}

bool VarBuilder::pushMember(Member* member)
{
    // Takes ownership at once, so a member that is refused, or given up by the throw below, is
    // freed on the way out.
    std::unique_ptr<Member> owned(member);
    if (!_type) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] member without nvt/cpt\n");
        return false;
    }
    if (Member* top = innermost()) {
        // Members nest in aggregates alone. A second kind inside one member element finds the
        // first still on the stack and is dropped with a warning, while the load goes on.
        if (top->getKind() != Member::Aggregate) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[VarBuilder] cannot add member to %s\n", top->getKindName());
            return false;
        }
        static_cast<MemAggregate*>(top)->add(owned.release());
    } else if (!_type->_root) {
        // The first member outside an aggregate becomes the root, of which a type has just one.
        _type->setRoot(owned.release());
    } else {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("illegal xml while parsing type=%s ix=%d\n", _type->getId().c_str(),
                            static_cast<int>(_type->_index));
        // Reached by a second top-level member: the first was popped at its end tag, so the stack
        // is empty while the root is set. The throw passes through the state machine up to the
        // guarded callback of ResourceBuilder, which stops the parser and fails the whole load.
        throw "illegal state";
    }
    // The member now belongs to the tree, and the stack keeps a plain pointer so that later events
    // can reach it.
    _memberStack.push_back(member);
    return true;
}

void VarBuilder::setProgName(const std::string& text)
{
    // An open member takes the name. Inside a member element the kind must have been read first,
    // because until then the innermost member is the enclosing aggregate.
    if (Member* top = innermost()) {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::setProgName] '%s'\n", text.c_str());
        top->setProgName(text);
        return;
    }
    // With no member open this is the name of the item itself, which is checked and not stored.
    // Both sides are compared without prefix, so SNVT_temp agrees with the id _temp.
    if (_type && stripPrefix(text) != _type->getId() && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[VarBuilder] p-name differs from identifier: p-name=%s  id=%s\n", text.c_str(),
                        _type->getId().c_str());
}

void VarBuilder::setRefValue(const std::string& text)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::setRefValue] %s\n", text.c_str());
    Member* top = innermost();
    if (!top) return;
    if (top->getKind() == Member::Enum) {
        // An enum keeps the text whole, as the prefixes mark NV and CP types.
        static_cast<MemEnum*>(top)->_refTypeId.setId(text);
        return;
    }
    if (top->getKind() != Member::Ref) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] cannot set 'ref' in %s\n", top->getKindName());
        return;
    }
    MemRef* ref = static_cast<MemRef*>(top);
    ResourceType kind = RT_Invalid;
    // The prefix serves twice: it is cut from the id and it tells the kind of the type referred
    // to. SCPTrate gives the id rate and RT_CpType.
    ref->_refTypeId.setId(stripPrefix(text, &kind));
    if (kind != ref->_refTypeId.getType()) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[VarBuilder::setRefValue] inferring resource type '%s' from '%s'\n", resourceTypeName(kind),
                          text.c_str());
        ref->setRefResourceType(kind);
    }
}

void VarBuilder::setNcType(const std::string& text)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::setNcType] %s\n", text.c_str());
    Member* top = innermost();
    if (!top) return;
    NcTyped* typed = nullptr;
    // The cast goes through the concrete class, which leads to the right NcTyped part. Other kinds
    // have no raw type and leave the pointer null.
    if (top->getKind() == Member::Scalar) typed = static_cast<MemScalar*>(top);
    else if (top->getKind() == Member::Float) typed = static_cast<MemFloat*>(top);
    if (!typed) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder][%s] cannot set nc-type (%s) in %s\n", _type ? _type->getId().c_str() : "",
                            text.c_str(), top->getKindName());
        return;
    }
    // A name that is unknown, or not valid for this kind of member, leaves the former raw type in
    // place and is reported without stopping the load.
    const int32_t code = NcTyped::ncTypeFromName(text);
    if (code == NcTyped::NC_None) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] cannot set nc-type %s\n", text.c_str());
    } else if (!typed->isValidNcType(code)) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder][%s] invalid nc-type (%s) for %s\n", _type ? _type->getId().c_str() : "",
                            text.c_str(), top->getKindName());
    } else {
        typed->_ncType = code;
    }
}

void VarBuilder::setLimit(int32_t action, const std::string& text)
{
    Member* top = innermost();
    if (!top) return;
    // Picks the field for the action. It is generic because the three kinds hold their limits in
    // different number types, and it returns a reference so that the caller's set reaches the
    // member itself.
    auto choose = [action](auto& member) -> auto& {
        return action == PA_setMin ? member._min : action == PA_setMax ? member._max : member._invalid;
    };
    switch (top->getKind()) {
    case Member::Float: choose(*static_cast<MemFloat*>(top)).set(StringUtils::toDouble(text)); return;
    case Member::Bitfield:
        // Bit fields keep their limits in 16 bits, so 40000 is stored as -25536.
        choose(*static_cast<MemBitfield*>(top)).set(low16(StringUtils::toInt32(text)));
        return;
    case Member::Scalar: {
        MemScalar* scalar = static_cast<MemScalar*>(top);
        // The raw type known at this moment decides the wrapping, so nc-type has to precede the
        // limits in the file. A minimum of -1 read after an unsigned long becomes 65535; a type
        // set later does not convert a limit already stored.
        choose(*scalar).set(wrapToNcType(StringUtils::toInt64(text), scalar->_ncType));
        return;
    }
    default: break;
    }
    if (Logger::_logLevel >= Logger::WARN) {
        const char* name = action == PA_setMin ? "min" : action == PA_setMax ? "max" : "invalid";
        Logger::warning("[VarBuilder] cannot set '%s' in %s\n", name, top->getKindName());
    }
}

void VarBuilder::setScaling(int32_t action, const std::string& text)
{
    Member* top = innermost();
    if (!top) return;
    int64_t number = 0;
    switch (top->getKind()) {
    // The factors are stored as integers for floats too, so a fraction is rounded away: 2.5
    // becomes 2. Each kind parses with its own width before the common cut to 16 bits.
    case Member::Float: number = roundToInteger(StringUtils::toDouble(text)); break;
    case Member::Scalar: number = StringUtils::toInt64(text); break;
    case Member::Bitfield: number = StringUtils::toInt32(text); break;
    default:
        if (Logger::_logLevel >= Logger::WARN) {
            const char* name = action == PA_setScalingA ? "a" : action == PA_setScalingB ? "b" : "c";
            Logger::warning("[VarBuilder] cannot set 'scaling/%s' in %s\n", name, top->getKindName());
        }
        return;
    }
    // The cast holds because the switch has let through just the three numeric kinds.
    MemNumeric* numeric = static_cast<MemNumeric*>(top);
    int16_t& field = action == PA_setScalingA ? numeric->_a : action == PA_setScalingB ? numeric->_b : numeric->_c;
    field = low16(number);
}

void VarBuilder::setStateOfInnermost()
{
    Member* top = innermost();
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[VarBuilder::setState] top=%p\n", static_cast<const void*>(top));
    if (!top) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] invalid state\n");
        return;
    }
    // Scaling can be entered from PS_Scalar, PS_Float and PS_Bitfield, and a table row names one
    // next state, so its end row stays in PS_Scaling and the state is recovered from the member.
    // The assignment lasts because processEvent sets the row's state before it runs the action.
    switch (top->getKind()) {
    case Member::Ref: _state = PS_Ref; break;
    case Member::Float: _state = PS_Float; break;
    case Member::Scalar: _state = PS_Scalar; break;
    case Member::Bitfield: _state = PS_Bitfield; break;
    case Member::Enum: _state = PS_Enum; break;
    case Member::Aggregate: _state = PS_Aggregate; break;
    default:
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] Invalid state\n");
        break;
    }
}

void VarBuilder::setBitfieldValue(int32_t action, const std::string& text)
{
    if (action == PA_setBitfieldWidth && Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[VarBuilder::setBitfieldWidth] %s\n", text.c_str());
    if (action == PA_setBitfieldOffset && Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[VarBuilder::setBitfieldOffset] %s\n", text.c_str());
    Member* top = innermost();
    if (!top) return;
    if (top->getKind() != Member::Bitfield) {
        if (Logger::_logLevel >= Logger::WARN) {
            const char* name = action == PA_setBitfieldSigned ? "signed" : action == PA_setBitfieldWidth ? "width" : "offset";
            Logger::warning("[VarBuilder] cannot set '%s' in %s\n", name, top->getKindName());
        }
        return;
    }
    MemBitfield* field = static_cast<MemBitfield*>(top);
    // Width and offset are kept in one byte: 3 stays 3, 257 becomes 1 and -1 becomes 255. The
    // layout is not judged here, as the other number may still be to come; pop does that.
    const uint8_t number = static_cast<uint8_t>(StringUtils::toInt32(text) & 0xFF);
    if (action == PA_setBitfieldSigned) field->_signed = text == "yes";
    else if (action == PA_setBitfieldWidth) field->_width = number;
    else field->_offset = number;
}

void VarBuilder::setUnit(const Attributes* attributes)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::setUnit]\n");
    if (!_type) return;
    if (!attributes || attributes->empty()) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] missing attributes in unit member\n");
        return;
    }
    const std::string* id = findAttribute(attributes, "id");
    if (!id) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] missing attribute 'id' in unit\n");
        return;
    }
    Member* member = innermost();
    // After its end tag the top-level member is off the stack, so a unit that follows it in the
    // item goes to the root. A unit that comes before the root exists has no target and is
    // dropped.
    if (!member) member = _type->_root.get();
    if (!member) return;
    // The element carries an id and not the text. The lookup relies on the dictionary that the
    // first pass completed, so the strings part may stand after the items in the file. An unknown
    // id leaves the unit unchanged.
    if (const std::string* unit = lookupString(*id)) {
        member->_unit = *unit;
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[VarBuilder] setting unit '%s' in %s\n", unit->c_str(), member->getKindName());
    } else if (Logger::_logLevel >= Logger::DEBUG) {
        Logger::debug("[VarBuilder] no string for id '%s' unit in %s\n", id->c_str(), member->getKindName());
    }
}

void VarBuilder::addFormat(const std::string& text)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::rememberIdAttr] %s\n", text.c_str());
    if (!_type) return;
    if (_formatId.empty()) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[VarBuilder] no 'id' given for format\n");
        return;
    }
    // The key is what remains of the id after the type name and one separating #. For the type
    // _temp, SNVT_temp#SI becomes _temp#SI and then SI, while SNVT_temp alone gives an empty key.
    // An id that begins otherwise is reported and used whole, less its prefix.
    std::string key = stripPrefix(_formatId);
    const std::string& id = _type->getId();
    if (key.compare(0, id.size(), id) == 0) {
        key.erase(0, id.size());
        if (!key.empty() && key[0] == '#') key.erase(0, 1);
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[VarBuilder] format-id does not begin with type name: format='%s' type='%s' \n", key.c_str(),
                        id.c_str());
    }
    // A repeated key replaces the earlier format.
    _type->_formats[key] = StringUtils::trim(text);
}

void VarBuilder::checkPop()
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::checkPop]\n");
    // Runs at the end tag of a member's kind. A stack of one means the top-level member, which has
    // no enclosing member element and is finished now. A deeper member stays on the stack, so that
    // a p-name, unit or array size following its kind still reaches it; the end of the member
    // element pops it.
    if (_memberStack.size() == 1) {
        pop();
        return;
    }
    _state = PS_Member;
}

void VarBuilder::pop()
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::pop]\n");
    if (!_memberStack.empty()) {
        // The pointer stays valid after leaving the stack, since the tree still owns the member.
        // Once refuse has run it may be gone and must not be used.
        Member* popped = _memberStack.back();
        _memberStack.pop_back();
        // Checked once the member element is complete, its p-name included.
        if (popped->getKind() == Member::Bitfield && !static_cast<MemBitfield*>(popped)->hasValidLayout())
            refuse(popped);
    }
    // An empty stack means the top-level member ended, so the item continues. Otherwise a member
    // of an aggregate ended and its next sibling may follow.
    _state = _memberStack.empty() ? PS_Item : PS_Members;
}

void VarBuilder::refuse(Member* member)
{
    // reading or writing it would shift by a negative amount: keep it out of the tree
    const MemBitfield* field = static_cast<const MemBitfield*>(member);
    // Logged first, because removing the member from the tree deletes it and its name. An offset
    // of 6 with a width of 4 makes 10 and is refused.
    if (Logger::_logLevel >= Logger::WARN)
        Logger::warning("[VarBuilder][%s] bit field '%s' refused: offset %ld + width %ld passes 8 bits\n",
                        _type ? _type->getId().c_str() : "", field->getProgName().c_str(),
                        static_cast<long>(field->_offset), static_cast<long>(field->_width));
    // The member was already popped, so an empty stack says it was the root. The type then goes on
    // without a root and is still handed over.
    if (_memberStack.empty()) {
        if (_type && _type->_root.get() == member) _type->setRoot(nullptr);
        return;
    }
    Member* parent = _memberStack.back();
    if (parent->getKind() != Member::Aggregate) return;
    auto& children = static_cast<MemAggregate*>(parent)->getMembers();
    // The refused member can only be the last child, as no sibling is added before it is popped.
    // The comparison guards against removing another one.
    if (!children.empty() && children.back().get() == member) children.pop_back();
}

void VarBuilder::callBuildLookup()
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[VarBuilder::callBuildLookup]\n");
    // By the end of the members element its children are popped, so the innermost member is their
    // aggregate again. Running this no earlier means that the lookup is built from the final list,
    // after refused bit fields were taken out.
    Member* member = innermost();
    if (!member && _type) member = _type->_root.get();
    if (member && member->getKind() == Member::Aggregate) static_cast<MemAggregate*>(member)->buildLookup();
}

void VarBuilder::handleHref(MemRefBase& member, const Attributes* attributes)
{
    // Reads the prefix and the kind of the referred type from a path. With the namespace removed,
    // std/enums.xml#day gives the prefix std and, from the file name enums, RT_Enum; the part
    // after the dot is not used. Without the attribute the reference stays as it is.
    const std::string* href = findAttribute(attributes, "href");
    if (!href) return;
    const std::string rest = ResourceBuilder::stripTypesNamespace(*href);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder] invalid 'href'-attribute: >>>%s<<<\n", rest.c_str());
        return;
    }
    // Set before the file name is examined, so the prefix remains even when the kind cannot be
    // determined.
    member._refTypeId.setPrefix(rest.substr(0, slash));
    const size_t dot = rest.find('.', slash + 1);
    if (dot == std::string::npos) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder] invalid 'href'-attribute : >>>%s<<<\n", rest.c_str());
        return;
    }
    // The length leaves out both the slash and the dot: in std/enums.xml they are at 3 and 9, and
    // 9 - 3 - 1 gives the five letters of enums.
    const std::string file = rest.substr(slash + 1, dot - slash - 1);
    ResourceType kind = RT_Invalid;
    if (file == "enums") kind = RT_Enum;
    else if (file == "nvs") kind = RT_NvType;
    else if (file == "cps") kind = RT_CpType;
    if (kind == RT_Invalid) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[VarBuilder] cannot determine type from 'href'-attribute: >>>%s<<<\n", rest.c_str());
        return;
    }
    member.setRefResourceType(kind);
    // Read back because the setter reports nothing itself, and a member that did not take the kind
    // would otherwise go unnoticed.
    if (member._refTypeId.getType() != kind && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[VarBuilder] failed to set ref-type to %s from 'href'-attribute: >>>%s<<<\n",
                        resourceTypeName(kind), rest.c_str());
}

} // namespace builder
} // namespace nvdefs
} // namespace kest
