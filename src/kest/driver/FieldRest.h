#pragma once

#include "kest/driver/DocumentType.h"

namespace kest {
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace driver {

class Document;

// The REST face that networks, channels and devices share for their meta part and
// status. `kind` names the class in log lines ("Network", "Channel", "Device").
class FieldRest {
public:
    FieldRest() = delete;

    // GET of the meta: sent at the next commit; GET of the whole document: the origin.
    static void get(Document& document, rest::RestRequest& request);
    // Status, whole meta (whose type must name `expected`, else 400 and a throw) and
    // meta fragments; false for any other URI.
    static bool putMeta(Document& document, rest::RestRequest& request, DocumentType expected, const char* kind);
    // putMeta, then any other fragment applied to the whole configuration.
    static void putFragment(Document& document, rest::RestRequest& request, DocumentType expected, const char* kind);
    // Status and meta fragments, then any other fragment.
    static void deleteFragment(Document& document, rest::RestRequest& request, const char* kind);
    // Once the driver is initialised, every command of the document is offered to the
    // document's command hook again.
    static void driverInited(Document& document, const char* kind);
    // Function blocks, data points and their values are objects; the schema would read
    // anything else as an empty one.
    static bool isObjectBody(const rest::RestRequest& request);
    static bool isObjectOfObjects(const json::Value& body);
};

} // namespace driver
} // namespace kest
