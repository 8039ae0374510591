#pragma once

#include "kest/base/KestApi.h"

#include "kest/driver/DocumentType.h"

#include <string>

namespace kest {
namespace json {
class Value;
}
namespace driver {

// Reads document kinds and type texts from type URIs and JSON documents.
// Never fails and logs nothing.
class KEST_API TypeUtil {
public:
    TypeUtil() = delete;

    static const std::string str_tilde;   // "~"
    static const std::string str_type;    // "type"
    static const std::string str_schema;  // "schema"
    static const std::string str_dev;     // "dev"
    static const std::string str_channel; // "channel"
    static const std::string str_driver;  // "driver"
    static const std::string str_network; // "network"
    static const std::string str_iface;   // "iface"
    static const std::string str_niface;  // "niface"
    static const std::string str_host;    // "host"
    static const std::string str_service; // "service"
    static const std::string str_command; // "command"
    static const std::string str_app;     // "app"

    // "/~/type/<kind>/..." or "/~/type/schema/<kind>/..."; segments after the
    // kind word are ignored. Anything else is DT_invalid.
    static DocumentType typeToDocumentType(const std::string& typeUri);

    // The string at "meta"/"type"; one shared empty text when it is missing or
    // not a string.
    static const std::string& getMetaType(const json::Value& document);
    static DocumentType getDocumentType(const json::Value& document);
    // The kind named by "type" of a meta part on its own.
    static DocumentType getMetaDocumentType(const json::Value& meta);
    // The string at "cfg"/"type" of a data point or function block.
    static const std::string& getCfgType(const json::Value& object);
    // Segments from index 3 on, joined with "/"; empty below 4 segments.
    static std::string getSubType(const std::string& typeUri);
};

} // namespace driver
} // namespace kest
