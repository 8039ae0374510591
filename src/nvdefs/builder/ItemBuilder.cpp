/*
 * Links the item builders to their master and supplies the two lookups that drive a transition
 * table. A builder turns an element name into an event with eventOf, finds its row with
 * findTransition and runs the row's action. The finished type then leaves through handOver.
 * Without a master, string lookups find nothing and skipping does nothing.
 */
#include "nvdefs/builder/ItemBuilder.h"

#include "nvdefs/BaseType.h"

#include "kest/util/StringUtils.h"

namespace kest {
namespace nvdefs {
namespace builder {

using base::Logger;

BuilderMaster::~BuilderMaster() = default;

ItemBuilder::~ItemBuilder() = default;

void ItemBuilder::reset() {}

void ItemBuilder::handOver(BaseType* type)
{
    if (!_master) {
        delete type;
        return;
    }
    // The type is filed before the item is reported done, because the report moves the master out
    // of the item's state.
    _master->addItem(type);
    _master->onItemBuildDone();
}

const std::string* ItemBuilder::lookupString(const std::string& id) const
{
    return _master ? _master->lookupString(id) : nullptr;
}

void ItemBuilder::skipElement()
{
    if (_master) _master->skipElement();
}

const std::string* findAttribute(const Attributes* attributes, const char* name)
{
    if (!attributes) return nullptr;
    auto it = attributes->find(name);
    return it == attributes->end() ? nullptr : &it->second;
}

void ItemBuilder::setIdAndIndex(BaseType& type, const Attributes* attributes)
{
    if (!attributes || attributes->empty()) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("[ItemBuilder] missing attributes in member\n");
        return;
    }
    if (const std::string* id = findAttribute(attributes, "id")) {
        type._typeId.setId(*id);
        // Compared with the raw id, as a builder may strip a prefix from it after this call.
        if (*id == "char_encoding_t") type.setFlag(BaseType::F_CharEncoding);
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[ItemBuilder] missing attribute 'id' in item\n");
    }
    if (const std::string* index = findAttribute(attributes, "idx")) {
        type._index = util::StringUtils::toInt32(*index);
    } else if (Logger::_logLevel >= Logger::WARN) {
        Logger::warning("[ItemBuilder] missing attribute 'idx' in item\n");
    }
}

TransitionTable::~TransitionTable() = default;

int32_t eventOf(const EventMap& events, const std::string& name)
{
    auto it = events.find(name);
    // Event 0 makes processEvent return before it searches the rows, so an unknown element leaves
    // the state alone.
    return it == events.end() ? 0 : it->second;
}

const Transition* findTransition(const Transition* rows, size_t count, int32_t state, int32_t event)
{
    for (size_t i = 0; i < count; ++i)
        if (rows[i].state == state && rows[i].event == event) return &rows[i];
    return nullptr;
}

} // namespace builder
} // namespace nvdefs
} // namespace kest
