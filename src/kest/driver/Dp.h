#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Timer.h"
#include "kest/base/TimerProxy.h"
#include "kest/base/Unique.h"
#include "kest/base/Uri.h"
#include "kest/driver/Lifecycle.h"

#include <cstdint>
#include <ctime>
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
namespace dp {
class Dat;
class DriverDpCfgBase;
}
namespace forward {
class Target;
}
}
}
namespace driver {

class Channel;
class Device;
class Driver;
class Fb;

// The driver's live object for one data point (or configuration property) of a
// function block, addressed as "/~/<device>/fb/<fb>/dp/<id>". Its configuration and
// value are the data point's fragment in the block's configuration. Host writes
// reach the bus through the driver, values from the bus are reported to the host.
class KEST_API Dp : public base::Unique, public Lifecycle, public base::ITimerListener {
public:
    enum PendingAction : int32_t {
        PendingAction_None = 0,
        PendingAction_Read = 1,
        PendingAction_Write = 2,
        PendingAction_ReadWrite = 3,
    };

    enum DpStatus : int32_t {
        DpStatus_Offline = 0,
        DpStatus_Invalid = 1,
        DpStatus_TypeMismatch = 2,
        DpStatus_Unknown = 3,
        DpStatus_Alarm = 4,
        DpStatus_Error = 5,
    };

    // Value types.
    static const std::string typeAny;      // "/~/type/value/any"
    static const std::string typeRawHex;   // "/~/type/value/rawHex"
    static const std::string typeResource; // "/~/type/", the prefix of a plug-in's types
    static const std::string typeBoolean;  // "boolean"
    static const std::string typeInteger;  // "integer"
    static const std::string typeNumber;   // "number"
    static const std::string typeString;   // "string"
    static const std::string typeArray;    // "array"
    static const std::string typeObject;   // "object"
    static const std::string str_any;      // "any"
    static const std::string str_cpType;   // "/~/type/cpCfg"
    static const std::string str_invalidValue; // "invalid value"

    // "offline", "invalid", "type-mismatch", "unknown", "alarm", "error"; empty otherwise.
    static const std::string& toString(DpStatus status);
    // The JSON kind a value type names (7: raw bytes); 0 for any other text.
    static int32_t fromTypeString(const std::string& valueType);
    // The value type of a JSON kind; empty for 0 and unknown kinds.
    static const std::string& toJsonString(int32_t kind);

    Dp();
    ~Dp() override;
    Dp(const Dp&) = delete;
    Dp& operator=(const Dp&) = delete;

    // --- slots a plug-in overrides ---
    virtual void processRestGet(rest::RestRequest& request);
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);
    // After the value changed: formatting, the block's notification and, with
    // writeToBus, the write to the bus.
    virtual void afterUpdateDat(bool writeToBus);
    // Whether the value fits the data point's value type.
    virtual bool checkValue(const json::Value* value, const std::string& requestedValueType);
    virtual bool isOffnet() const;
    virtual bool isMaintenance() const;
    virtual void processRest_Fragment(rest::RestRequest& request);
    virtual void inheritProperties(const schema::fragment::DeviceDp& previous);
    virtual void inheritPropertiesToTemplate(schema::fragment::DeviceDp& templateCfg) const;
    // False for the data points of a network interface.
    virtual bool isBusDp() const;

    // --- life cycle ---
    void keysUpdated() override;
    void afterCreate() override;
    void beforeUpdate() override;
    void afterUpdate() override;
    void beforeDelete() override;
    // Reports the value when it changed enough (or a read asked for it), else only
    // brings the device's origin up to date.
    void commit() override;
    void onTimer(base::Timer& timer) override;

    // --- navigation ---
    Fb* getFb() const { return _fb; }
    void setFb(Fb* fb) { _fb = fb; }
    // Null without function block.
    Device* getDevice() const;
    Driver* getDriver() const;
    Channel* getChannel() const;
    // The device's online flag; true without device.
    bool getOnline() const;

