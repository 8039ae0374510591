/*
 * Reads scanner settings from a JSON text, applies them to two channel models and returns the
 * first broken rule as text, or an empty string when all hold. scannerSettingsFault does the
 * reading and hands the same settings to check twice: with a model that has no key yet, then with
 * one that has a key and authentication on. check saves the model's key and times before applyTo
 * changes them, then compares the outcome with those copies and with the settings as read.
 */
#pragma once

// What must hold for any settings of the configuration-server scanner block, as its data
// points give them (a JSON object of "cfgSrvPort", "authentication", "authenticationKey",
// "reorderTimeout", "channelTimeout", "aggregationTime"; values of another kind read as 0,
// false or empty): the channel model takes values inside their ranges, the clamped settings
// it hands back change nothing when applied again, and a text that is no key never replaces
// a key. The seeded fuzz test and the libFuzzer entry check the same.

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/ScannerSettings.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline const FuzzInputs& scannerSettingsInputs()
{
    // Built on the first call and kept, so the returned reference stays valid. The second seed's
    // key is one digit short and the fourth's ends in "g"; "[]" and "{" stop before any settings
    // are read.
    static const FuzzInputs inputs{
        {R"({"cfgSrvPort":1629,"authentication":true,"authenticationKey":"00112233445566778899AABBCCDDEEFF","reorderTimeout":5000,"channelTimeout":2000,"aggregationTime":8})",
         R"({"cfgSrvPort":0,"authentication":true,"authenticationKey":"0011223344556677889AABBCCDDEEFF","reorderTimeout":0,"channelTimeout":0,"aggregationTime":0})",
         R"({"cfgSrvPort":70000,"authentication":false,"reorderTimeout":-1,"channelTimeout":-5,"aggregationTime":900})",
         R"({"cfgSrvPort":"1629","authentication":1,"authenticationKey":"00112233445566778899aabbccddeefg"})",
         R"({"cfgSrvPort":1700.5,"authenticationKey":7,"reorderTimeout":2147483647,"aggregationTime":-2147483648})",
         "{}", "[]", "{"},
        {"\"cfgSrvPort\"", "\"authentication\"", "\"authenticationKey\"", "\"reorderTimeout\"", "\"channelTimeout\"",
         "\"aggregationTime\"", "true", "false", "null", "0", "1", "16", "500", "1000", "1500", "65535", "65536",
         "-1", "2147483648", "\"00112233445566778899AABBCCDDEEFF\"", "{", "}", ":", ","},
        std::string("{}[]\":,.-+eE0123456789 ABCDEFabcdefgtrunl")};
    return inputs;
}

