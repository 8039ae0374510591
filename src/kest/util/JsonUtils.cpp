/*
 * Finds, creates, deletes and walks values inside JSON trees, and converts between trees, schema
 * objects, texts and files. Lookup, creation and deletion go down a URI one segment at a time
 * through the shared helper step, so arrays and objects follow the same index and member rules in
 * each of them. The full walk is a separate recursion that carries one path vector through all
 * levels. Conversion is left to Converter and JsonWriter, except that unescaping borrows Boost's
 * property-tree reader.
 */
#include "kest/util/JsonUtils.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Converter.h"
#include "kest/json/JsonWriter.h"
#include "kest/util/StringUtils.h"

// Only the JSON reader is used; keep Boost.Bind from announcing its global placeholders.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace kest {
namespace util {

using base::Logger;

namespace {

// A canonical, non-negative decimal index ("01", "+1" and " 1" fail).
bool toIndex(const std::string& segment, size_t& index)
{
    int32_t i = 0;
    // The sign is tested before the cast to size_t, where -1 would become the largest possible
    // index.
    if (!StringUtils::toInt32(segment, i) || i < 0) return false;
    index = static_cast<size_t>(i);
    return true;
}

// One step of a path walk; null when there is nothing to step to.
json::Value* step(json::Value& current, const std::string& segment, bool create)
{
    if (current.isArray()) {
        size_t index = 0;
        if (!toIndex(segment, index)) return nullptr;
        json::Value::Array& slots = current.getArray();
        if (index < slots.size()) return slots[index];
        // The subtraction cannot wrap, since smaller indexes returned above. With 3 slots, index
        // 1026 gives 1023 and is created, while 1027 gives 1024 and is refused.
        if (!create || index - slots.size() >= JsonUtils::maxCreateGrowth) return nullptr;
        return &current[index];
    }
    // The plain lookup comes first because operator[] is the call that adds a member; without
    // create the tree must stay as it is.
    if (json::Value* member = current.getProperty(segment)) return member;
    if (!create) return nullptr;
    return &current[segment];
}

} // namespace

bool JsonUtils::equals(const base::JsonSchema* a, const base::JsonSchema* b)
{
    if (!a || !b) return a == b;
    return a->equals(*b);
}

std::string JsonUtils::toString(const base::JsonSchema& object)
{
    json::Value value;
    // A std::exception from toJson does not reach the caller; the text is then made from whatever
    // value holds at that point.
    try {
        object.toJson(value);
    } catch (const std::exception& e) {
        std::cerr << "[JsonUtils::toString] exception caught :  " << e.what() << std::endl;
    }
    std::string text;
    json::Converter().convertToString(value, text);
    return text;
}

std::string JsonUtils::toLogString(const base::JsonSchema& object) { return base::LogText::masked(toString(object)); }

std::string JsonUtils::toLogExcerpt(const json::Value& value, size_t limit)
{
    return base::LogText::excerpt(value.stringify(0), limit);
}

json::Value* JsonUtils::getChild(json::Value& value, const base::Uri& uri, bool create)
{
    // Only creation needs the limit, because a lookup ends where the existing tree ends. Testing
    // before the walk means that a path refused for its depth adds nothing.
    if (create && uri.getParts().size() > maxCreateDepth) return nullptr;
    json::Value* current = &value;
    for (const std::string& segment : uri.getParts()) {
        // A newly made value is JT_Null and not an array, so a numeric segment below it becomes a
        // member name: creating a, then 0, in an empty object gives {"a":{"0":null}}.
        current = step(*current, segment, create);
        if (!current) return nullptr;
    }
    return current;
}

json::Value* JsonUtils::getChildAtPath(json::Value& value, const base::Uri& uri) { return getChild(value, uri, false); }

const json::Value* JsonUtils::getChildAtPath(const json::Value& value, const base::Uri& uri)
{
    // Without create nothing is changed.
    return getChild(const_cast<json::Value&>(value), uri, false);
}

const std::string& JsonUtils::getStringAtPath(const json::Value& value, const base::Uri& uri)
{
    // The result is a reference, so the fallback text must outlive the call. A found string
    // belongs to the tree and is valid only as long as its value is.
    static const std::string empty;
    const json::Value* found = getChildAtPath(value, uri);
    return found && found->isString() ? found->asString() : empty;
}

bool JsonUtils::deleteChild(json::Value& value, const base::Uri& uri)
{
    const base::Uri::Parts& parts = uri.getParts();
    // The root has no parent to be removed from.
    if (parts.empty()) return false;
    json::Value* current = &value;
    // Walks to the parent of the last segment, without create, so a failed delete changes nothing.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        current = step(*current, parts[i], false);
        if (!current) return false;
    }
    const std::string& last = parts.back();
    if (!current->isArray()) return current->removeProperty(last);
    size_t index = 0;
    json::Value::Array& slots = current->getArray();
    if (!toIndex(last, index) || index >= slots.size()) return false;
    // Elements behind the deleted one must keep their indexes, so only the last slot is really
    // removed. From [1,2,3], deleting index 2 gives [1,2] and deleting index 1 gives [1,null,3]. A
    // slot may hold a null pointer, which is left alone and still counts as found.
    if (index + 1 == slots.size())
        current->remove(index);
    else if (slots[index])
        slots[index]->clear();
    return true;
}

