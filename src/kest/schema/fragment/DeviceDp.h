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
//
// A copy that only has to match another data point's cfg (the host's view of a
// device beside the live one) can read that cfg instead of holding its own
// (shareCfgOf). Whichever of the two changes its cfg first gives the copy one
// of its own, so a change never shows through the other; the live data point
// keeps its cfg object throughout. Changes therefore go through
// getCfgChangeable, setCfg, assign or fromJson.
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

    const dp::DriverDpCfgBase& getCfg() const { return *_cfg; }
    dp::DriverDpCfgBase& getCfgChangeable()
    {
        ownCfg();
        return *_cfg;
    }
    // Assigns into the current cfg, whose kind stays: from the other kind only
    // the shared parts are taken.
    void setCfg(const dp::DriverDpCfgBase& cfg)
    {
        ownCfg();
        _cfg->assign(cfg);
    }

    // The cfg becomes `live`'s, read in place until either side changes it.
    // `live` reads no other's cfg and lends its own to one copy at a time;
    // otherwise, or for `live` itself, nothing changes.
    void shareCfgOf(const DeviceDp& live);
    bool sharesCfg() const { return _cfg && _cfg->_reader.dp; }

    // Creates an empty cfg of the kind given when there is none.
    void ensureCfg(bool isCp);
    // Replaces the cfg by an empty one of the kind the "type" member of the
    // given cfg JSON selects.
    bool createCfg(const json::Value& cfg, base::JsonParsingStack& stack);

private:
    struct CfgByType;

    static dp::DriverDpCfgBase* newCfg(bool isCp);
    // Ends the sharing, if any: the copy that reads another's cfg gets its own.
    void ownCfg();
    bool readsShared() const { return _cfg && _cfg->_reader.dp == this; }

    dp::Dat _dat;
    // Not owned while it names this data point as its reader: then it is the lender's.
    base::Owned<dp::DriverDpCfgBase> _cfg;
};

} // namespace fragment
} // namespace schema
} // namespace kest