namespace scanner_settings {

// A number outside the 32-bit range becomes 0 rather than the nearest limit: 2147483648 gives 0,
// while 70000 fits and reaches the port rule unchanged.
inline int32_t intOf(const json::Value& v)
{
    if (!v.isInteger()) return 0;
    const int64_t n = v.asInt64();
    return n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max() ? 0
                                                                                                : static_cast<int32_t>(n);
}

// hasKey must say whether the model already holds a usable key, because the expected
// authentication flag depends on it.
inline std::string check(const lon_ltip_config_server::ScannerSettings& read, CLtipChannel& model, bool hasKey)
{
    using lon_ltip_config_server::ScannerSettings;
    uint8_t keyBefore[CLtipChannel::KEY_LENGTH];
    std::copy(model.m_authenticationKey, model.m_authenticationKey + CLtipChannel::KEY_LENGTH, keyBefore);
    const uint32_t escrowBefore = model.m_perf.m_nEscrowMs;
    const uint32_t aggregationBefore = model.m_perf.m_nAggregationMs;
    // applyTo works on a copy, so read keeps the raw values that the expectations below are
    // computed from.
    ScannerSettings s = read;
    const ScannerSettings::Result result = s.applyTo(model, hasKey);

    // An out-of-range port falls back to 1629 instead of the nearest limit, so both 0 and 70000
    // give 1629.
    const int32_t port = read.cfgSrvPort >= 1 && read.cfgSrvPort <= 0xFFFF ? read.cfgSrvPort : 1629;
    if (model.m_u16Port != port) return "port " + std::to_string(model.m_u16Port) + " for " + std::to_string(read.cfgSrvPort);
    // Only 0 turns escrow off; -1 leaves it on, with a time that must still land in 1 to 1000.
    if ((model.m_perf.m_bEscrowOff != 0) != (read.reorderTimeout == 0)) return "escrow flag";
    if (read.reorderTimeout == 0 && model.m_perf.m_nEscrowMs != escrowBefore) return "escrow time changed while off";
    // Checked with escrow off too, so the time the model came with must already be in range.
    if (model.m_perf.m_nEscrowMs < 1 || model.m_perf.m_nEscrowMs > 1000) return "escrow time out of range";
    if (model.m_nChannelTimeout > 1500) return "channel time-out out of range";
    // Zero and negative times both mean off; 8 means on, with the time raised to at least 16.
    if ((model.m_perf.m_bAggregation != 0) != (read.aggregationTime != 0 && read.aggregationTime > 0))
        return "aggregation flag";
    if (model.m_perf.m_bAggregation != 0 && (model.m_perf.m_nAggregationMs < 16 || model.m_perf.m_nAggregationMs > 500))
        return "aggregation time out of range";
    if (model.m_perf.m_bAggregation == 0 && model.m_perf.m_nAggregationMs != aggregationBefore)
        return "aggregation time changed while off";

    uint8_t parsed[CLtipChannel::KEY_LENGTH];
    // Needed with authentication off as well, since the second applyTo below uses the answer.
    const bool isKey = ScannerSettings::parseKey(read.authenticationKey, parsed);
    if (read.authentication) {
        // Refusal must be the opposite of isKey, so equal values are the fault.
        if (result.keyRefused == isKey) return "key refused " + std::to_string(result.keyRefused);
        if (isKey && !std::equal(parsed, parsed + CLtipChannel::KEY_LENGTH, model.m_authenticationKey))
            return "the key was not taken";
        if (!isKey && !std::equal(keyBefore, keyBefore + CLtipChannel::KEY_LENGTH, model.m_authenticationKey))
            return "a text that is no key replaced the key";
        // A refused text leaves authentication on if an earlier key remains, but off on a model
        // without one.
        if (model.m_bAuthentication != ((isKey || hasKey) ? 1u : 0u)) return "authentication flag";
    } else {
        if (result.keyRefused || model.m_bAuthentication != 0) return "authentication off";
        if (!std::equal(keyBefore, keyBefore + CLtipChannel::KEY_LENGTH, model.m_authenticationKey))
            return "the key changed with authentication off";
    }

    ScannerSettings again = s;
    // A key taken in the first pass now counts as present, hence hasKey || isKey.
    if (again.applyTo(model, hasKey || isKey).changed) return "the clamped settings change the model again";
    if (again.cfgSrvPort != s.cfgSrvPort || again.reorderTimeout != s.reorderTimeout ||
        again.channelTimeout != s.channelTimeout || again.aggregationTime != s.aggregationTime)
        return "clamping is not stable";
    return std::string();
}

} // namespace scanner_settings

inline std::string scannerSettingsFault(std::string_view input)
{
    json::Value v;
    if (json::Parser(&v).parse(std::string(input)) != json::Parser::Done || !v.isObject()) return std::string();
    lon_ltip_config_server::ScannerSettings read;
    read.cfgSrvPort = scanner_settings::intOf(v["cfgSrvPort"]);
    read.authentication = v["authentication"].isBoolean() && v["authentication"].asBool();
    read.authenticationKey = v["authenticationKey"].isString() ? v["authenticationKey"].asString() : std::string();
    read.reorderTimeout = scanner_settings::intOf(v["reorderTimeout"]);
    read.channelTimeout = scanner_settings::intOf(v["channelTimeout"]);
    read.aggregationTime = scanner_settings::intOf(v["aggregationTime"]);

    CLtipChannel fresh;
    std::string fault = scanner_settings::check(read, fresh, false);
    if (!fault.empty()) return "fresh: " + fault;
    // A second model is needed because the first check may have stored a key in fresh.
    CLtipChannel keyed;
    for (int i = 0; i < CLtipChannel::KEY_LENGTH; ++i) keyed.m_authenticationKey[i] = static_cast<uint8_t>(0xA0 + i);
    keyed.m_bAuthentication = 1;
    fault = scanner_settings::check(read, keyed, true);
    return fault.empty() ? fault : "keyed: " + fault;
}

} // namespace fuzz
} // namespace kest
