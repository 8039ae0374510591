/*
 * Sorts type URIs into document kinds by comparing their segments at fixed positions, and reads
 * type strings from JSON at fixed paths. The JSON functions build on the URI one: they fetch the
 * string and pass it to typeToDocumentType, so a document without a type comes out as DT_invalid.
 * Only the parsed paths are kept between calls.
 */
#include "kest/driver/TypeUtil.h"

#include "kest/base/Uri.h"
#include "kest/json/Value.h"
#include "kest/util/JsonUtils.h"

namespace kest {
namespace driver {

const std::string TypeUtil::str_tilde = "~";
const std::string TypeUtil::str_type = "type";
const std::string TypeUtil::str_schema = "schema";
const std::string TypeUtil::str_dev = "dev";
const std::string TypeUtil::str_channel = "channel";
const std::string TypeUtil::str_driver = "driver";
const std::string TypeUtil::str_network = "network";
const std::string TypeUtil::str_iface = "iface";
const std::string TypeUtil::str_niface = "niface";
const std::string TypeUtil::str_host = "host";
const std::string TypeUtil::str_service = "service";
const std::string TypeUtil::str_command = "command";
const std::string TypeUtil::str_app = "app";

namespace {

// Built on first use, so static initialisation order across files does not matter.
const base::Uri& metaTypePath()
{
    // Parsed once and then shared; C++11 guarantees that a first use from several threads
    // initialises it once.
    static const base::Uri path("meta/type");
    return path;
}

const base::Uri& typePath()
{
    static const base::Uri path("type");
    return path;
}

const base::Uri& cfgTypePath()
{
    static const base::Uri path("cfg/type");
    return path;
}

} // namespace

DocumentType TypeUtil::typeToDocumentType(const std::string& typeUri)
{
    base::Uri uri(typeUri);
    const base::Uri::Parts& parts = uri.getParts();
    // "/~/type/dev/x" splits into "~", "type", "dev" and "x", so the kind is at index 2 and three
    // segments are the least that can name one.
    if (parts.size() < 3) return DT_invalid;
    if (parts[0] != str_tilde || parts[1] != str_type) return DT_invalid;
    size_t kindPos = 2;
    if (parts[2] == str_schema) {
        // The schema form moves the kind to index 3; "/~/type/schema" alone passes the first size
        // check but has no kind.
        if (parts.size() < 4) return DT_invalid;
        kindPos = 3;
    }
    const std::string& kind = parts[kindPos];
    // Kinds match exactly, including case: "Dev" or "device" falls through to DT_invalid.
    if (kind == str_dev) return DT_Device;
    if (kind == str_channel) return DT_Channel;
    if (kind == str_driver) return DT_Driver;
    if (kind == str_network) return DT_Network;
    if (kind == str_iface) return DT_Iface;
    if (kind == str_niface) return DT_Niface;
    if (kind == str_host) return DT_Host;
    if (kind == str_service) return DT_Service;
    if (kind == str_command) return DT_Command;
    if (kind == str_app) return DT_App;
    return DT_invalid;
}

const std::string& TypeUtil::getMetaType(const json::Value& document)
{
    return util::JsonUtils::getStringAtPath(document, metaTypePath());
}

DocumentType TypeUtil::getDocumentType(const json::Value& document)
{
    return typeToDocumentType(getMetaType(document));
}

DocumentType TypeUtil::getMetaDocumentType(const json::Value& meta)
{
    // The path has no "meta" step because the argument is already the meta part.
    return typeToDocumentType(util::JsonUtils::getStringAtPath(meta, typePath()));
}

const std::string& TypeUtil::getCfgType(const json::Value& object)
{
    return util::JsonUtils::getStringAtPath(object, cfgTypePath());
}

std::string TypeUtil::getSubType(const std::string& typeUri)
{
    base::Uri uri(typeUri);
    const base::Uri::Parts& parts = uri.getParts();
    std::string result;
    // "/~/type/dev/a/b" gives "a/b". Positions alone count, so "/~/type/schema/dev/a" gives
    // "dev/a", with the kind word included.
    for (size_t i = 3; i < parts.size(); ++i) {
        if (i > 3) result += '/';
        result += parts[i];
    }
    return result;
}

} // namespace driver
} // namespace kest
