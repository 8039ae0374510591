#pragma once

#include "kest/driver/DocumentType.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace driver {

class Driver;

// The hidden half of the driver: the kinds of the documents it manages, by id, and
// the count of devices with uncommitted changes.
class DriverImpl {
public:
    explicit DriverImpl(Driver& driver) : _driver(driver) {}
    DriverImpl(const DriverImpl&) = delete;
    DriverImpl& operator=(const DriverImpl&) = delete;

    Driver& getDriver() { return _driver; }

    // --- document kinds by id ---
    void addDocType(const std::string& id, DocumentType type);
    // DT_invalid when unknown.
    DocumentType getDocType(const std::string& id) const;
    void removeDocType(const std::string& id);
    void moveDocType(const std::string& oldId, const std::string& newId);
    const std::map<std::string, DocumentType>& getDocumentTypes() const { return _documentTypes; }

    // --- devices with uncommitted changes ---
    int32_t getDirtyDeviceCount() const { return _dirtyDeviceCount; }
    void setDirtyDeviceCount(int32_t count) { _dirtyDeviceCount = count; }
    void incDirtyDeviceCount() { ++_dirtyDeviceCount; }
    void decDirtyDeviceCount()
    {
        if (_dirtyDeviceCount > 0) --_dirtyDeviceCount;
    }

private:
    Driver& _driver;
    std::map<std::string, DocumentType> _documentTypes;
    int32_t _dirtyDeviceCount = 0;
};

} // namespace driver
} // namespace kest
