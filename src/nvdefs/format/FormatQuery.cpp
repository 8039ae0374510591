/*
 * Answers questions about one member path by walking the node tree that FormatParser builds,
 * without changing it. findDiscriminator() looks for the innermost condition around a use of the
 * member and lets collectFields() match the fields of each formatted string. usesAsString() and
 * isCharFormat() compare field paths exactly and rely on the conversion letters the parser has
 * assigned.
 */
#include "nvdefs/format/FormatQuery.h"

namespace kest {
namespace nvdefs {
namespace format {

namespace {

// For the path "a.b", the fields "a.b" and "a.b.c" match, while "a.bc" and "a.b[2]" do not. A
// shorter fieldPath already fails compare(), so the index below stays within the string.
bool namesPathOrBelow(const std::string& fieldPath, const std::string& path)
{
    if (fieldPath.compare(0, path.size(), path) != 0) return false;
    return fieldPath.size() == path.size() || fieldPath[path.size()] == '.';
}

// The enclosing condition's field spec at the first node that shows the member under it.
const Condition* searchDiscriminator(const FormatBase* node, const Condition* enclosing, const std::string& path)
{
    if (!node) return nullptr;
    switch (node->_type) {
    case FT_Concatenation:
        for (const auto& part : static_cast<const Concatenation*>(node)->_parts) {
            const Condition* hit = searchDiscriminator(part.get(), enclosing, path);
            if (hit) return hit;
        }
        return nullptr;
    case FT_FormattedString: {
        // Without a condition around it nothing decides about the member, so the search goes on
        // with the next part.
        if (!enclosing) return nullptr;
        std::vector<const Field*> fields;
        collectFields(*static_cast<const FormattedString*>(node), path, fields, true);
        return fields.empty() ? nullptr : enclosing;
    }
    case FT_Condition: {
        const Condition* condition = static_cast<const Condition*>(node);
        // An inner condition that tests the member itself counts as a use of it under the outer
        // condition.
        if (enclosing && condition->_fieldSpec == path) return enclosing;
        // From here on this condition is the enclosing one, so the innermost wins, and the
        // then-branch goes first.
        const Condition* hit = searchDiscriminator(condition->_then.get(), condition, path);
        return hit ? hit : searchDiscriminator(condition->_else.get(), condition, path);
    }
    default: return nullptr;
    }
}

} // namespace

std::string findDiscriminator(const Format& format, const std::string& path)
{
    const FormatBase* root = format._root.get();
    if (!root) return std::string();
    const Condition* hit = nullptr;
    if (root->_type == FT_Concatenation) {
        // With ((sel == 1) ? ("%d", u.a) : ("%d", u.b)) as a part, both "u.b" and "u" lead to
        // "sel".
        hit = searchDiscriminator(root, nullptr, path);
    } else if (root->_type == FT_Condition) {
        const Condition* condition = static_cast<const Condition*>(root);
        hit = searchDiscriminator(condition->_then.get(), condition, path);
        if (!hit) hit = searchDiscriminator(condition->_else.get(), condition, path);
    }
    return hit ? hit->_fieldSpec : std::string();
}

bool usesAsString(const FormatBase* node, const std::string& path)
{
    // A field that starts with its scaling has an empty path, which an empty argument would match.
    if (!node || path.empty()) return false;
    switch (node->_type) {
    case FT_Format: return usesAsString(static_cast<const Format*>(node)->_root.get(), path);
    case FT_Concatenation:
        for (const auto& part : static_cast<const Concatenation*>(node)->_parts)
            if (usesAsString(part.get(), path)) return true;
        return false;
    case FT_Condition: {
        const Condition* condition = static_cast<const Condition*>(node);
        return usesAsString(condition->_then.get(), path) || usesAsString(condition->_else.get(), path);
    }
    case FT_FormattedString:
        for (const auto& field : static_cast<const FormattedString*>(node)->_args)
            if (usesAsString(field.get(), path)) return true;
        return false;
    case FT_Field: {
        const Field* field = static_cast<const Field*>(node);
        return field->_path == path && field->_conversion == 's';
    }
    default: return false;
    }
}

bool isCharFormat(const FormatBase* node, const std::string& path)
{
    while (node && node->_type == FT_Format) node = static_cast<const Format*>(node)->_root.get();
    if (!node) return false;
    if (node->_type == FT_Field) {
        const Field* field = static_cast<const Field*>(node);
        return field->_path == path && field->_conversion == 'c';
    }
    // Conditions and concatenations are not searched, unlike in usesAsString().
    if (node->_type != FT_FormattedString) return false;
    const FormattedString* formatted = static_cast<const FormattedString*>(node);
    for (const auto& field : formatted->_args)
        if (isCharFormat(field.get(), path)) return true;
    return formatted->_text == "%c";
}

void collectFields(const FormattedString& formatted, const std::string& path, std::vector<const Field*>& out,
                   bool firstOnly)
{
    out.clear();
    for (const auto& field : formatted._args) {
        if (!field || !namesPathOrBelow(field->_path, path)) continue;
        // The pointers still belong to formatted and are valid only as long as its arguments are.
        out.push_back(field.get());
        if (firstOnly) return;
    }
}

} // namespace format
} // namespace nvdefs
} // namespace kest
