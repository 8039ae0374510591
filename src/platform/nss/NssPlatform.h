#pragma once

#include "platform/nss/NssObjectModel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nss {

// What the reader needs of the machine to start the object server: the apartment, the class
// registry, the instances, the system registry and a program runner.
class NssPlatform {
public:
    virtual ~NssPlatform() = default;

    // Binds the objects to come to the calling thread.
    virtual void enterApartment() = 0;
    // 0 when the class is registered, else the failure code.
    virtual uint32_t getClassObject(const std::string& classId) = 0;
    // The object server from the class object just found; null when none results.
    virtual std::shared_ptr<INssObjectServer> createObjectServer() = 0;
    // The catalog, or null and the failure code in result.
    virtual std::shared_ptr<INssCatalog> createCatalog(const std::string& classId, const std::string& interfaceId,
                                                       uint32_t& result) = 0;
    // The bytes of a string value, or nothing when the key or value is missing or the value
    // needs more than maxBytes (its terminating zero included).
    virtual std::optional<std::string> readRegistryString(const std::string& hive, const std::string& key,
                                                          const std::string& value, size_t maxBytes) = 0;
    // Runs a program and waits up to waitMs for its end; true when it was started.
    virtual bool runProgram(const std::string& file, const std::string& verb, const std::string& parameters,
                            int show, uint32_t waitMs) = 0;
};

} // namespace nss
