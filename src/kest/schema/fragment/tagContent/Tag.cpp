#include "kest/schema/fragment/tagContent/Tag.h"

namespace kest {
namespace schema {
namespace fragment {
namespace tagContent {

Tag::Tag(const Tag& other) : Map(other) {}

Tag::~Tag() = default;

Tag* Tag::clone() const { return new Tag(*this); }

Tag& Tag::assign(const base::JsonSchema& other)
{
    const Map* o = dynamic_cast<const Map*>(&other);
    if (!o || o == this) return *this;
    // Copies, not assignment into existing children: a True cannot take over a group.
    clear();
    for (Map::const_iterator it = o->begin(); it != o->end(); ++it)
        _map[it->first] = it->second ? it->second->clone() : nullptr;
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
            Tag* group = new Tag();
            _map[entry.first] = group;
            if (!group->fromJson(m, stack)) return false;
        } else if (m.asBool()) {
            _map[entry.first] = new True();
        }
    }
    return true;
}

bool Tag::isContainer() const { return true; }

bool Tag::isEmpty() const { return empty(); }

True::~True() = default;

True* True::clone() const { return new True(*this); }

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
