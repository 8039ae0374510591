#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/schema/fragment/dp/Dat.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "kest/schema/fragment/dp/cfg/DriverDpCfg.h"

namespace kest {
namespace schema {
namespace fragment {

// One data point of a function block: its value part "dat" and its
// configuration "cfg", a DriverDpCfg or, for a configuration property, a
// DriverCpCfg. The cfg is never null; its kind follows its "type" on read and
// on assign, never on setCfg.
class KEST_API DeviceDp : public base::JsonSchema {
public:
    // An empty value part and a data-point configuration.
    DeviceDp();
    // An empty value part and a configuration of the kind given.
    explicit DeviceDp(bool isCp);
    DeviceDp(const DeviceDp& other);
    KEST_JSON_SCHEMA_CLONE(DeviceDp)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)
    ~DeviceDp() override;

    DeviceDp& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // JSON null changes nothing. Otherwise the cfg is rebuilt from scratch,
    // of the kind its "type" names.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    dp::Dat& getDat() { return _dat; }
    const dp::Dat& getDat() const { return _dat; }
    void setDat(const dp::Dat& dat) { _dat.assign(dat); }

    dp::DriverDpCfgBase& getCfg() { return *_cfg; }
    const dp::DriverDpCfgBase& getCfg() const { return *_cfg; }
    // Assigns into the current cfg, whose kind stays: from the other kind only
    // the shared parts are taken.
    void setCfg(const dp::DriverDpCfgBase& cfg) { _cfg->assign(cfg); }

    // Creates an empty cfg of the kind given when there is none.
    void ensureCfg(bool isCp);
    // Replaces the cfg by an empty one of the kind the "type" member of the
    // given cfg JSON selects.
    bool createCfg(const json::Value& cfg, base::JsonParsingStack& stack);

private:
    struct CfgByType;

    static dp::DriverDpCfgBase* newCfg(bool isCp);

    dp::Dat _dat;
    base::Owned<dp::DriverDpCfgBase> _cfg;
};

} // namespace fragment
} // namespace schema
} // namespace kest