base::Uri JsonUtils::objectToPath(const json::Value& value)
{
    base::Uri uri;
    const json::Value* current = &value;
    // The emptiness test protects the use of begin(). {"a":{"b":5}} gives the segments a and b;
    // the 5 itself is not recorded, and siblings of the first member are ignored.
    while (current->isObject() && !current->isEmpty()) {
        const auto& first = *current->getPropertyMap().begin();
        uri.getParts().push_back(first.first);
        current = &first.second;
    }
    return uri;
}

bool JsonUtils::traverse(json::Value& value, const TraverseCallback& callback, Path* path)
{
    Path own;
    // Entries already in the caller's path stay in front as a prefix. The callback gets a
    // reference to this one changing vector, so it must copy a path it wants to keep.
    Path& p = path ? *path : own;
    if (value.isArray()) {
        bool result = true;
        // One entry is added per level and overwritten for each child, then popped even after a
        // stop. {"a":[7,8]} calls back with a,0 and a,1. An empty array or object gives no
        // callback and counts as success.
        p.emplace_back();
        for (size_t i = 0; i < value.getSize() && result; ++i) {
            p.back() = StringUtils::toString(static_cast<unsigned int>(i));
            result = traverse(value[i], callback, &p);
        }
        p.pop_back();
        return result;
    }
    if (value.isObject()) {
        bool result = true;
        p.emplace_back();
        json::Value::PropertyMap& members = value.getPropertyMap();
        // The iterator stays in use after the callback, so a callback must not remove the member
        // being visited.
        for (auto it = members.begin(); it != members.end() && result; ++it) {
            p.back() = it->first;
            result = traverse(it->second, callback, &p);
        }
        p.pop_back();
        return result;
    }
    return callback(p, value);
}

std::string JsonUtils::unescapeFromJson(const std::string& text)
{
    // The text becomes the string value of a small document so that the reader decodes it. It must
    // already be in escaped form, as a bare quote would end the string early.
    std::istringstream in("{\"x\":\"" + text + "\"}");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree.get<std::string>("x");
}

bool JsonUtils::escapeToJson(std::string& out, std::string_view input) { return json::JsonWriter::escapeToJson(out, input); }

std::string JsonUtils::escapeToJson(std::string_view input)
{
    std::string out;
    // Locating the first error scans the input again, so it happens only after a failure with
    // debug logging on. The output is returned in either case.
    if (!json::JsonWriter::escapeToJson(out, input) && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[JsonUtils::escapeToJson] encoding errors when escaping %zu bytes, the first at byte %zu\n",
                      input.size(), json::JsonWriter::firstEncodingError(input));
    return out;
}

bool JsonUtils::stringToJsonValue(const std::string& text, json::Value& value)
{
    return json::Converter().convertToJson(text, value);
}

bool JsonUtils::readJsonFromFile(json::Value& value, const std::string& path)
{
    // Binary mode hands the bytes to the parser without line-end translation.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[JsonUtils::readJsonFromFile] not found: '%s'\n", path.c_str());
        return false;
    }
    std::ostringstream content;
    // An empty file sets the fail bit on content, which has no effect here because only str() is
    // read; the parser then gets an empty text.
    content << in.rdbuf();
    if (!json::Converter().convertToJson(content.str(), value)) {
        Logger::warning("[JsonUtils::readJsonFromFile] file '%s': JSON parsing error\n", path.c_str());
        return false;
    }
    return true;
}

const char* JsonUtils::toString(json::JsonType type)
{
    switch (type) {
    case json::JT_Null: return "null";
    case json::JT_Boolean: return "boolean";
    case json::JT_Integer: return "integer";
    case json::JT_Number: return "number";
    case json::JT_String: return "string";
    case json::JT_Array: return "array";
    case json::JT_Object: return "object";
    default: return "unknown";
    }
}

} // namespace util
} // namespace kest
