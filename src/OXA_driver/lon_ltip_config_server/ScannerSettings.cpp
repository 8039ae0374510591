/*
 * Brings the scanner's settings into the channel model. applyTo works through port,
 * authentication, reorder, channel and aggregation timing in turn, corrects out-of-range values in
 * the settings themselves, and writes a model field only where it differs. Each write feeds one
 * changed flag, so applying the same settings twice reports no change the second time. The key
 * text goes through parseKey, and a refused key affects authentication only.
 */
#include "OXA_driver/lon_ltip_config_server/ScannerSettings.h"

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "kest/util/BinaryUtils.h"

#include <algorithm>

namespace kest {
namespace lon_ltip_config_server {

namespace {

// T is deduced from both field and value, hence the casts and 1u literals at the calls. changed is
// only ever raised, so results add up over a row of calls.
template <class T>
void setIfDiffers(T& field, T value, bool& changed)
{
    if (field == value) return;
    field = value;
    changed = true;
}

} // namespace

bool ScannerSettings::parseKey(const std::string& text, uint8_t key[16])
{
    if (text.size() != 32) return false;
    // Decoding goes into a local array first, so a bad digit halfway leaves the caller's key
    // untouched.
    uint8_t parsed[16];
    for (size_t i = 0; i < 16; ++i) {
        const int high = util::BinaryUtils::hexValue(static_cast<unsigned char>(text[2 * i]));
        const int low = util::BinaryUtils::hexValue(static_cast<unsigned char>(text[2 * i + 1]));
        if (high < 0 || low < 0) {
            std::fill(parsed, parsed + 16, 0);
            return false;
        }
        // Two digits make a byte, high one first: "3F" gives 3 << 4 | 15 = 63.
        parsed[i] = static_cast<uint8_t>(high << 4 | low);
    }
    std::copy(parsed, parsed + 16, key);
    std::fill(parsed, parsed + 16, 0);
    return true;
}

ScannerSettings::Result ScannerSettings::applyTo(CLtipChannel& model, bool hasKey)
{
    Result result;
    bool& changed = result.changed;
    // 0 would announce a port nobody listens on: the standard one stays.
    if (cfgSrvPort <= 0 || cfgSrvPort > 0xFFFF) cfgSrvPort = defaultPort;
    setIfDiffers(model.m_u16Port, static_cast<uint16_t>(cfgSrvPort), changed);

    // Kept apart from the setting, because a refused key can still turn it off for the model.
    uint32_t auth = authentication ? 1 : 0;
    if (authentication) {
        uint8_t key[CLtipChannel::KEY_LENGTH];
        if (parseKey(authenticationKey, key)) {
            if (!std::equal(key, key + CLtipChannel::KEY_LENGTH, model.m_authenticationKey)) {
                std::copy(key, key + CLtipChannel::KEY_LENGTH, model.m_authenticationKey);
                changed = true;
            }
            std::fill(key, key + CLtipChannel::KEY_LENGTH, 0);
        } else {
            result.keyRefused = true;
            // Without an earlier key there is nothing to authenticate with, so the model gets 0;
            // otherwise the old key stays in use.
            if (!hasKey) auth = 0;
        }
    }
    setIfDiffers(model.m_bAuthentication, auth, changed);

    // 0 switches escrow off and leaves the stored time alone; other values are clamped, so -5
    // becomes 1 and 5000 becomes 1000.
    if (reorderTimeout == 0) {
        setIfDiffers(model.m_perf.m_bEscrowOff, 1u, changed);
    } else {
        reorderTimeout = std::min(std::max(reorderTimeout, 1), 1000);
        setIfDiffers(model.m_perf.m_bEscrowOff, 0u, changed);
        setIfDiffers(model.m_perf.m_nEscrowMs, static_cast<uint32_t>(reorderTimeout), changed);
    }

    if (channelTimeout < 0) channelTimeout = 0;
    if (channelTimeout > 1500) channelTimeout = 1500;
    setIfDiffers(model.m_nChannelTimeout, static_cast<uint32_t>(channelTimeout), changed);

    if (aggregationTime < 0) aggregationTime = 0;
    CS_TRACE(0, "Aggregation time out from configuration: %u", static_cast<unsigned>(aggregationTime));
    if (aggregationTime == 0) {
        setIfDiffers(model.m_perf.m_bAggregation, 0u, changed);
    } else {
        // Negative values are already 0 here, so this raises 1 to 15 up to 16 and cuts above 500.
        aggregationTime = std::min(std::max(aggregationTime, 16), 500);
        setIfDiffers(model.m_perf.m_bAggregation, 1u, changed);
        setIfDiffers(model.m_perf.m_nAggregationMs, static_cast<uint32_t>(aggregationTime), changed);
    }
    return result;
}

} // namespace lon_ltip_config_server
} // namespace kest