    // --- configuration ---
    schema::fragment::DeviceDp* getCfg() const { return _cfg; }
    void setCfg(schema::fragment::DeviceDp* cfg) { _cfg = cfg; }
    // The ...Changeable forms mark the device changed first.
    schema::fragment::DeviceDp* getCfgChangeable();
    const schema::fragment::dp::DriverDpCfgBase* cfg() const;
    schema::fragment::dp::DriverDpCfgBase* cfgChangeable();
    const schema::fragment::dp::Dat* dat() const;
    schema::fragment::dp::Dat* datChangeable();
    schema::fragment::DeviceDp* getCfgOld() const { return _cfgOld.get(); }
    // A copy of the data point's fragment in the device's origin (none when absent).
    void populateCfgOld();
    void deleteCfgOld();
    // -1 without configuration.
    int32_t getHandle() const;
    // The "address" as compact JSON; empty without configuration.
    std::string getAddressStr() const;
    // The configured "valueType"; empty without one.
    const std::string& getValueType() const;
    // The "dat" "value"; a null value without one.
    const json::Value& getCurrentValue() const;
    bool isHidden() const;
    bool isCp() const;
    base::Uri getUri() const;
    // The URI with the sub-path appended (none or empty: the URI itself).
    base::Uri calculateUri(const std::string* subPath) const;
    std::string getReadableName() const;
    // The data point's name is a secret key ("authenticationKey" ...): its value is shown
    // in no log line.
    bool holdsSecret() const;
    // A value of this data point as a log line shows it: "***" when it holds a secret.
    std::string logValue(const json::Value* value) const;

    // --- pending bus work ---
    PendingAction getPendingAction() const { return _pendingAction; }
    // Raises the pending action to the one given when it is lower.
    void setPendingAction(PendingAction action);
    // None, when the pending action is not higher than the one given.
    void resetPendingAction(PendingAction action);
    bool getGetRequested() const { return _getRequested; }
    void setGetRequested(bool requested) { _getRequested = requested; }
    bool getReadRequested() const { return _readRequested; }
    void setReadRequested(bool requested) { _readRequested = requested; }
    // A value type named by the request's header is remembered for the answer.
    void checkRequestedValueType(const rest::RestRequest& request);
    const std::set<std::string>& getRequestedValueTypes() const;

    // --- bus path ---
    // Writes the cached value (force: a heartbeat's or throttle's write, low priority).
    void putValueToBus(bool force);
    // Reads the value (maxAge in milliseconds; the value type the reader asked for).
    void getValueFromBus(bool fromPoll, int32_t maxAge, const std::string* valueType);
    // The result of a bus read; takes ownership of the value (may be null).
    void busValueReceived(bool success, json::Value* value, bool invalid);
    // The result of a bus write.
    void busWriteAcknowledge(bool success);
    // Re-issues the pending read or write; true when a request went out.
    bool tryGoOnline();
    // Reports the device online or offline from this data point (bus data points only).
    void setOnline(bool online);
    void removePendingMessages();
    void removePendingReads();
    // Monotonic, in whole milliseconds: when the bus last confirmed the value; zero before.
    timespec getLastUpdate() const { return toTimespec(_lastUpdateMs); }
    timespec getLastPropagation() const { return toTimespec(_lastPropagationMs); }
    // The device's minimum offline time or offline delay runs.
    bool isInMinOffline() const;
    bool isInOfflineIhb() const;

    // --- polling ---
    bool isPolled() const;
    // The configured rate in milliseconds, or the smaller volatile rate; -1 without.
    int64_t getEffectivePollRate() const;
    void checkPollRate(bool restart);
    base::TimerProxy& getPollRateTimer() { return timers().pollRate; }
    // The channel's default for reads without maximum age, in milliseconds; false
    // (maxAge unchanged) without channel or setting.
    bool getDefaultMaxAge(int32_t& maxAge) const;

