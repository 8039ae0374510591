#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/schema/fragment/dp/Dat.h"
#include "kest/schema/fragment/dp/cfg/Rest.h"

namespace kest {
namespace schema {
namespace fragment {
namespace app {

// A REST-reachable value of an application function block: its value part
// and its access settings. Absent parts are reset to their defaults on read.
class KEST_API Rest : public base::JsonSchema {
public:
    Rest();
    KEST_JSON_SCHEMA_COPY(Rest)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Rest& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    dp::Dat& getDat() { return _dat; }
    const dp::Dat& getDat() const { return _dat; }
    dp::cfg::Rest& getCfg() { return _cfg; }
    const dp::cfg::Rest& getCfg() const { return _cfg; }

private:
    dp::Dat _dat;
    dp::cfg::Rest _cfg;
};

} // namespace app
} // namespace fragment
} // namespace schema
} // namespace kest
