#pragma once

namespace kest {
namespace driver {

class Dp;
class Fb;

// How a function block hears of its data points' changes.
class FbImpl {
public:
    FbImpl() = delete;

    // A new value: posted into the driver's own queue, so that the block's
    // onDpDatUpdate runs one driver step later on the driver's thread.
    static void dpDatUpdated(Fb& fb, Dp& dp);
    // A created or changed configuration: the block's onDpCfgUpdate runs at once.
    static void dpCfgUpdated(Fb& fb, Dp& dp);
};

} // namespace driver
} // namespace kest
