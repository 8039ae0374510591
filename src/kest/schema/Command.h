#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/schema/Object.h"
#include "kest/schema/fragment/Cmd.h"

namespace kest {
namespace schema {

// A command document: the named state commands of one command object, under
// "state", beside the plain meta part.
class KEST_API Command : public Object {
public:
    typedef base::TJsonMap<fragment::Cmd> State;

    Command();
    KEST_JSON_SCHEMA_COPY(Command)
    KEST_SCHEMA_MEMBERS(Object)

    State& getState() { return _state; }
    const State& getState() const { return _state; }

    // The Object part from any document; the commands only from a Command.
    Command& assign(const base::JsonSchema& other) override;
    // Commands compare in insertion order.
    bool equals(const base::JsonSchema& other) const override;
    // "state" only when there are commands.
    void toJson(json::Value& target) const override;
    // A missing or null "state" keeps the commands held.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

private:
    State _state;
};

} // namespace schema
} // namespace kest
