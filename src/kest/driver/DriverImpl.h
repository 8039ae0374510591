#pragma once

#include "kest/driver/DocumentType.h"
#include "kest/driver/IdPool.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace schema {
namespace fragment {
class Cmd;
}
}
namespace driver {

class AppMessage_onDpDatUpdate;
class Document;
class Dp;
class Driver;

// The hidden half of the driver: the kinds of the documents it manages, the ids in
// use with the moves from temporary to final ids, and the count of devices with
// uncommitted changes.
class DriverImpl {
public:
    explicit DriverImpl(Driver& driver);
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

    // --- ids ---
    // The id when the text is the canonical decimal form of a 32-bit number ("7",
    // "-2"; not "+7", "07", "-0", " 7").
    static bool readId(const std::string& text, int32_t& id);
    // The next free temporary id (-2, -3, ...); -1 when none is left.
    int32_t takeTemporaryId();
    // False when the id is taken by another object (or is -1).
    bool markIdUsed(int32_t id, Document* object);
    bool releaseId(int32_t id);
    // The object registered under the id, or null.
    Document* idUser(int32_t id) const;
    bool isTemporaryPoolFull() const { return _negativeIds.isFull(); }
    // Remembers the move and moves the id in the pools.
    void recordIdChange(int32_t from, int32_t to, Document& document);
    // The id an id was finally moved to (following later moves); false when it never moved.
    bool findIdChange(int32_t id, int32_t& to) const;

    // --- devices with uncommitted changes ---
    int32_t getDirtyDeviceCount() const { return _dirtyDeviceCount; }
    void setDirtyDeviceCount(int32_t count) { _dirtyDeviceCount = count; }
    void incDirtyDeviceCount() { ++_dirtyDeviceCount; }
    void decDirtyDeviceCount()
    {
        if (_dirtyDeviceCount > 0) --_dirtyDeviceCount;
    }

    // --- work the driver hands on ---
    void onDpDatUpdate(AppMessage_onDpDatUpdate& message);
    void readFromBus(Dp& dp, bool lowPrio);
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);
    void processRestDpRequest(rest::RestRequest& request);
    void processRestPutCommandFragment(Document* document, rest::RestRequest& request);
    // Runs a service command on the document; takes ownership of the fragment.
    void handleServiceCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& document);

private:
    Driver& _driver;
    std::map<std::string, DocumentType> _documentTypes;
    std::map<int32_t, int32_t> _idChanges;
    IdPool _positiveIds;
    IdPool _negativeIds; // by magnitude
    int32_t _dirtyDeviceCount = 0;
};

} // namespace driver
} // namespace kest
