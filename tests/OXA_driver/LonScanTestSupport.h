#pragma once

// What the tests of LON scans share: the LON scanner block with its data points, and the
// network interface that carries it.

#include "kest/driver/app/ScanTestSupport.h"

#include "OXA_driver/LonDriver.h"

#include <string>
#include <vector>

namespace kest {
namespace testing {

inline const char* const kLonScannerFlags[] = {"unconfiguredOnly", "zeroLengthDomain", "ownDomain",
                                               "createFromISIDRUM", "createFromServicePin"};

// The block "scanner" with the framework's scanner points, the five flags with the given
// values ("" or none for a point without value) and "servicePinMessages".
inline std::string lonScannerFb(const std::vector<std::string>& flagValues = {})
{
    std::string fb = scannerFb(lon_driver::LonDriver::str_fbScanner, "false", "scanner");
    fb.erase(fb.size() - 2); // reopen its "dp" object
    for (size_t i = 0; i < 5; ++i) {
        const std::string value = i < flagValues.size() ? flagValues[i] : "";
        fb += "," + (value.empty() ? "\"" + std::string(kLonScannerFlags[i]) +
                                         R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"}})"
                                   : scannerDp(kLonScannerFlags[i], "boolean", value));
    }
    return fb + "," + scannerDp("servicePinMessages", "object", "{}") + "}}";
}

// The network interface's document: on channel 20, with the LON scanner and more meta.
inline std::string lonNiDoc(int id, const std::string& moreMeta = std::string(),
                            const std::vector<std::string>& flagValues = {})
{
    std::string meta = R"("interface":"LON1","link":{"channel":"/~/20"})";
    if (!moreMeta.empty()) meta += "," + moreMeta;
    return docText("/~/type/dev/LON/NI/local.json", id, meta, "\"fb\":{" + lonScannerFb(flagValues) + "}");
}

} // namespace testing
} // namespace kest
