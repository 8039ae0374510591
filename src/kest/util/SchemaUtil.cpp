/*
 * Reads and edits trees of labels in which a node is either a Tag, a group mapping labels to child
 * pointers, or a leaf such as True, and keeps named flags in a separate flat map. The deep
 * functions split a path with getPathTokens and then go down group by group. Writers create groups
 * on the way, while removal and clean-up put a True where a group has become empty, so the label
 * itself survives.
 */
#include "kest/util/SchemaUtil.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/schema/fragment/TagContent.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include <algorithm>
#include <stdexcept>

namespace kest {
namespace util {

using base::Logger;
using schema::fragment::tagContent::True;

namespace {

[[noreturn]] void badPath(const std::string& path) { throw std::invalid_argument("invalid tagPath:" + path); }

// The child under the label, or null.
template <class TagT>
auto childOf(TagT& tree, const std::string& label) -> decltype(tree.find(label)->second)
{
    // find is used because operator[] would add an entry during a mere lookup. A label stored with
    // a null pointer reads the same as a missing one.
    auto it = tree.find(label);
    return it == tree.end() ? nullptr : it->second;
}

} // namespace

void SchemaUtil::getPathTokens(std::vector<std::string>& tokens, const std::string& path)
{
    // Cleared before parsing, so a path that does not parse leaves no tokens from an earlier call.
    tokens.clear();
    base::Uri uri;
    if (!uri.parse(path)) return;
    tokens = uri.getParts();
    // One trailing empty token is dropped, so a, b and an empty token become a and b. Empty tokens
    // elsewhere stay in the list for the callers to reject.
    if (!tokens.empty() && tokens.back().empty()) tokens.pop_back();
}

bool SchemaUtil::hasTag(const TagContent& node, const std::string& label)
{
    // An empty label asks about the node itself, namely whether it is a True leaf.
    if (label.empty()) return dynamic_cast<const True*>(&node) != nullptr;
    const Tag* tag = dynamic_cast<const Tag*>(&node);
    return tag && childOf(*tag, label) != nullptr;
}

bool SchemaUtil::hasDeepTag(const TagContent& node, const std::string& path)
{
    if (path.empty()) return hasTag(node, path);
    std::vector<std::string> tokens;
    getPathTokens(tokens, path);
    const TagContent* current = &node;
    for (const std::string& token : tokens) {
        // Tokens are checked only when the walk reaches them: for x, an empty token and y, a tree
        // without x gives false, and one with x as a group throws.
        if (token.empty()) badPath(path);
        const Tag* tag = dynamic_cast<const Tag*>(current);
        // Tokens are left but this node is no group, so nothing can lie below it.
        if (!tag) return false;
        current = childOf(*tag, token);
        if (!current) return false;
    }
    return true;
}

const SchemaUtil::TagContent* SchemaUtil::getDeepTagContent(const Tag& tree, const std::string& path)
{
    std::vector<std::string> tokens;
    getPathTokens(tokens, path);
    const Tag* current = &tree;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].empty()) badPath(path);
        const TagContent* child = childOf(*current, tokens[i]);
        if (!child) return nullptr;
        // A child that is no group can only be the end of a path. If a is True, the path a gives
        // that leaf and a/b gives null. Without tokens the loop is skipped and the tree itself is
        // the result.
        const Tag* group = dynamic_cast<const Tag*>(child);
        if (group)
            current = group;
        else
            return i + 1 == tokens.size() ? child : nullptr;
    }
    return current;
}

SchemaUtil::TagContent* SchemaUtil::getDeepTagContent(Tag& tree, const std::string& path)
{
    // The cast to const selects the other overload; without it this function would call itself
    // forever. Removing const again is valid because the caller's tree was not const.
    return const_cast<TagContent*>(getDeepTagContent(static_cast<const Tag&>(tree), path));
}

void SchemaUtil::setTag(Tag& tree, const std::string& label)
{
    if (label.empty()) throw std::invalid_argument("SchemaUtil::setTag: tagName must not be empty");
    // The slot is a reference to the stored pointer, so the assignment below goes into the tree.
    // An existing child, group or leaf, is kept.
    TagContent*& slot = tree[label];
    if (!slot) slot = new True();
}

