#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Uri.h"
#include "kest/driver/DocumentType.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace base {
class JsonSchema;
}
namespace util {

// Static operations on JSON trees (find, create and delete by URI path, walk),
// on JSON texts and files, and on schema objects as a whole.
class KEST_API JsonUtils {
public:
    JsonUtils() = delete;

    // The segments of a path during traverse, outermost first.
    typedef std::vector<std::string> Path;
    // Called for every leaf; false stops the walk.
    typedef std::function<bool(const Path& path, json::Value& value)> TraverseCallback;

    // An array never grows by more than this many slots past its end for one
    // created path, so a request URI cannot make it allocate without bound.
    static constexpr size_t maxCreateGrowth = 1024;
    // A created path is at most as deep as the parser nests, so that no request URI
    // builds a tree deeper than a request body could.
    static constexpr size_t maxCreateDepth = json::Parser::kMaxDepth;

    // The schema-object factory (JsonUtilsFactory.cpp). Objects returned are new
    // and owned by the caller; null means none.
    // The type only chooses the class; the document's own meta type must then
    // fit that kind, or the document is dropped (null, no log line). Kinds
    // without a class of their own give a json::GenericJson.
    static base::JsonSchema* createSchemaDoc(const std::string& type, const json::Value& value);
    // A JSON null gives null. A whole-document URI goes to createSchemaDoc with
    // the value's meta type; otherwise the data-point value part, data point
    // (or configuration property), function block and command forms are tried.
    static base::JsonSchema* createSchemaObj(const base::Uri& uri, const json::Value& value);
    // The kind by the object's class; anything else (GenericJson, null) DT_invalid.
    static driver::DocumentType getDocumentType(const base::JsonSchema* object);

    // Both null: true; one null: false; else a's equals.
    static bool equals(const base::JsonSchema* a, const base::JsonSchema* b);
    // The object's JSON in the multi-line text form.
    static std::string toString(const base::JsonSchema& object);
    // The same with secret values masked: the form for log lines.
    static std::string toLogString(const base::JsonSchema& object);
    // What one log line shows of a value: its compact text, masked, bounded and escaped.
    static std::string toLogExcerpt(const json::Value& value, size_t limit = 256);

    // The value at the URI's segments (none: the value itself), or null. With
    // create, missing members and array slots are made as JT_Null on the way; a
    // path of more than maxCreateDepth segments then gives null.
    static json::Value* getChild(json::Value& value, const base::Uri& uri, bool create);
    static json::Value* getChildAtPath(json::Value& value, const base::Uri& uri);
    static const json::Value* getChildAtPath(const json::Value& value, const base::Uri& uri);
    // The string there, or one shared empty text.
    static const std::string& getStringAtPath(const json::Value& value, const base::Uri& uri);
    // Removes an object member or the last array slot; any other array element
    // is cleared to JT_Null in place. False when nothing is found there.
    static bool deleteChild(json::Value& value, const base::Uri& uri);
    // "/" plus the first member names down through non-empty objects.
    static base::Uri objectToPath(const json::Value& value);
    // Calls the callback for every leaf in document order; a false from it stops
    // the whole walk and is the result. path may be null.
    static bool traverse(json::Value& value, const TraverseCallback& callback, Path* path = nullptr);

    // Decodes the JSON escapes of a text; malformed content throws the
    // property-tree parser's error.
    static std::string unescapeFromJson(const std::string& text);
    // JSON text escaping of the writer.
    static bool escapeToJson(std::string& out, std::string_view input);
    static std::string escapeToJson(std::string_view input);
    static bool stringToJsonValue(const std::string& text, json::Value& value);
    static bool readJsonFromFile(json::Value& value, const std::string& path);

    // "null", "boolean", "integer", "number", "string", "array", "object", else "unknown".
    static const char* toString(json::JsonType type);
};

} // namespace util
} // namespace kest
