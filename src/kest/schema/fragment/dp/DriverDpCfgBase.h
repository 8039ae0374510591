#pragma once

#include "kest/schema/fragment/DpAddress.h"
#include "kest/schema/fragment/dp/Cfg.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {
class DeviceDp;
namespace dp {

// The driver part of a data-point configuration: how the value is reached and
// handled on the bus. Times are seconds. The two concrete kinds are
// cfg::DriverDpCfg (a data point) and cfg::DriverCpCfg (a configuration property).
class KEST_API DriverDpCfgBase : public Cfg {
public:
    enum E_Direction : int32_t {
        DIR_IN = 1,
        DIR_OUT = 2,
        DIR_INOUT = 3,
    };
    enum E_Event : int32_t {
        EV_POWERUP = 1,
        EV_CHANGESONLY = 2,
        EV_ALWAYS = 3,
    };
    enum E_DynamicType : int32_t {
        DT_STATIC = 1,
        DT_DYNAMIC = 2,
        DT_CHANGEABLE = 3,
    };

    static const std::string str_dpType;
    static const std::string str_cpType;
    static const std::string str_faultLength;

    // The type text is the configuration property's when isCp is set.
    explicit DriverDpCfgBase(bool isCp);
    DriverDpCfgBase(const DriverDpCfgBase& other);
    ~DriverDpCfgBase() override;

    KEST_SCHEMA_MEMBERS(Cfg)
    DriverDpCfgBase* clone() const override = 0;
    DriverDpCfgBase& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // "length" outside 0..65535 is a fault.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // Timing of a data point; a configuration property has none (absent, 0.0,
    // setting does nothing).
    virtual bool hasPropagationHeartbeat() const;
    virtual float getPropagationHeartbeat() const;
    virtual void setPropagationHeartbeat(float seconds);
    virtual void clearPropagationHeartbeat();
    virtual bool hasPropagationThrottle() const;
    virtual float getPropagationThrottle() const;
    virtual void setPropagationThrottle(float seconds);
    virtual void clearPropagationThrottle();
    virtual bool hasMaxRcvTime() const;
    virtual float getMaxRcvTime() const;
    virtual void setMaxRcvTime(float seconds);
    virtual void clearMaxRcvTime();
    virtual bool hasPropagationThreshold() const;
    virtual float getPropagationThreshold() const;
    virtual void setPropagationThreshold(float threshold);
    virtual void clearPropagationThreshold();
    virtual bool hasPersistent() const = 0;
    virtual bool getPersistent() const = 0;
    virtual void setPersistent(bool persistent) = 0;
    virtual void clearPersistent() = 0;

    DriverDpCfgBase& operator=(const DriverDpCfgBase& other)
    {
        assign(other);
        return *this;
    }

    // A configuration property's type text.
    bool isCp() const { return getType() == str_cpType; }

    E_Direction getDirection() const { return _direction; }
    void setDirection(E_Direction direction) { _direction = direction; }
    bool hasDirection() const { return true; }
    void clearDirection() { _direction = DIR_IN; }

    int32_t getHandle() const { return _handle; }
    void setHandle(int32_t handle) { _handle = handle; }
    bool hasHandle() const { return true; }
    void clearHandle() { _handle = -1; }

    int32_t getLength() const { return _length; }
    void setLength(int32_t length) { _length = length; }
    bool hasLength() const { return true; }
    void clearLength() { _length = 0; }

    DpAddress& getAddress() { return _rare.changeable().address; }
    const DpAddress& getAddress() const { return _rare.get().address; }

    double getFactor() const { return _rare.get().factor.get(); }
    void setFactor(double factor) { _rare.changeable().factor.set(factor); }
    bool hasFactor() const { return _rare.get().factor.has(); }
    void clearFactor() { _rare.clear(&Rare::factor); }

    double getOffset() const { return _rare.get().offset.get(); }
    void setOffset(double offset) { _rare.changeable().offset.set(offset); }
    bool hasOffset() const { return _rare.get().offset.has(); }
    void clearOffset() { _rare.clear(&Rare::offset); }

    float getPollRate() const { return _rare.get().pollRate.get(); }
    void setPollRate(float seconds) { _rare.changeable().pollRate.set(seconds); }
    bool hasPollRate() const { return _rare.get().pollRate.has(); }
    void clearPollRate() { _rare.clear(&Rare::pollRate); }

    E_Event getEvent() const { return _rare.get().event.get(); }
    void setEvent(E_Event event) { _rare.changeable().event.set(event); }
    bool hasEvent() const { return _rare.get().event.has(); }
    void clearEvent() { _rare.clear(&Rare::event); }

    bool getReadOnly() const { return _rare.get().readOnly.get(); }
    void setReadOnly(bool value) { _rare.changeable().readOnly.set(value); }
    bool hasReadOnly() const { return _rare.get().readOnly.has(); }
    void clearReadOnly() { _rare.clear(&Rare::readOnly); }

    bool getUseAuthentication() const { return _rare.get().useAuthentication.get(); }
    void setUseAuthentication(bool value) { _rare.changeable().useAuthentication.set(value); }
    bool hasUseAuthentication() const { return _rare.get().useAuthentication.has(); }
    void clearUseAuthentication() { _rare.clear(&Rare::useAuthentication); }

    E_DynamicType getDynamicType() const { return _dynamicType; }
    void setDynamicType(E_DynamicType dynamicType) { _dynamicType = dynamicType; }
    bool hasDynamicType() const { return true; }
    void clearDynamicType() { _dynamicType = DT_STATIC; }

    // "in" and "out"; any other text is in-out.
    static E_Direction toDirection(const std::string& text);
    // "PowerUp" and "ChangesOnly"; any other text is Always.
    static E_Event toEvent(const std::string& text);
    // Any text other than "dynamic" and "changeable" is static.
    static E_DynamicType toDynamicType(const std::string& text);
    // The empty text for a number outside the enumeration.
    static const std::string& toString(E_Direction direction);
    static const std::string& toString(E_Event event);
    static const std::string& toString(E_DynamicType dynamicType);

private:
    // What most data points leave absent.
    struct Rare {
        DpAddress address;
        base::Opt<double> factor{0.0};
        base::Opt<double> offset{0.0};
        base::Opt<float> pollRate{-1.0f};
        base::Opt<E_Event> event{EV_ALWAYS};
        base::Opt<bool> readOnly;
        base::Opt<bool> useAuthentication;
        // As a read without them leaves them.
        static Rare cleared()
        {
            Rare rare;
            rare.pollRate.clear();
            rare.event.clear();
            return rare;
        }
    };

    E_Direction _direction;
    int32_t _handle;
    int32_t _length;
    E_DynamicType _dynamicType;
    base::Group<Rare> _rare;

    friend class fragment::DeviceDp;
    // The data point that reads this cfg in place of one of its own (DeviceDp::shareCfgOf).
    // Kept here, not in the two data points: one cfg stands for both. A copy has none.
    struct Reader {
        Reader() = default;
        Reader(const Reader&) {}
        Reader& operator=(const Reader&) { return *this; }
        DeviceDp* dp = nullptr;
    };
    mutable Reader _reader;
};

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
