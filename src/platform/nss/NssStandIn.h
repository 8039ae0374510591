#pragma once

// The network-services platform on a machine that has none: a network database stands in for
// the object server, the catalog, the class registry and the system registry, and the program
// runner records what it is asked to run and starts nothing.
//
// Every operation is recorded with its arguments under its path: the object's path, a full
// stop and the operation, as in "networks[Office].channels[TP1].devices[d10].handle". An
// object reached through a collection is named by its name, or by its position from 1 where
// it has none ("systems[1]"). The roots are "platform", "objectServer", "catalog", "networks"
// and "locales". A fault's path may name an entry by its name or its position, or leave the
// brackets out for every entry ("networks.channels[2].devices").
//
// The objects belong to the thread that entered the apartment: a call from another thread
// fails with kErrWrongThread, one before the apartment is entered with kErrNotInitialized.

#include "platform/nss/NssCallLog.h"
#include "platform/nss/NssDatabase.h"
#include "platform/nss/NssPlatform.h"

#include <memory>
#include <string>

namespace nss {

struct NssStandInState;

class NssStandIn : public NssPlatform {
public:
    static constexpr const char* ENV_PATH = "NSS_DATABASE";
    static constexpr const char* DEFAULT_FILE = "nss.json";
    static constexpr const char* OBJECT_SERVER_CLASS = "{104B7F00-06EE-11CF-9AE0-0020AFD34749}";
    static constexpr const char* CATALOG_CLASS = "{1CB4B4CB-EC74-11CF-8CC7-444553540000}";
    static constexpr const char* CATALOG_INTERFACE = "{1CB4B4C7-EC74-11CF-8CC7-444553540000}";

    explicit NssStandIn(NssDatabase database);
    ~NssStandIn() override;
    NssStandIn(const NssStandIn&) = delete;
    NssStandIn& operator=(const NssStandIn&) = delete;

    // The file in NSS_DATABASE, else folder (the database folder, which ends in its
    // separator) followed by nss.json.
    static std::string databasePath(const std::string& folder);
    // The stand-in over a database file. A file that cannot be used gives one error line and
    // a machine without network services.
    static std::unique_ptr<NssStandIn> fromFile(const std::string& path);

    void enterApartment() override;
    uint32_t getClassObject(const std::string& classId) override;
    std::shared_ptr<INssObjectServer> createObjectServer() override;
    std::shared_ptr<INssCatalog> createCatalog(const std::string& classId, const std::string& interfaceId,
                                               uint32_t& result) override;
    std::optional<std::string> readRegistryString(const std::string& hive, const std::string& key,
                                                  const std::string& value, size_t maxBytes) override;
    bool runProgram(const std::string& file, const std::string& verb, const std::string& parameters, int show,
                    uint32_t waitMs) override;

    // Read these once the thread that uses the objects is done with them.
    const NssCallLog& callLog() const;
    void clearCallLog();
    // The name of the locale last made current; empty when none was.
    std::string currentLocale() const;
    // A locale as it is now, with what was written to it; null for a name the server lacks.
    const NssLocale* locale(const std::string& name) const;

    void setClassRegistered(bool registered);

private:
    std::shared_ptr<NssStandInState> _state;
};

// The platform of this process: the stand-in over the database file of
// NssStandIn::databasePath(folder), read when first asked for.
NssPlatform& defaultPlatform();
void setDefaultDatabaseFolder(const std::string& folder);

} // namespace nss
