#pragma once

#include "kest/json/Value.h"

#include <string>

namespace kest {
namespace lon_driver {

// A member of a JSON object's property map, found by key: the map, the found position (the
// map's end when the key is missing) and, once resolved, the member's value. The address
// keys of a device are read and written through these, in whichever map holds them (the
// meta "address" or an object inside it).
template <class Map>
class JsonMemberRef {
public:
    using Iterator = decltype(std::declval<Map&>().begin());

    JsonMemberRef() = default;
    JsonMemberRef(Map* map, Iterator position) : _map(map), _position(position) {}

    // Without a map, or when the key is missing, the reference is empty: it compares equal
    // to the end of the map.
    bool empty() const { return !_map || _position == _map->end(); }
    explicit operator bool() const { return !empty(); }

    // The member's value; null for an empty reference.
    json::Value* resolve()
    {
        if (!_value && !empty()) _value = &_position->second;
        return _value;
    }

    // Erases the member from its map, which frees its value; the reference is empty then.
    void remove()
    {
        if (empty()) return;
        _map->erase(_position);
        _position = _map->end();
        _value = nullptr;
    }

    // The member of a JSON object value; empty for a value that is no object.
    static JsonMemberRef<json::Value::PropertyMap> find(json::Value& object, const std::string& key)
    {
        if (!object.isObject()) return {};
        json::Value::PropertyMap& map = object.getPropertyMap();
        return {&map, map.find(key)};
    }

private:
    Map* _map = nullptr;
    Iterator _position{};
    json::Value* _value = nullptr;
};

// Look-ups of a key in a property map.
struct JsonPropertyMap {
    template <class Map>
    static JsonMemberRef<Map> find(Map& map, const std::string& key)
    {
        return {&map, map.find(key)};
    }
};

} // namespace lon_driver
} // namespace kest
