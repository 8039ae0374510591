#pragma once

#include "kest/schema/fragment/dp/DriverDpCfgBase.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

// Configuration of an ordinary data point ("/~/type/dpCfg"), with its
// heartbeat, throttle, receive-timeout and threshold settings.
class KEST_API DriverDpCfg : public DriverDpCfgBase {
public:
    DriverDpCfg();
    KEST_JSON_SCHEMA_COPY(DriverDpCfg)
    KEST_SCHEMA_MEMBERS(DriverDpCfgBase)

    // From a DriverCpCfg only the shared parts are taken.
    DriverDpCfg& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    bool hasPropagationHeartbeat() const override { return _propagationHeartbeat.has(); }
    float getPropagationHeartbeat() const override { return _propagationHeartbeat.get(); }
    void setPropagationHeartbeat(float seconds) override { _propagationHeartbeat.set(seconds); }
    void clearPropagationHeartbeat() override { _propagationHeartbeat.clear(); }
    bool hasPropagationThrottle() const override { return _propagationThrottle.has(); }
    float getPropagationThrottle() const override { return _propagationThrottle.get(); }
    void setPropagationThrottle(float seconds) override { _propagationThrottle.set(seconds); }
    void clearPropagationThrottle() override { _propagationThrottle.clear(); }
    bool hasMaxRcvTime() const override { return _maxRcvTime.has(); }
    float getMaxRcvTime() const override { return _maxRcvTime.get(); }
    void setMaxRcvTime(float seconds) override { _maxRcvTime.set(seconds); }
    void clearMaxRcvTime() override { _maxRcvTime.clear(); }
    bool hasPropagationThreshold() const override { return _propagationThreshold.has(); }
    float getPropagationThreshold() const override { return _propagationThreshold.get(); }
    void setPropagationThreshold(float threshold) override { _propagationThreshold.set(threshold); }
    void clearPropagationThreshold() override { _propagationThreshold.clear(); }
    bool hasPersistent() const override { return _persistent.has(); }
    bool getPersistent() const override { return _persistent.get(); }
    void setPersistent(bool persistent) override { _persistent.set(persistent); }
    void clearPersistent() override { _persistent.clear(); }

private:
    base::Opt<float> _propagationHeartbeat;
    base::Opt<float> _propagationThrottle;
    base::Opt<float> _maxRcvTime;
    base::Opt<float> _propagationThreshold;
    base::Opt<bool> _persistent;
};

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