    // --- propagation timers ---
    // The heartbeat repeats the value one period after the last write.
    void checkPropagationHeartbeat();
    // True when a write must wait for the rest of the throttle window; its timer then
    // writes the value the data point holds at that moment.
    bool checkPropagationThrottle();
    // After a value from the bus, the maximum receive time starts again.
    void checkMaxRcvTime();
    base::TimerProxy& getHeartbeatTimer() { return timers().heartbeat; }
    base::TimerProxy& getThrottleTimer() { return timers().throttle; }
    base::TimerProxy& getMaxReceiveTimer() { return timers().maxReceive; }

    // --- reports to the host ---
    // The value (or the member at the sub-path), and a "dat" for each value type asked for.
    void propagateCurrentValue(const std::string* subPath);
    bool sendCurrentValue(const std::string* subPath, const std::string& valueType, bool persist);
    bool sendDat(const std::string& valueType);
    void sendCfgAsRestResponse(bool persist);
    void sendValueInvalid(const json::Value* value);
    // Stamps "dat" "lastUpdate" (null: the wall clock now).
    void setLastUpdateToNow(const timespec* time = nullptr);

    // --- status flags of "dat" ---
    // True when the flag changed.
    bool setStatus(DpStatus status, bool set);
    bool setStatus(const std::string& status, bool set);
    void clearStatus();

    // --- value handling ---
    void checkDefaultValue();
    void checkDpType(const json::Value& value);
    void checkRawValueChanges();
    void formatValue();
    // The "dat" brought into another value type; false when it cannot be.
    bool convertValue(schema::fragment::dp::Dat& dat, const std::string& valueType);
    // Forwards this data point's "dat" (or "dat/value") to the other one; the target is taken.
    bool setConnection(const Dp& other, bool wholeDat, schema::fragment::forward::Target* target);

    // --- propagation threshold ---
    // True when the value is too close to the one last propagated to go out again.
    bool checkPropagationThreshold() const;
    void populateLastPropagatedValue();

protected:
    // The propagation timers follow the configuration.
    void checkTimers();

private:
    static timespec toTimespec(int64_t ms)
    {
        timespec time{};
        time.tv_sec = static_cast<time_t>(ms / 1000);
        time.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        return time;
    }

    struct Timers {
        base::TimerProxy heartbeat;
        base::TimerProxy throttle;
        base::TimerProxy maxReceive;
        base::TimerProxy pollRate;
    };
    Timers& timers();
    // Without the timers made, none runs.
    void stopTimer(base::TimerProxy Timers::*timer);
    bool timerRunning(base::TimerProxy Timers::*timer) const;

    void recheckPollRate();
    void recheckPropagationThrottle();
    // Without a value from the bus for the maximum receive time: offline, and the
    // default (when configured) takes the value's place.
    void recheckMaxRcvTime();
    // The value read from the bus (taken) becomes the "dat" value.
    void updateWithReceivedValue(json::Value* value, bool invalid);
    bool sendToHost(rest::RestRequest* message, const char* who);
    void addRequestedValueType(const std::string& type);

    Fb* _fb = nullptr;
    schema::fragment::DeviceDp* _cfg = nullptr;
    std::unique_ptr<schema::fragment::DeviceDp> _cfgOld;
    // Every use of these two is in whole milliseconds (monotonic).
    int64_t _lastPropagationMs = 0;
    int64_t _lastUpdateMs = 0;
    // Made when one of them is first asked for: most points never run a timer.
    std::unique_ptr<Timers> _timers;
    // Held only while a reader waits for a value type: most points never have one.
    std::unique_ptr<std::set<std::string>> _requestedValueTypes;
    PendingAction _pendingAction = PendingAction_None;
    bool _getRequested = false;
    bool _readRequested = false;
    std::unique_ptr<json::Value> _lastPropagatedValue;
};

} // namespace driver
} // namespace kest
