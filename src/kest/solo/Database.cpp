/*
 * Keeps JSON documents in nested maps, by discriminator and then by id, and finds them again by
 * position or by type prefix. updateObj wraps the value in an Object, and internalUpdateObj
 * completes the position, fills the slot and has the metadata refreshed. That last step writes the
 * id into the document and caches its type, which processByTypePrefix later compares without
 * opening the JSON. New ids come from one counter shared by all discriminators.
 */
#include "kest/solo/Database.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"

#include <limits>
#include <utility>

namespace kest {
namespace solo {

using base::Logger;

const std::string Database::sMeta = "meta";
const std::string Database::sId = "id";
const std::string Database::sType = "type";

std::string Database::Pos::toString() const { return std::to_string(discrim) + "," + std::to_string(id); }

Database::Object::Object() = default;
Database::Object::~Object() = default;

Database::Database() = default;
Database::~Database() = default;

bool Database::updateObj(Pos& pos, json::Value* value)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Database::updateObj][%s]\n", base::LogText::excerpt(pos.toString()).c_str());
    if (!value) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Database::updateObj] no json object\n");
        return false;
    }
    std::unique_ptr<Object> object(new Object());
    // From here the Object owns the value, so replacing the Object in its slot also frees the
    // document.
    object->value.reset(value);
    return internalUpdateObj(pos, std::move(object));
}

bool Database::isIdUsed(int32_t id) const
{
    // Looks through each discriminator's map, because a new id must be unique over all of them and
    // not just in its own.
    for (const auto& entry : _objects)
        if (entry.second.count(id) != 0) return true;
    return false;
}

// Moves the counter past used ids, hands out the one it stops at and steps on. With ids 0 and 1
// stored explicitly and the counter at 0, it returns 2 and leaves the counter at 3.
int32_t Database::takeNewId()
{
    // An explicit id may already sit where the counter points.
    while (isIdUsed(_nextId) && _nextId < std::numeric_limits<int32_t>::max()) ++_nextId;
    const int32_t id = _nextId;
    // The bound keeps the increment from overflowing a signed integer, which would be undefined
    // behaviour.
    if (_nextId < std::numeric_limits<int32_t>::max()) ++_nextId;
    return id;
}

bool Database::internalUpdateObj(Pos& pos, std::unique_ptr<Object> object)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Database::internalUpdateObj][%s]\n", base::LogText::excerpt(pos.toString()).c_str());
    if (!object) {
        Logger::error("[Database::internalUpdateObj] no object\n");
        return false;
    }
    // Both defaults are written back into the caller's position, which is how the caller learns
    // the id of a new document.
    if (pos.discrim == -1) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Database::internalUpdateObj] no discrim provided - using default\n");
        pos.discrim = 0;
    }
    if (pos.id == -1) {
        pos.id = takeNewId();
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Database::internalUpdateObj] using new id %ld\n", static_cast<long>(pos.id));
    }
    std::unique_ptr<Object>& slot = _objects[pos.discrim][pos.id];
    // Indexing the maps creates a null pointer for a position not seen before, so null here means
    // a new slot. It must be read before the move fills the slot.
    const bool filled = !slot;
    slot = std::move(object);
    updateMetaData(pos.id, *slot);
    return filled;
}

void Database::updateMetaData(int32_t id, Object& object)
{
    // Cleared first, so that each early return below leaves a document without type, which the
    // search by prefix skips.
    object.type.clear();
    if (!object.value) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Database::updateMetaData] null obj\n");
        return;
    }
    if (!object.value->isObject()) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Database::updateMetaData] not a json object\n");
        return;
    }
    json::Value& meta = (*object.value)[sMeta];
    meta[sId] = json::Value(id);
    const json::Value* type = meta.findProperty(sType);
    if (!type) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Database::updateMetaData] meta has no type property\n");
        return;
    }
    if (!type->isString()) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Database::updateMetaData] meta/type is no string [%s]\n",
                          base::LogText::excerpt(type->stringify(0)).c_str());
        return;
    }
    object.type = type->asString();
}

void Database::processByTypePrefix(int32_t discrim, const std::string& prefix, const Visitor& visitor)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Database::processByTypePrefix][%ld] '%s'\n", static_cast<long>(discrim),
                      base::LogText::excerpt(prefix).c_str());
    auto found = _objects.find(discrim);
    if (found == _objects.end()) return;
    for (auto& entry : found->second) {
        Object& object = *entry.second;
        // A document without type is never found by type.
        if (object.type.empty() || object.type.compare(0, prefix.size(), prefix) != 0) continue;
        // A copy of the key goes to the visitor, so changing it could not disturb the map.
        Pos pos;
        pos.discrim = discrim;
        pos.id = entry.first;
        if (!visitor(pos, object)) return;
    }
}

const Database::Object* Database::find(int32_t discrim, int32_t id) const
{
    auto found = _objects.find(discrim);
    if (found == _objects.end()) return nullptr;
    auto slot = found->second.find(id);
    return slot == found->second.end() ? nullptr : slot->second.get();
}

} // namespace solo
} // namespace kest
