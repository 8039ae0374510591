#pragma once

#include <cstdint>
#include <string>

class CLtipChannel;

namespace kest {
namespace lon_ltip_config_server {

// The settings of the scanner block that the channel model takes, read from its data points.
// applyTo clamps them in place (the caller writes a clamped value back) and reports whether
// the model changed.
struct ScannerSettings {
    static constexpr uint16_t defaultPort = 1629;

    int32_t cfgSrvPort = 0;
    bool authentication = false;
    std::string authenticationKey; // a secret: never logged
    int32_t reorderTimeout = 0;
    int32_t channelTimeout = 0;
    int32_t aggregationTime = 0;

    // What applyTo found.
    struct Result {
        bool changed = false;
        // Authentication is asked for with a text that is not a key: the previous key stays.
        bool keyRefused = false;
    };
    // hasKey: the model holds a key taken before.
    Result applyTo(CLtipChannel& model, bool hasKey);
    // The 16 bytes of a text of exactly 32 hexadecimal digits.
    static bool parseKey(const std::string& text, uint8_t key[16]);
};

} // namespace lon_ltip_config_server
} // namespace kest
