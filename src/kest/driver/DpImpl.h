#pragma once

namespace kest {
namespace json {
class Value;
}
namespace schema {
namespace fragment {
namespace dp {
class Dat;
class DriverDpCfgBase;
}
}
}
namespace driver {

class Dp;

// The value function of a data point's configuration, f(x) = factor * x + offset,
// between the bus value and the value the host sees, and other small steps that
// data point and function block share.
class DpImpl {
public:
    DpImpl() = delete;

    // Bus value to host value, in place. Only numbers change, and only when a factor
    // (set, not 0 or 1) or an offset (set, not 0) counts.
    static void applyFunction(json::Value& value, const schema::fragment::dp::DriverDpCfgBase& cfg);
    // Host value to bus value, in place: (x - offset) / factor.
    static void applyInverseFunction(json::Value& value, const schema::fragment::dp::DriverDpCfgBase& cfg);
    // The host's "dat" taken quietly: stamped, but the device counts as changed only
    // when it did before.
    static void assignDat(Dp& dp, const schema::fragment::dp::Dat& dat);
    static void volatilePollRateChanged(Dp& dp);
};

} // namespace driver
} // namespace kest
