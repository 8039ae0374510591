#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Unique.h"
#include "kest/base/Uri.h"
#include "kest/driver/Lifecycle.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace schema {
namespace fragment {
class DeviceDp;
class DeviceFb;
}
}
namespace driver {

class Device;
class Dp;
class Driver;

// The driver's live object for one function block of a device, addressed as
// "/~/<device id>/fb/<name>". Its configuration is the block's fragment in the
// device document; it owns the data points made from the fragment's "dp" map.
class KEST_API Fb : public base::Unique, public Lifecycle {
public:
    typedef std::map<std::string, Dp*> DpMap;

    Fb();
    ~Fb() override;
    Fb(const Fb&) = delete;
    Fb& operator=(const Fb&) = delete;

    virtual void setDevice(Device* device) { _device = device; }
    virtual void processRestGet(rest::RestRequest& request);
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestPutDp(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);
    virtual void processRestDeleteDp(rest::RestRequest& request);
    // PUT or DELETE of the whole data-point collection.
    virtual void processRest_DpColl(rest::RestRequest& request);
    // A data point has a new value (posted, one driver step later).
    virtual void onDpDatUpdate(const std::string& dpId, Dp& dp);
    // A data point was created or its configuration changed (at once).
    virtual void onDpCfgUpdate(const std::string& dpId, Dp& dp);
    virtual void inheritProperties(const schema::fragment::DeviceFb& previous);
    virtual void inheritPropertiesToTemplate(schema::fragment::DeviceFb& templateCfg) const;
    // A REST data-point request for one of the block's data points; true when handled.
    virtual bool onRestDp(const std::string& dpId, rest::RestRequest& request);
    virtual void processRestPutMeta(rest::RestRequest& request);
    virtual void processRest_MetaFragment(rest::RestRequest& request);

    // --- life cycle ---
    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    void beforeDelete() override;
    // The data points follow the configuration without hooks; missing ones are made.
    void commit() override;

    // --- configuration ---
    Device* getDevice() const { return _device; }
    Driver* getDriver() const;
    schema::fragment::DeviceFb* getCfg() const { return _cfg; }
    void setCfg(schema::fragment::DeviceFb* cfg) { _cfg = cfg; }
    // Marks the device changed first.
    schema::fragment::DeviceFb* getCfgChangeable();
    schema::fragment::DeviceFb* getCfgOld() const { return _cfgOld.get(); }
    void deleteCfgOld();
    // The base keeps no previous configuration.
    virtual void populateCfgOld();
    bool getGetRequested() const { return _getRequested; }
    void setGetRequested(bool requested) { _getRequested = requested; }
    // The meta "type"; empty without configuration.
    const std::string& getType() const;
    base::Uri getUri() const;
    // "<device label>/<block label>", for logs.
    std::string getReadableName() const;

    // --- data points ---
    DpMap& getDps() { return _dps; }
    const DpMap& getDps() const { return _dps; }
    Dp* getDp(const base::Uri& uri) const;
    Dp* getDpByName(const std::string& id) const;
    // The name the data point is held under; empty when it is not this block's.
    const std::string& getDpId(const Dp& dp) const;
    // The data point's fragment in the device's origin; null when unknown there.
    const schema::fragment::DeviceDp* getDpOrigin(const Dp& dp) const;
    // The data point's value; null (logged) without data point or value.
    const json::Value* getDpValueObj(const std::string& id) const;
    // A new data point under the id with a copy of the fragment (a default one when
    // none); null without device, for an empty or taken id, or when the driver makes none.
    Dp* addDp(const std::string& id, const schema::fragment::DeviceDp* fragment);
    bool deleteDp(const std::string& id);
    // Removes the data points whose ids are not in the set; the configuration stays.
    void cleanupDps(const std::set<std::string>& keep);
    void updateDps(bool silent);
    void updateDp(bool silent, Dp& dp, schema::fragment::DeviceDp* fragment);
    // Sets a data point's value from code and reports it. The held value is taken
    // (the holder is left null); with a sub-path only that member of the value is set,
    // and a null holder removes it. With onlyIfChanged an equal value reports nothing.
    void setDpValueObj(const std::string& id, json::Value& value, const std::string* subPath, bool onlyIfChanged);

    // --- origin (the device's copy of what the host has) ---
    void applyDatChangesToOrigin(Dp& dp, schema::fragment::DeviceFb& origin);
    void applyDpChangesToOrigin(Dp& dp, schema::fragment::DeviceFb& origin);

    // --- reports (interface mode 1 only) ---
    void sendAsRestResponse();
    void sendMetaAsRestResponse();

    // --- bus side ---
    // Every bus data point re-issues its pending work; true when there is one.
    bool goOnline();
    // The first bus data point that issues a request; false when none did.
    bool tryGoOnline();
    void removePendingMessages();

    void inheritDpsToTemplate(schema::fragment::DeviceFb& templateCfg) const;

protected:
    Dp* addNewDp(const std::string& id, schema::fragment::DeviceDp* fragment);
    void deleteDp(DpMap::iterator position);

private:
    // The block's name in its device; empty without one.
    const std::string& getId() const;
    // Below "dat" a raw value written for a typed data point becomes its type.
    void handleDpDatUpdateWithValueType(Dp& dp, const json::Value* oldValue, const std::string& valueType);

    schema::fragment::DeviceFb* _cfg = nullptr;
    Device* _device = nullptr;
    DpMap _dps;
    std::unique_ptr<schema::fragment::DeviceFb> _cfgOld;
    bool _getRequested = false;
};

} // namespace driver
} // namespace kest
