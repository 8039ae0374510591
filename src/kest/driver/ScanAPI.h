#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace json {
class Value;
}
namespace schema {
class Device;
}
namespace driver {

// How a plug-in's bus code reports a scan: what it found and how far it has come. The
// scanner type is always the last argument; the empty type names the only scanner.
class KEST_API ScanAPI {
public:
    static const std::string _emptyScannerType;

    virtual ~ScanAPI();

    virtual bool isScanning(const std::string& scannerType) = 0;
    // Takes ownership of the device document (may be null: the bus answered, but no
    // document could be made).
    virtual void deviceDetected(const std::string& identifier, schema::Device* device,
                                const std::string& scannerType) = 0;
    // The details (may be null) stay the caller's.
    virtual void setScanProgress(int percent, const json::Value* details, const std::string& scannerType) = 0;
    virtual void scanComplete(const std::string& scannerType) = 0;
    virtual void scanError(const std::string& error, const std::string& scannerType) = 0;
};

} // namespace driver
} // namespace kest
