#include "kest/xml/Context.h"

namespace kest {
namespace xml {

NamespaceStack::NamespaceStack() { levelStarts_.push_back(0); }

int32_t NamespaceStack::numberOf(const std::string& uri)
{
    auto found = idsByUri_.find(uri);
    if (found != idsByUri_.end()) return found->second;
    int32_t id = getNextId();
    idsByUri_.emplace(uri, id);
    urisById_.push_back(uri);
    return id;
}

int32_t NamespaceStack::declare(std::string_view prefix, const std::string& uri)
{
    int32_t id = numberOf(uri);
    // A prefix bound twice in one level keeps the later binding, as a map would.
    for (size_t i = levelStarts_.back(); i < bindings_.size(); ++i) {
        if (bindings_[i].prefix == prefix) {
            bindings_[i].id = id;
            return id;
        }
    }
    bindings_.push_back(Binding{std::string(prefix), id});
    return id;
}

int32_t NamespaceStack::getNamespaceId(const std::string& uri) const
{
    auto found = idsByUri_.find(uri);
    return found == idsByUri_.end() ? -1 : found->second;
}

const std::string& NamespaceStack::getUri(int32_t id) const
{
    static const std::string none;
    if (id < 1 || static_cast<size_t>(id) > urisById_.size()) return none;
    return urisById_[static_cast<size_t>(id) - 1];
}

void NamespaceStack::reset()
{
    idsByUri_.clear();
    urisById_.clear();
    bindings_.clear();
    levelStarts_.assign(1, 0);
}

} // namespace xml
} // namespace kest
