#include "kest/schema/fragment/tagContent/Tag.h"

namespace kest {
namespace schema {
namespace fragment {
namespace tagContent {

Tag::~Tag() = default;

Tag& Tag::assign(const base::JsonSchema& other)
{
    const Map* o = dynamic_cast<const Map*>(&other);
    if (!o || o == this) return *this;
    // Copies, not assignment into existing children: a True cannot take over a group.
    clear();
    for (Map::const_iterator it = o->begin(); it != o->end(); ++it) {
        // The slot first: a failing allocation then leaves a null entry, never a lost object.
        Stored& slot = _map[it->first];
        if (it->second) slot = it->second->clone();
    }
    return *this;
}

bool Tag::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    clear();
    for (const auto& entry : source.getPropertyMap()) {
        stack.push(entry.first);
        base::JsonMemberGuard guard(source, stack, true);
        const json::Value& m = entry.second;
        if (m.isObject()) {
            Stored& slot = _map[entry.first];
            Tag* group = new Tag();
            slot = group;
            if (!group->fromJson(m, stack)) return false;
        } else if (m.asBool()) {
            Stored& slot = _map[entry.first];
            slot = new True();
        }
    }
    return true;
}

bool Tag::isContainer() const { return true; }

bool Tag::isEmpty() const { return empty(); }

True::~True() = default;

bool True::equals(const base::JsonSchema& other) const { return dynamic_cast<const True*>(&other) != nullptr; }

void True::toJson(json::Value& target) const { target.setValue(true); }

bool True::fromJson(const json::Value& source, base::JsonParsingStack&)
{
    return source.isBoolean() && source.asBool();
}

} // namespace tagContent
} // namespace fragment
} // namespace schema
} // namespace kest
