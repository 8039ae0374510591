#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/TJsonMap.h"

#include <string>
#include <vector>

namespace kest {
namespace schema {
namespace fragment {
class TagContent;
namespace tagContent {
class Tag;
}
}
}
namespace util {

// Tag trees addressed by slash-separated paths ('a/b/c', each piece unescaped
// like a URI segment), and named status flags. Deep operations throw
// std::invalid_argument "invalid tagPath:<path>" for an empty piece.
class KEST_API SchemaUtil {
public:
    SchemaUtil() = delete;

    typedef schema::fragment::TagContent TagContent;
    typedef schema::fragment::tagContent::Tag Tag;
    typedef base::TJsonMap<bool> StatusMap;

    // Empty label: the node is a True leaf. Otherwise the node is a Tag with
    // that direct child.
    static bool hasTag(const TagContent& node, const std::string& label);
    // Empty path: hasTag with the empty label; a path of only "/" is true.
    static bool hasDeepTag(const TagContent& node, const std::string& path);
    // The node named by the path (the tree itself for no pieces), or null.
    static TagContent* getDeepTagContent(Tag& tree, const std::string& path);
    static const TagContent* getDeepTagContent(const Tag& tree, const std::string& path);

    // Adds a True leaf when the label is absent.
    static void setTag(Tag& tree, const std::string& label);
    // Creates the groups on the way; a leaf on the way becomes a group, an
    // existing last node stays as it is.
    static void setDeepTag(Tag& tree, const std::string& path);
    static void removeTag(Tag& tree, const std::string& label);
    // Removes the last node; a group left empty by it becomes a True leaf (one level).
    static void removeDeepTag(Tag& tree, const std::string& path);
    // Every empty group, at any depth, becomes a True leaf; the replaced labels
    // move to the end of their group in ascending order.
    static void reduceEmptyTags(Tag& tree);

    // An absent flag counts as false.
    static bool isStatus(const StatusMap& flags, const std::string& name, bool expected);
    // True stores the flag, false removes it.
    static void setStatus(StatusMap& flags, const std::string& name, bool value);

private:
    static void getPathTokens(std::vector<std::string>& tokens, const std::string& path);
    // Replaces the child by a True leaf at the end of the order.
    static void reduceTag(Tag& tree, const std::string& label);
};

} // namespace util
} // namespace kest
