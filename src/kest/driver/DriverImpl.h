#pragma once

#include "kest/database/DatabaseReportHandler.h"
#include "kest/driver/DocumentType.h"
#include "kest/driver/IdPool.h"
#include "kest/driver/RestClient.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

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
namespace base {
class Unique;
}
namespace driver {

class AbstractKeyDB;
class AppMessage_onDpDatUpdate;
class Channel;
class Command;
class Device;
class Document;
class Dp;
class Driver;
class Fb;
class Network;

// The hidden half of the driver: the kinds of the documents it manages, the ids in
// use with the moves from temporary to final ids, the count of devices with
// uncommitted changes, the driver's service commands, its template and type requests
// to the host, REST data points, command fragments and the plug-in's key database.
// It receives the reports of the persistence task.
class DriverImpl : public database::DatabaseReportHandler {
public:
    // A response handler of the implementation half with the requests it waits for:
    // message id to the RID of the device that asked.
    class RestObjectResponseHandler : public RestResponseHandler {
    public:
        typedef std::map<int64_t, int64_t> Pending;

        explicit RestObjectResponseHandler(DriverImpl* impl) : _impl(impl) {}

        Pending& getPending() { return _pending; }
        const Pending& getPending() const { return _pending; }
        // The device that asked (found by its RID), or null; the entry goes in any case.
        Device* takeDevice(int64_t msgId);
        // Entries the REST client no longer waits for (it dropped them unanswered) go.
        void prune(const PendingRestRequestHandler& client);
        // Entries of the device go, and those prune removes.
        void forget(int64_t rid, const PendingRestRequestHandler& client);

    protected:
        DriverImpl* _impl;
        Pending _pending;
    };

    // The answer to GET <device type>?responseFormat=instance.
    class GetTemplateResponseHandler : public RestObjectResponseHandler {
    public:
        using RestObjectResponseHandler::RestObjectResponseHandler;
        void handleMsg(rest::RestRequest& answer) override;
    };

    // The answer to GET /~/type/dev/<driver type>?programId=...&responseFormat=typeName.
    class GetTypeForProgIdResponseHandler : public RestObjectResponseHandler {
    public:
        using RestObjectResponseHandler::RestObjectResponseHandler;
        void handleMsg(rest::RestRequest& answer) override;
    };

    explicit DriverImpl(Driver& driver);
    ~DriverImpl() override;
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
    // Devices the next commit must reach, so that it costs what changed, not the tree.
    // A device is listed once until a commit takes the list.
    void listForCommit(Device& device);
    // A device going away leaves the list and the walk under way.
    void unlistForCommit(Device& device);
    // Commits the listed devices in the order of the driver's map; those listed meanwhile
    // wait for the next commit.
    void commitListedDevices();

    // --- work the driver hands on ---
    void onDpDatUpdate(AppMessage_onDpDatUpdate& message);
    void readFromBus(Dp& dp, bool lowPrio);
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);
    void processRestDpRequest(rest::RestRequest& request);
    void processRestPutCommandFragment(Document* document, rest::RestRequest& request);
    // Runs a service command on the document; takes ownership of the fragment.
    void handleServiceCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& document);

    // --- service commands of the driver document; each is true when it took the command ---
    bool handlePing(Command& command);
    bool handleGetDoc(Command& command);
    bool handleGetStateCmd(Command& command);
    bool handleGetRelated(Command& command);
    bool handleSetLogLevel(Command& command);
    bool handleDriverInited(Command& command);
    bool handleDebugMem(Command& command);

    // --- reports of the persistence task ---
    void onDatabaseInited(database::DatabaseInitedMsg& message) override;
    void onDatabaseClosed(database::DatabaseClosedMsg& message) override;
    void onDelegateOut(database::DelegateOutMsg& message) override;

    // --- requests to the host for a device ---
    void requestTemplate(Device& device);
    void requestTypeForProgId(Device& device);
    // The device goes: nothing pending stays for it.
    void forgetDevice(const Device& device);
    GetTemplateResponseHandler& getTemplateHandler() { return _templateHandler; }
    GetTypeForProgIdResponseHandler& getTypeHandler() { return _typeHandler; }
    // The template answer (a JSON object) applied to the device; false (and the
    // device unchanged) when it does not read as a device document.
    bool applyTemplate(Device& device, const json::Value& body);

    // --- command fragments (the working copy, the request, the stored command) ---
    void processRestPutCommandFragment_processingState(Command& working, rest::RestRequest& request,
                                                       const Command& stored);
    void processRestPutCommandFragment_lastUpdate(Command& working, rest::RestRequest& request);
    void processRestPutCommandFragment_arg(Command& working, rest::RestRequest& request);
    void processRestPutCommandFragment_result(Command& working, rest::RestRequest& request);

    // --- the plug-in's key database ---
    // The key count (above 0) with the key database, the owner and its kind; else
    // -10 (no key database), -20 (no document), a count below 1, -30 (no owner kind)
    // or -40 (no owner).
    int32_t getKeys(Dp& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind);
    int32_t getKeys(Fb& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind);
    int32_t getKeys(Device& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind);
    int32_t getKeys(Channel& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind);
    int32_t getKeys(Network& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind);
    // The object's entry in the key database follows its document (life-cycle hooks
    // call these after creation and updates, and before deletion).
    void handleKeysUpdate(Dp& object);
    void handleKeysUpdate(Fb& object);
    void handleKeysUpdate(Device& object);
    void handleKeysUpdate(Channel& object);
    void handleKeysUpdate(Network& object);
    void handleKeysDelete(Dp& object);
    void handleKeysDelete(Fb& object);
    void handleKeysDelete(Device& object);
    void handleKeysDelete(Channel& object);
    void handleKeysDelete(Network& object);

private:
    template <class T>
    int32_t keysOf(T& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind);
    template <class T>
    void updateKeys(T& object);
    template <class T>
    void deleteKeys(T& object);
    // The plug-in's key database for the kind, kept once the plug-in gives one.
    AbstractKeyDB* keyDbOf(size_t kind);

    Driver& _driver;
    GetTemplateResponseHandler _templateHandler;
    GetTypeForProgIdResponseHandler _typeHandler;
    AbstractKeyDB* _keyDbs[5] = {};
    std::map<std::string, DocumentType> _documentTypes;
    std::map<int32_t, int32_t> _idChanges;
    IdPool _positiveIds;
    IdPool _negativeIds; // by magnitude
    int32_t _dirtyDeviceCount = 0;
    std::vector<Device*> _listedDevices;
    // The devices of the commits under way (a commit can start another); one that goes
    // meanwhile becomes null there.
    std::vector<std::vector<Device*>*> _commitWalks;
};

} // namespace driver
} // namespace kest