void SchemaUtil::setDeepTag(Tag& tree, const std::string& path)
{
    if (path.empty()) throw std::invalid_argument("SchemaUtil::setDeepTag: tagPath must not be empty");
    std::vector<std::string> tokens;
    getPathTokens(tokens, path);
    Tag* current = &tree;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // Checked before the lookup, so a bad path never leaves an empty entry behind.
        if (tokens[i].empty()) badPath(path);
        const bool last = i + 1 == tokens.size();
        TagContent*& slot = (*current)[tokens[i]];
        // A new slot is null and fails the cast. An existing group is entered as it is, and when
        // it is the last token it stays with all its children.
        if (Tag* group = dynamic_cast<Tag*>(slot)) {
            current = group;
            continue;
        }
        if (slot && last) return;
        if (last) {
            slot = new True();
            return;
        }
        // Reached for a missing label or a leaf in mid-path. With a as True, setting a/b deletes
        // that leaf, puts a group at a, and the next round adds b as True. The group is allocated
        // before the delete, so a failing new leaves the old child intact.
        Tag* group = new Tag();
        delete slot;
        slot = group;
        current = group;
    }
}

void SchemaUtil::removeTag(Tag& tree, const std::string& label)
{
    if (label.empty()) throw std::invalid_argument("SchemaUtil::removeTag: tagName must not be empty");
    tree.erase(label);
}

void SchemaUtil::removeDeepTag(Tag& tree, const std::string& path)
{
    if (path.empty()) throw std::invalid_argument("SchemaUtil::removeDeepTag: tagPath must not be empty");
    std::vector<std::string> tokens;
    getPathTokens(tokens, path);
    if (tokens.empty()) return;
    Tag* parent = nullptr;
    Tag* current = &tree;
    // Stops at the group that holds the last label, with parent one level behind. A missing group
    // on the way means there is nothing to remove.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].empty()) badPath(path);
        Tag* group = dynamic_cast<Tag*>(childOf(*current, tokens[i]));
        if (!group) return;
        parent = current;
        current = group;
    }
    if (tokens.back().empty()) badPath(path);
    current->erase(tokens.back());
    // Removing c from a/b/c when it was b's only child turns b into True. That keeps a non-empty,
    // so no higher level needs a look. The root has no parent and may stay empty.
    if (current->empty() && parent) reduceTag(*parent, tokens[tokens.size() - 2]);
}

void SchemaUtil::reduceTag(Tag& tree, const std::string& label)
{
    // The label is used again after the erase, so it must not be a reference to the key stored in
    // the tree; callers pass their own copies.
    tree.erase(label);
    tree[label] = new True();
}

void SchemaUtil::reduceEmptyTags(Tag& tree)
{
    if (tree.empty()) return;
    // Reducing erases and inserts entries, which could upset the running iteration, so the labels
    // are collected first and handled afterwards.
    std::vector<std::string> emptyGroups;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        TagContent* child = it->second;
        if (!child || !child->isContainer()) continue;
        // If a holds only an empty group b, the recursion turns b into True and a remains a group,
        // because it was not empty when tested.
        if (child->isEmpty())
            emptyGroups.push_back(it->first);
        else if (Tag* group = dynamic_cast<Tag*>(child))
            reduceEmptyTags(*group);
    }
    // Sorting makes the order of reductions and log lines independent of the map's iteration
    // order.
    std::sort(emptyGroups.begin(), emptyGroups.end());
    for (const std::string& label : emptyGroups) {
        // Labels come from documents: masked and cut like any host-given text.
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[SchemaUtil::reduceEmptyTags] reducing tag '%s' to true\n",
                          base::LogText::excerpt(label).c_str());
        reduceTag(tree, label);
    }
}

bool SchemaUtil::isStatus(const StatusMap& flags, const std::string& name, bool expected)
{
    StatusMap::const_iterator it = flags.find(name);
    // A missing name counts as false, so asking for an expected false succeeds on an empty map.
    const bool value = it != flags.end() && it->second;
    return value == expected;
}

void SchemaUtil::setStatus(StatusMap& flags, const std::string& name, bool value)
{
    // False is stored as absence, which isStatus reads back as false, so the map does not grow
    // with cleared flags.
    if (value)
        flags[name] = true;
    else
        flags.erase(name);
}

} // namespace util
} // namespace kest
