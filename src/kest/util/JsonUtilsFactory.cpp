/*
 * Turns JSON into schema objects and tells the document kind of an existing object from its class.
 * createSchemaObj chooses by the shape of the URI and hands whole documents to createSchemaDoc,
 * which chooses the class by type name. Both routes parse through createSchemaObject, which gives
 * either a complete object or null; documents must also pass a check of their own meta type. Types
 * without a case in the switch bypass parsing and that check, and are wrapped as generic JSON.
 */
#include "kest/util/JsonUtils.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/TypeUtil.h"
#include "kest/json/GenericJson.h"
#include "kest/json/Value.h"
#include "kest/schema/About.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Command.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Network.h"
#include "kest/schema/Niface.h"
#include "kest/schema/Object.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/dp/Dat.h"
#include "kest/util/UriUtils.h"

#include <exception>
#include <memory>

namespace kest {
namespace util {

using base::LogText;
using base::Logger;

namespace {

const std::string sTypePrefix = "/~/type/";

// Fault paths, exception texts, types and URIs all carry host-given text: masked
// and cut, so a body can neither leak a secret into the log nor flood it.
constexpr size_t kLogLimit = 1024;

template <class T>
base::JsonSchema* createSchemaObject(const json::Value& value, bool log)
{
    // The unique_ptr destroys the half-filled object on a failed parse or an exception; ownership
    // passes to the caller only through release() at the end.
    std::unique_ptr<T> object(new T());
    base::JsonParsingStack stack;
    bool ok = false;
    // Exceptions stop here, so callers have just null to handle. Since ok is still false
    // afterwards, a logged exception is followed by the parsing-error line with whatever the stack
    // had collected.
    try {
        ok = object->fromJson(value, stack);
    } catch (const std::exception& e) {
        if (log) Logger::warning("[createSchemaObject][exception] %s\n", LogText::excerpt(e.what(), kLogLimit).c_str());
    } catch (...) {
        if (log) Logger::warning("[createSchemaObject][exception] (unknown)\n");
    }
    if (!ok) {
        if (log)
            Logger::warning("[createSchemaObject][parsing-error] %s\n",
                            LogText::excerpt(stack.toString(), kLogLimit).c_str());
        return nullptr;
    }
    return object.release();
}

// "/~/type/<keyword>", then the end or "/" not followed by a second "/".
bool fitsKind(const std::string& type, const std::string& keyword)
{
    // On a type shorter than the prefix, compare reports a difference and does not throw. Once the
    // prefix has matched, the start position of the next compare is inside the text or at its end,
    // so that one cannot throw either.
    if (type.compare(0, sTypePrefix.size(), sTypePrefix) != 0) return false;
    if (type.compare(sTypePrefix.size(), keyword.size(), keyword) != 0) return false;
    // The character after the keyword decides whether the keyword was a whole segment. For a
    // keyword dev, "/~/type/dev" and "/~/type/dev/x" fit, "/~/type/device" fails on the i, and
    // "/~/type/dev//x" fails on the second slash.
    size_t rest = sTypePrefix.size() + keyword.size();
    if (rest == type.size()) return true;
    if (type[rest] != '/') return false;
    return rest + 1 == type.size() || type[rest + 1] != '/';
}

// Builds the document and keeps it only when its own meta type fits the kind.
template <class T>
base::JsonSchema* createDocument(const json::Value& value, const std::string& keyword)
{
    // The class was chosen from a type that the caller passed separately, and parsing alone does
    // not prove that the document agrees. A value parsed as a Network whose meta type names a
    // channel is dropped below.
    base::JsonSchema* built = createSchemaObject<T>(value, true);
    if (!built) return nullptr;
    // The downcast holds because createSchemaObject<T> creates exactly a T. A document without
    // meta is treated like one of the wrong kind.
    const schema::Object::Meta* meta = static_cast<const T*>(built)->getMeta();
    if (meta && fitsKind(meta->getType(), keyword)) return built;
    // The object has not been handed to anyone yet, so it must be freed here.
    delete built;
    return nullptr;
}

} // namespace

base::JsonSchema* JsonUtils::createSchemaDoc(const std::string& type, const json::Value& value)
{
    typedef driver::TypeUtil TU;
    if (type.empty()) {
        Logger::warning("[JsonUtils::createSchemaDoc] missing type\n");
        return nullptr;
    }
    // Class and keyword in a case belong together: the keyword is what the parsed document's own
    // type is tested against, so a mismatched pair would reject valid documents. A new kind also
    // needs its line in getDocumentType.
    switch (TU::typeToDocumentType(type)) {
    case driver::DT_Driver: return createDocument<schema::Driver>(value, TU::str_driver);
    case driver::DT_Network: return createDocument<schema::Network>(value, TU::str_network);
    case driver::DT_Channel: return createDocument<schema::Channel>(value, TU::str_channel);
    case driver::DT_Device: return createDocument<schema::Device>(value, TU::str_dev);
    case driver::DT_Iface: return createDocument<schema::Iface>(value, TU::str_iface);
    case driver::DT_Niface: return createDocument<schema::Niface>(value, TU::str_niface);
    case driver::DT_Host: return createDocument<schema::Host>(value, TU::str_host);
    case driver::DT_Service: return createDocument<schema::Service>(value, TU::str_service);
    case driver::DT_Command: return createDocument<schema::Command>(value, TU::str_command);
    default: break;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[JsonUtils::createSchemaDoc] unkonwn type '%s', using generic object\n",
                      LogText::excerpt(type, kLogLimit).c_str());
    // No parsing takes place here, so this path cannot fail on the document's content.
    return new json::GenericJson(value);
}

base::JsonSchema* JsonUtils::createSchemaObj(const base::Uri& uri, const json::Value& value)
{
    // Nothing is logged for a JSON null, unlike for a URI that matches no form.
    if (value.isNull()) return nullptr;
    const size_t segments = uri.getParts().size();
    // A whole document sits at two segments, or at three for a command. From here the value's own
    // meta type picks the class, and the URI has no further say.
    if (segments == (UriUtils::isCommand(uri) ? 3u : 2u))
        return createSchemaDoc(driver::TypeUtil::getMetaType(value), value);
    // The segment count is required besides the URI test, so only a path of exactly the right
    // length is parsed as that fragment. As 7 and 6 exclude each other, these two lines cannot
    // both apply; other lengths go on to the tests below.
    if (UriUtils::isDpDat(uri) && segments == 7) return createSchemaObject<schema::fragment::dp::Dat>(value, true);
    if (UriUtils::isDp(uri) && segments == 6) return createSchemaObject<schema::fragment::DeviceDp>(value, true);
    if (UriUtils::isWholeFb(uri)) return createSchemaObject<schema::fragment::DeviceFb>(value, true);
    if (UriUtils::isWholeCmd(uri)) return createSchemaObject<schema::fragment::Cmd>(value, true);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[JsonUtils::createSchemaObj] cannot create schema object from uri '%s'\n",
                      LogText::excerpt(uri.toString(), kLogLimit).c_str());
    return nullptr;
}

driver::DocumentType JsonUtils::getDocumentType(const base::JsonSchema* object)
{
    if (!object) return driver::DT_invalid;
    // A dynamic_cast also accepts derived classes and the first hit wins, so a class derived from
    // another one in this list would have to be tested before it.
    if (dynamic_cast<const schema::Device*>(object)) return driver::DT_Device;
    if (dynamic_cast<const schema::Channel*>(object)) return driver::DT_Channel;
    if (dynamic_cast<const schema::Network*>(object)) return driver::DT_Network;
    if (dynamic_cast<const schema::Driver*>(object)) return driver::DT_Driver;
    if (dynamic_cast<const schema::Host*>(object)) return driver::DT_Host;
    if (dynamic_cast<const schema::Iface*>(object)) return driver::DT_Iface;
    if (dynamic_cast<const schema::Niface*>(object)) return driver::DT_Niface;
    if (dynamic_cast<const schema::Service*>(object)) return driver::DT_Service;
    if (dynamic_cast<const schema::Command*>(object)) return driver::DT_Command;
    if (dynamic_cast<const schema::About*>(object)) return driver::DT_About;
    return driver::DT_invalid;
}

} // namespace util
} // namespace kest
