/*
 * Gives each distinct namespace URI a number and keeps the prefix bindings of all levels in one
 * flat vector, which start offsets cut into levels.
 */
#include "kest/xml/Context.h"

namespace kest {
namespace xml {

// Offset 0 opens the document level; declare reads the last offset, so this vector must not be
// empty.
NamespaceStack::NamespaceStack() { _levelStarts.push_back(0); }

int32_t NamespaceStack::numberOf(const std::string& uri)
{
    auto found = _idsByUri.find(uri);
    if (found != _idsByUri.end()) return found->second;
    // Taken before the push_back, as it is the size plus one: with two URIs stored, the third gets
    // 3 and lands at index 2.
    int32_t id = getNextId();
    _idsByUri.emplace(uri, id);
    _urisById.push_back(uri);
    return id;
}

int32_t NamespaceStack::declare(std::string_view prefix, const std::string& uri)
{
    int32_t id = numberOf(uri);
    // A prefix bound twice in one level keeps the later binding, as a map would.
    for (size_t i = _levelStarts.back(); i < _bindings.size(); ++i) {
        if (_bindings[i].prefix == prefix) {
            _bindings[i].id = id;
            return id;
        }
    }
    _bindings.push_back(Binding{std::string(prefix), id});
    return id;
}

int32_t NamespaceStack::getNamespaceId(const std::string& uri) const
{
    auto found = _idsByUri.find(uri);
    return found == _idsByUri.end() ? -1 : found->second;
}

const std::string& NamespaceStack::getUri(int32_t id) const
{
    static const std::string none;
    if (id < 1 || static_cast<size_t>(id) > _urisById.size()) return none;
    return _urisById[static_cast<size_t>(id) - 1];
}

void NamespaceStack::reset()
{
    _idsByUri.clear();
    _urisById.clear();
    _bindings.clear();
    _levelStarts.assign(1, 0);
}

} // namespace xml
} // namespace kest
