#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace solo {

// The in-memory document store of the stand-alone host: whole JSON documents by
// discriminator and id, each document's "meta"."id" kept equal to its id. Used on
// one thread only; no lock.
class KEST_API Database {
public:
    static const std::string sMeta; // "meta"
    static const std::string sId;   // "id"
    static const std::string sType; // "type"

    struct KEST_API Pos {
        int32_t discrim = -1; // 0 standard, 1 command, 2 security; -1: none given (0)
        int32_t id = -1;      // -1: a new one
        // "<discrim>,<id>"
        std::string toString() const;
    };

    struct KEST_API Object {
        Object();
        ~Object();
        Object(const Object&) = delete;
        Object& operator=(const Object&) = delete;

        std::string type;                   // "meta"."type", empty when it has none
        std::unique_ptr<json::Value> value; // may be null
    };

    // (position, object) -> go on.
    typedef std::function<bool(const Pos& pos, Object& object)> Visitor;

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Stores the value (taken over) at the position, which is completed in place.
    // True when a new slot was filled; false when a document was replaced or, without
    // a value, when nothing was stored. Nothing is ever removed. A new id is never one
    // in use under any discriminator.
    bool updateObj(Pos& pos, json::Value* value);
    // Visits, in ascending id, the documents of the discriminator whose type begins
    // with the prefix, until the visitor says stop.
    void processByTypePrefix(int32_t discrim, const std::string& prefix, const Visitor& visitor);

    // The document stored there, or null.
    const Object* find(int32_t discrim, int32_t id) const;
    // The counter the next new id is taken from (ids in use are skipped).
    int32_t getNextId() const { return _nextId; }

private:
    bool internalUpdateObj(Pos& pos, std::unique_ptr<Object> object);
    void updateMetaData(int32_t id, Object& object);
    bool isIdUsed(int32_t id) const;
    int32_t takeNewId();

    std::map<int32_t, std::map<int32_t, std::unique_ptr<Object>>> _objects;
    int32_t _nextId = 0;
};

} // namespace solo
} // namespace kest
