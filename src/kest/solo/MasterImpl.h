#pragma once

#include "kest/solo/Database.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace base {
class Message;
}
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace solo {

class Master;

// The working half of the stand-alone host.
class MasterImpl {
public:
    static const std::string sHttp;             // "http"
    static const std::string sDriverInited;     // "/service/driverInited"
    static const std::string sProcessingState;  // "processingState"
    static const std::string sRequest;          // "request"
    static const std::string sDriverType;       // "/~/type/driver"
    static const std::string sCommandType;      // "/~/type/command"

    MasterImpl(Master& master, const std::string& cfgFile);
    ~MasterImpl();
    MasterImpl(const MasterImpl&) = delete;
    MasterImpl& operator=(const MasterImpl&) = delete;

    void process(base::Message& message);
    void onStart();
    void onRestRequest(rest::RestRequest& request);
    // The id the request produced, -1 for none.
    int32_t processRestRequest(rest::RestRequest& request);

    const Database& getDatabase() const { return _database; }
    int32_t getDriverId() const { return _driverId; }

private:
    // Position in the batch -> id that request produced.
    typedef std::map<int64_t, int32_t> BackRefs;

    void loadConfig();
    void processMacro(json::Value& value);
    void processBatch(json::Value& batch);
    // False when a back-reference was not found.
    bool replaceBackrefs(json::Value& element, const BackRefs& table);
    // Takes the request over.
    int32_t processJsonRequest(json::Value* request);
    int32_t processRestGet(rest::RestRequest& request);
    int32_t processRestPost(rest::RestRequest& request);
    int32_t processRestPut(rest::RestRequest& request);
    int32_t processRestDelete(rest::RestRequest& request);
    void ensureDriver();
    void propagateConfig();
    bool propagate(const Database::Pos& pos, Database::Object& object);
    // PUT of the body, or DELETE without one, through the host's router.
    void propagateAsRest(const std::string& path, const json::Value* body);
    void propageteDriverInited();

    Master& _master;
    std::string _cfgFile;
    Database _database;
    int32_t _driverId = -1;
};

} // namespace solo
} // namespace kest
