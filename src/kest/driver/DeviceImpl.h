#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace base {
class Uri;
}
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace schema {
class Device;
namespace fragment {
class DeviceDp;
class DeviceFb;
namespace forward {
class Target;
}
}
}
namespace driver {

class Command;
class Device;
class Dp;

// The hidden half of a device: its volatile poll rates, the binding to the channel its
// link names, the origin of its function blocks, the propagation of their
// differences and the poll-rate service commands.
class DeviceImpl {
public:
    // Rate in milliseconds to the number of registrations.
    typedef std::map<uint32_t, int32_t> RateCounts;
    typedef std::map<int64_t, RateCounts> VolatilePollRates;

    static const std::string str_dp;   // "dp", the argument of the poll-rate commands
    static const std::string str_rate; // "rate", seconds as text

    explicit DeviceImpl(Device& device);
    ~DeviceImpl();
    DeviceImpl(const DeviceImpl&) = delete;
    DeviceImpl& operator=(const DeviceImpl&) = delete;

    Device& getDevice() { return _device; }

    // --- volatile poll rates ---
    void addVolatilePollRate(int64_t dpRid, uint32_t ms);
    void removeVolatilePollRate(int64_t dpRid, uint32_t ms);
    // The smallest registered rate in milliseconds; -1 when none.
    int64_t getVolatilePollRate(int64_t dpRid) const;
    bool hasVolatilePollRate(int64_t dpRid) const { return _volatilePollRates.count(dpRid) != 0; }
    const VolatilePollRates& getVolatilePollRates() const { return _volatilePollRates; }
    // The rate a "rate" argument asks for: seconds above 0 as milliseconds (at least
    // 1, at most the largest timer period); -1 for anything else.
    static int64_t toPollRateMs(const std::string& rate);

    // True when the command was one of the poll-rate commands (then it is answered).
    bool handlePollRateCmd(Command& command);
    bool handleTemplateCmd(Command& command);

    // Binds the device to the channel its link names, when that changed.
    void updateChannel();

    // --- origin ---
    // Only on an origin that exists: without one the origin becomes a copy of the
    // configuration, which already holds the change.
    void applyDpChangesToOrigin(const std::string& fbName, const std::string& dpName,
                                const schema::fragment::DeviceDp* dp);
    void setFbInOrigin(const std::string& fbName, const schema::fragment::DeviceFb* fb);
    // The origin's data points that match the configuration's by name read their
    // configuration's cfg instead of a copy of it (the origin is held beside every
    // device; what differs is only the value part, or nothing).
    static void shareCfgs(schema::Device& origin, const schema::Device& cfg);
    static void shareCfgs(schema::fragment::DeviceFb& origin, const schema::fragment::DeviceFb& cfg);

    // The function blocks' and data points' differences to the host.
    void propagateChanges();

    // A forward target of the driver's kind gets the driver's connection type.
    void completeConnectionType(schema::fragment::forward::Target& target);

private:
    void propagateFb(const base::Uri& uri, schema::fragment::DeviceFb*& origin, const schema::fragment::DeviceFb& now);
    void propagateDp(const base::Uri& uri, schema::fragment::DeviceDp*& origin, const schema::fragment::DeviceDp& now);
    // The origin, or null after making it a copy of the configuration.
    schema::Device* existingOrigin();

    Device& _device;
    VolatilePollRates _volatilePollRates;
};

} // namespace driver
} // namespace kest
