#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/schema/fragment/forward/Target.h"

namespace kest {
namespace schema {
namespace fragment {

// The targets one source path of a data point forwards to: target URI to a
// Simple (JSON true) or a Complex (an object) target, in insertion order.
class KEST_API Forward : public base::JsonSchema {
public:
    typedef base::TJsonMap<forward::Target> Targets;

    Forward();
    KEST_JSON_SCHEMA_COPY(Forward)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    // The other's keys in its order; a target of another kind at the same key
    // copies nothing.
    Forward& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // true gives a Simple, an object a Complex; any other member is skipped.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    Targets& operator()() { return _targets; }
    const Targets& operator()() const { return _targets; }

private:
    Targets _targets;
};

} // namespace fragment
} // namespace schema
} // namespace kest
