#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Unique.h"
#include "kest/driver/Lifecycle.h"

#include <map>
#include <string>

namespace kest {
namespace rest {
class RestRequest;
}
namespace schema {
namespace fragment {
class DeviceFb;
}
}
namespace driver {

class Device;
class Dp;

// The driver's live object for one function block of a device; owns its data points.
class KEST_API Fb : public base::Unique, public Lifecycle {
public:
    typedef std::map<std::string, Dp*> DpMap;

    Fb();
    ~Fb() override;
    Fb(const Fb&) = delete;
    Fb& operator=(const Fb&) = delete;

    virtual void setDevice(Device* device) { _device = device; }
    // A data point of this block has a new value (posted, one driver step later).
    virtual void onDpDatUpdate(const std::string& dpId, Dp& dp);
    // A request to one of the block's REST data points; true when the block takes it
    // and answers it itself.
    virtual bool onRestDp(const std::string& dpId, rest::RestRequest& request);

    Device* getDevice() const { return _device; }
    schema::fragment::DeviceFb* getCfg() const { return _cfg; }
    void setCfg(schema::fragment::DeviceFb* cfg) { _cfg = cfg; }
    DpMap& getDps() { return _dps; }
    Dp* getDpByName(const std::string& id) const;

    void keysUpdated() override;
    void commit() override;

private:
    schema::fragment::DeviceFb* _cfg = nullptr;
    Device* _device = nullptr;
    DpMap _dps;
};

} // namespace driver
} // namespace kest
