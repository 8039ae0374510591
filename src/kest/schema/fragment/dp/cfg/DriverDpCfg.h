/*
 * Keeps five optional settings of a data point in one group and serves them through the virtual
 * accessors of DriverDpCfgBase. Code that holds only the base class can therefore set and read
 * them, where a configuration property would ignore the timing calls. Getters go through get() and
 * setters through changeable() on the group, and clearing hands it the field's pointer. The table
 * in the source file writes JSON through these accessors, so an override in a derived class
 * changes what is written.
 */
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

    bool hasPropagationHeartbeat() const override { return _rare.get().propagationHeartbeat.has(); }
    float getPropagationHeartbeat() const override { return _rare.get().propagationHeartbeat.get(); }
    void setPropagationHeartbeat(float seconds) override { _rare.changeable().propagationHeartbeat.set(seconds); }
    void clearPropagationHeartbeat() override { _rare.clear(&Rare::propagationHeartbeat); }
    bool hasPropagationThrottle() const override { return _rare.get().propagationThrottle.has(); }
    float getPropagationThrottle() const override { return _rare.get().propagationThrottle.get(); }
    void setPropagationThrottle(float seconds) override { _rare.changeable().propagationThrottle.set(seconds); }
    void clearPropagationThrottle() override { _rare.clear(&Rare::propagationThrottle); }
    bool hasMaxRcvTime() const override { return _rare.get().maxRcvTime.has(); }
    float getMaxRcvTime() const override { return _rare.get().maxRcvTime.get(); }
    void setMaxRcvTime(float seconds) override { _rare.changeable().maxRcvTime.set(seconds); }
    void clearMaxRcvTime() override { _rare.clear(&Rare::maxRcvTime); }
    bool hasPropagationThreshold() const override { return _rare.get().propagationThreshold.has(); }
    float getPropagationThreshold() const override { return _rare.get().propagationThreshold.get(); }
    void setPropagationThreshold(float threshold) override { _rare.changeable().propagationThreshold.set(threshold); }
    void clearPropagationThreshold() override { _rare.clear(&Rare::propagationThreshold); }
    // Unlike in DriverCpCfg, the flag may be absent here, so a false from getPersistent() needs
    // hasPersistent() to tell whether it was set.
    bool hasPersistent() const override { return _rare.get().persistent.has(); }
    bool getPersistent() const override { return _rare.get().persistent.get(); }
    void setPersistent(bool persistent) override { _rare.changeable().persistent.set(persistent); }
    void clearPersistent() override { _rare.clear(&Rare::persistent); }

private:
    // What most data points leave absent.
    struct Rare {
        // The -1 is only the starting number of a new object; cleared() leaves it out, so the
        // number alone does not show presence.
        base::Opt<float> propagationHeartbeat{-1.0f};
        base::Opt<float> propagationThrottle{-1.0f};
        base::Opt<float> maxRcvTime{-1.0f};
        base::Opt<float> propagationThreshold{0.0f};
        // cleared() has one empty pair of braces for each of the five fields, in order. A sixth
        // field without its own pair would take its default initializer there instead of the empty
        // state.
        base::Opt<bool> persistent;
        // As a read without them leaves them.
        static Rare cleared() { return Rare{{}, {}, {}, {}, {}}; }
    };

    base::Group<Rare> _rare;
};

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
