#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {

// One command of a document: its processing state, the time of its last state
// change, its arguments (all texts) and an optional result of any JSON kind.
class KEST_API Cmd : public base::JsonSchema {
public:
    enum E_ProcessingState : int32_t {
        PS_Request = 0,
        PS_Pending = 1,
        PS_Cancel = 2,
        PS_Done = 3,
        PS_Error = 4,
    };
    typedef base::TJsonMap<std::string> Arg;

    static const std::string str_processingState;
    static const std::string str_request;
    static const std::string str_pending;
    static const std::string str_cancel;
    static const std::string str_done;
    static const std::string str_error;

    // Exact texts; any other text is a request.
    static E_ProcessingState toProcessingState(const std::string& text);
    // The empty text for a value outside the enumeration.
    static const std::string& toString(E_ProcessingState state);

    Cmd();
    KEST_JSON_SCHEMA_COPY(Cmd)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    E_ProcessingState getProcessingState() const { return _processingState; }
    void setProcessingState(E_ProcessingState state) { _processingState = state; }

    const std::string& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(const std::string& lastUpdate) { _lastUpdate = lastUpdate; }
    bool hasLastUpdate() const { return !_lastUpdate.empty(); }

    Arg& getArg() { return _arg; }
    const Arg& getArg() const { return _arg; }
    bool hasArg() const { return !_arg.empty(); }

    json::Value* getResult() { return _result.get(); }
    const json::Value* getResult() const { return _result.get(); }
    void setResult(const json::Value& result) { _result.set(result); }
    // Takes ownership; the previous result is deleted.
    void setResult(json::Value* result) { _result.reset(result); }
    bool hasResult() const { return _result.has(); }
    void clearResult() { _result.clear(); }

    Cmd& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Fails without a fault text when "processingState" or "lastUpdate" is
    // neither absent, null nor a string.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

private:
    E_ProcessingState _processingState;
    std::string _lastUpdate;
    Arg _arg;
    base::Owned<json::Value> _result;
};

} // namespace fragment
} // namespace schema
} // namespace kest
