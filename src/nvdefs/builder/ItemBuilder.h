#pragma once

#include "kest/base/Logger.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace kest {
namespace nvdefs {

class BaseType;

namespace builder {

// Attributes of one element by local name.
typedef std::map<std::string, std::string> Attributes;

// The attribute of that name; null when absent or without attributes.
const std::string* findAttribute(const Attributes* attributes, const char* name);

// What an item builder asks of the resource builder reading the file.
class BuilderMaster {
public:
    virtual ~BuilderMaster();
    // Takes a finished type over.
    virtual void addItem(BaseType* type) = 0;
    virtual void onItemBuildDone() = 0;
    // The dictionary's text of an id; null when there is none.
    virtual const std::string* lookupString(const std::string& id) const = 0;
    // The rest of the element being started produces no callbacks.
    virtual void skipElement() = 0;
};

// Base of the builders of one kind of item (enumerations, NV and CP types, profiles).
class ItemBuilder {
public:
    explicit ItemBuilder(BuilderMaster* master) : _master(master) {}
    ItemBuilder(const ItemBuilder&) = delete;
    ItemBuilder& operator=(const ItemBuilder&) = delete;
    virtual ~ItemBuilder();

    // Prepares for the next item.
    virtual void reset();
    virtual void onElement(const std::string& name, const Attributes& attributes) = 0;
    virtual void onElementEnd(const std::string& name) = 0;
    virtual void onValue(const std::string& name, const std::string& text) = 0;

protected:
    // Hands a finished type to the master (deleted without one) and reports the item done.
    void handOver(BaseType* type);
    const std::string* lookupString(const std::string& id) const;
    void skipElement();
    // The item's "id" and "idx"; "char_encoding_t" marks the encoding enumeration.
    void setIdAndIndex(BaseType& type, const Attributes* attributes);
    BuilderMaster* _master;
};

// Element names to the events of a builder.
typedef std::unordered_map<std::string, int32_t> EventMap;
// The event of an element name; 0 for a name the map does not know.
int32_t eventOf(const EventMap& events, const std::string& name);

// Base of the transition-table classes: what a row's action does.
class TransitionTable {
public:
    virtual ~TransitionTable();
    virtual void processAction(int32_t action, const Attributes* attributes, const std::string* value) = 0;
};

// One row of a builder's transition table.
struct Transition {
    int32_t state;
    int32_t event;
    int32_t next;
    int32_t action;
};

// The first row for the state and the event; null when none.
const Transition* findTransition(const Transition* rows, size_t count, int32_t state, int32_t event);

// An item builder's state machine over its transition table. The table class gives the
// rows, the names of states, events and actions, and processAction.
template <typename Table> class TStateMachine : public Table {
public:
    void processEvent(int32_t event, const Attributes* attributes, const std::string* value)
    {
        using base::Logger;
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[TStateMachine::processEvent] %s value=%s\n", Table::eventName(event),
                          value ? value->c_str() : "");
        if (event == 0) return;
        const Transition* row = findTransition(Table::rows, Table::rowCount, _state, event);
        if (!row) return;
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[VarBuilder::processEvent] %s [%s]-> %s\n", Table::stateName(_state),
                          Table::eventName(event), Table::stateName(row->next));
        _state = row->next;
        if (row->action != 0) this->processAction(row->action, attributes, value);
    }

    int32_t _state = 0;
};

// An item builder driven by its transition table: element starts, ends and values become
// the events that three maps give their names.
template <typename Table> class TableItemBuilder : public ItemBuilder, public TStateMachine<Table> {
public:
    TableItemBuilder(BuilderMaster* master, const char* name, const EventMap& starts, const EventMap& ends,
                     const EventMap& values)
        : ItemBuilder(master), _name(name), _starts(starts), _ends(ends), _values(values)
    {
    }

    void onElement(const std::string& name, const Attributes& attributes) override
    {
        const int32_t event = eventOf(_starts, name);
        traceElement("onElement] <", name, event);
        this->processEvent(event, &attributes, nullptr);
    }

    void onElementEnd(const std::string& name) override
    {
        const int32_t event = eventOf(_ends, name);
        traceElement("onElementEnd] </", name, event);
        this->processEvent(event, nullptr, nullptr);
    }

    void onValue(const std::string& name, const std::string& text) override
    {
        using base::Logger;
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[%s::onValue] element=<%s> value='%s'\n", _name, name.c_str(), text.c_str());
        this->processEvent(eventOf(_values, name), nullptr, &text);
    }

private:
    void traceElement(const char* what, const std::string& name, int32_t event) const
    {
        using base::Logger;
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[%s::%s%s> ==> %s / %s\n", _name, what, name.c_str(), Table::stateName(this->_state),
                          Table::eventName(event));
    }

    const char* _name;
    const EventMap& _starts;
    const EventMap& _ends;
    const EventMap& _values;
};

// The name at a value of a table of names, or the fallback.
template <size_t N> const char* nameOf(const char* const (&names)[N], int32_t value, const char* fallback)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : fallback;
}

} // namespace builder
} // namespace nvdefs
} // namespace kest
