/*
 * Supplies neutral defaults for tag tree nodes: copying, reading and writing do nothing, and
 * reading reports success.
 */
#include "kest/schema/fragment/TagContent.h"

namespace kest {
namespace schema {
namespace fragment {

TagContent::~TagContent() = default;

TagContent& TagContent::assign(const base::JsonSchema&) { return *this; }

bool TagContent::equals(const base::JsonSchema& other) const
{
    // The cast takes a pointer because a failed reference cast would throw instead of giving null.
    return dynamic_cast<const TagContent*>(&other) != nullptr;
}

void TagContent::toJson(json::Value&) const {}

bool TagContent::fromJson(const json::Value&, base::JsonParsingStack&) { return true; }

bool TagContent::isContainer() const { return false; }

bool TagContent::isEmpty() const { return false; }

} // namespace fragment
} // namespace schema
} // namespace kest
