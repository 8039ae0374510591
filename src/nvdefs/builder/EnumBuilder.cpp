/*
 * Turns the parse events of an "enumt" item into an EnumType. The name maps translate element
 * starts, ends and texts into events, and the transition table picks the next state and the action
 * for processAction. A member takes two steps: its start tag leaves the name in _actString, and
 * the text of its "value" element then adds number and name to the type. The end of the item hands
 * the finished type over and resets the builder for the next one.
 */
#include "nvdefs/builder/EnumBuilder.h"

#include "nvdefs/EnumType.h"

#include "kest/util/StringUtils.h"

namespace kest {
namespace nvdefs {
namespace builder {

using base::Logger;

// Each row reads: current state, event, next state, action. Comments and refs have no end event
// here, as their elements are skipped whole and the state stays the same.
const Transition EnumTransitionTable::rows[] = {
    {PS_Begin, PE_enum, PS_Item, PA_setIdAndIndex},
    {PS_Item, PE_members, PS_Members, PA_none},
    {PS_Item, PE_refs, PS_Item, PA_skipElement},
    {PS_Item, PE_enum_end, PS_End, PA_callDone},
    {PS_Members, PE_member, PS_InMember, PA_setActEnumString},
    {PS_Members, PE_members_end, PS_Item, PA_none},
    {PS_InMember, PE_value_value, PS_InMember, PA_addEnumMember},
    {PS_InMember, PE_comment, PS_InMember, PA_skipElement},
    {PS_InMember, PE_member_end, PS_Members, PA_none},
};
const size_t EnumTransitionTable::rowCount = sizeof(rows) / sizeof(rows[0]);

const char* EnumTransitionTable::eventName(int32_t event)
{
    // Indexed by the event number, so the order has to follow PEvent exactly; a new event needs
    // its name at the same position.
    static const char* const names[] = {"PE_None",       "PE_enum",        "PE_members",  "PE_member", "PE_value_value",
                                        "PE_member_end", "PE_members_end", "PE_comment", "PE_refs",   "PE_enum_end"};
    return nameOf(names, event, "(unknown PEvent)");
}

const char* EnumTransitionTable::stateName(int32_t state)
{
    // In the order of PState.
    static const char* const names[] = {"PS_Begin", "PS_Item", "PS_Members", "PS_InMember", "PS_End"};
    return nameOf(names, state, "(unknown PState)");
}

const char* EnumTransitionTable::actionName(int32_t action)
{
    // In the order of PAction.
    static const char* const names[] = {"PA_none",         "PA_setIdAndIndex", "PA_setActEnumString",
                                        "PA_addEnumMember", "PA_skipElement",  "PA_callDone"};
    return nameOf(names, action, "(unknown PAction)");
}

namespace {

using T = EnumTransitionTable;

// Element names to the events of the table, for starts, ends and values.
const EventMap& startEvents()
{
    static const EventMap events = {
        {"enumt", T::PE_enum}, {"members", T::PE_members}, {"e-member", T::PE_member}, {"comment", T::PE_comment}, {"refs", T::PE_refs}};
    return events;
}

// Every container that moves the table into a deeper state needs its end listed here, or the table
// could not step back out.
const EventMap& endEvents()
{
    static const EventMap events = {
        {"enumt", T::PE_enum_end}, {"members", T::PE_members_end}, {"e-member", T::PE_member_end}};
    return events;
}

const EventMap& valueEvents()
{
    // Only the text of "value" matters; it is the number that belongs to the id read from the
    // enclosing "e-member".
    static const EventMap events = {{"value", T::PE_value_value}};
    return events;
}

} // namespace

EnumBuilder::EnumBuilder(BuilderMaster* master)
    : TableItemBuilder(master, "EnumBuilder", startEvents(), endEvents(), valueEvents())
{
}

EnumBuilder::~EnumBuilder() = default;

// Returns to the state before any item and deletes a type that has not been handed over.
void EnumBuilder::reset()
{
    _state = PS_Begin;
    _actString.clear();
    _type.reset();
}

void EnumBuilder::processAction(int32_t action, const Attributes* attributes, const std::string* value)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[EnumBuilder::processAction] %s\n", actionName(action));
    switch (action) {
    case PA_setIdAndIndex:
        // The type has to exist before setIdAndIndex can fill it; a type left from an unfinished
        // item is deleted here.
        _type.reset(new EnumType());
        setIdAndIndex(*_type, attributes);
        break;
    case PA_setActEnumString:
        if (!attributes || attributes->empty()) {
            if (Logger::_logLevel >= Logger::WARN) Logger::warning("[EnumBuilder] missing attributes in enum member\n");
        } else if (const std::string* id = findAttribute(attributes, "id")) {
            // Held until the member's value arrives, as the number comes in a later event.
            _actString = *id;
        } else if (Logger::_logLevel >= Logger::WARN) {
            Logger::warning("[EnumBuilder] missing attribute 'id' in enum member\n");
        }
        break;
    case PA_addEnumMember:
        if (value) addEnumMember(*value);
        break;
    case PA_skipElement: skipElement(); break;
    case PA_callDone:
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[EnumBuilder::callDone]\n");
        // release gives up ownership first, so the reset that follows does not delete the type
        // just handed over.
        handOver(_type.release());
        reset();
        break;
    default: break;
    }
}

void EnumBuilder::addEnumMember(const std::string& text)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[EnumBuilder::addEnumMember] %s -> %s\n", _actString.c_str(), text.c_str());
    if (!_type) return;
    const int32_t number = util::StringUtils::toInt32(text);
    // Members are stored as signed 8-bit numbers, and VarType converts an enum as one byte. So 127
    // is added, while 128 is logged and left out instead of wrapping to -128.
    if (number >= -128 && number <= 127) {
        _type->addMember(static_cast<int8_t>(number), _actString);
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[EnumBuilder] %s -> %s (overflow)\n", _actString.c_str(), text.c_str());
    }
    // The name is used up even when the number was out of range, so it cannot pass to the next
    // member.
    _actString.clear();
}

} // namespace builder
} // namespace nvdefs
} // namespace kest
