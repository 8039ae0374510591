// How the LON driver follows the host's own documents (host, network interfaces, hardware
// interfaces): the cached ones it looks up, the questions it asks the host about them, and
// the initial-object check they restart.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/RestClient.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"

#include <cstdio>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

namespace {

// Turns updates of host, network interface and hardware interface documents into follow-up GET
// requests and timer starts. A host document leads to a request for the interface reference of its
// first entry that is not loopback; a network interface document that names a hardware interface
// leads to a request for that one's hardware path. The answers go to response handlers the driver
// holds. The lookups read the related-object cache and return null when nothing fits, and a
// reference passes one strict parser before its id enters a request URI.
const char* const sSourceFile = "src/OXA_driver/LonDriver";
const std::string sReferencePrefix = "/~/";
const std::string sLoopback = "127.0.0.1";
const std::string sSntpLink = "meta/link/sntpApp";

// A missing URI and a document of another type both end as null: the cast yields null for a wrong
// type or a null entry, so callers need a single test.
template <class T>
T* cachedAs(const std::map<std::string, base::JsonSchema*>& cache, const std::string& uri)
{
    auto it = cache.find(uri);
    return it == cache.end() ? nullptr : dynamic_cast<T*>(it->second);
}

} // namespace

// ---------------------------------------------------------------- the cache

schema::Host* LonDriver::getCachedHost(const std::string& uri) const
{
    return cachedAs<schema::Host>(getRelatedObjectCache(), uri);
}

schema::Iface* LonDriver::getCachedIface(const std::string& uri) const
{
    return cachedAs<schema::Iface>(getRelatedObjectCache(), uri);
}

schema::Niface* LonDriver::getCachedNiface(const std::string& uri) const
{
    return cachedAs<schema::Niface>(getRelatedObjectCache(), uri);
}

// The map is ordered by URI text, so with several hosts the one that sorts first wins: "/~/10"
// comes before "/~/9".
schema::Host* LonDriver::findCachedHost() const
{
    for (const auto& entry : getRelatedObjectCache())
        if (auto* host = dynamic_cast<schema::Host*>(entry.second)) return host;
    return nullptr;
}

schema::Iface* LonDriver::findCachedIfaceByHardwarePath(const std::string& hardwarePath) const
{
    for (const auto& entry : getRelatedObjectCache()) {
        auto* iface = dynamic_cast<schema::Iface*>(entry.second);
        // Documents of other types leave iface null, and meta or the hardware path may be absent
        // too; each is tested before the exact, case-sensitive comparison.
        const schema::Iface::Meta* meta = iface ? iface->getMeta() : nullptr;
        if (meta && meta->getHardwarePath() && *meta->getHardwarePath() == hardwarePath) return iface;
    }
    return nullptr;
}

// ---------------------------------------------------------------- references and questions

namespace {

// Accepts the prefix followed by decimal digits up to the end: "/~/42" gives 42, while "/~/",
// "/~/-1" and "/~/42/meta" are refused. The id is written only on success, so a failed call leaves
// the caller's value alone.
bool isReference(const std::string& text, int32_t& id)
{
    if (text.size() <= sReferencePrefix.size() || text.compare(0, sReferencePrefix.size(), sReferencePrefix) != 0)
        return false;
    int64_t value = 0;
    for (size_t i = sReferencePrefix.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // "/~/2147483647" passes and "/~/2147483648" fails, which keeps the later cast to int32_t
        // exact.
        if (value > 2147483647) return false;
    }
    id = static_cast<int32_t>(value);
    return true;
}

} // namespace

// A null where suppresses the warning and makes this a plain test; otherwise the name tells the
// log which caller met the bad text.
bool LonDriver::parseObjectReference(const std::string& text, int32_t& id, const char* where)
{
    if (isReference(text, id)) return true;
    // A reference without its id would ask the host for object 0.
    if (where) Logger::warning("[%s] '%s' names no object, nothing requested\n", where, LogText::excerpt(text).c_str());
    return false;
}

namespace {

// Builds the URI from prefix, id and path: id 42 with "/meta/iface" asks for "/~/42/meta/iface".
// The handler is a borrowed pointer that the driver's member keeps, and the message is not touched
// here after it is sent.
void request(LonDriver& driver, const char* function, const char* path, int32_t id,
             driver::RestResponseHandler* handler)
{
    if (Logger::debugOn()) Logger::debug("[%s:%d][%s]Enter (%d)\n", sSourceFile, __LINE__, function, id);
    auto* message = new rest::RestRequest();
    message->setMethod(rest::GET);
    message->setUri(base::Uri(sReferencePrefix + std::to_string(id) + path));
    message->setBody(json::Value(json::JT_Object));
    if (Logger::debugOn()) Logger::debug("GET %s\n", message->toLogString().c_str());
    driver.getRestClient().send(message, handler);
}

} // namespace

void LonDriver::requestIfaceFromNiFace(int32_t nifaceId)
{
    request(*this, "LonDriver::requestIfaceFromNiFace", "/meta/iface", nifaceId, _getIfaceFromNiFaceHandler.get());
}

// What is fetched is the hardware path of the interface object. Both update notifications come
// here once a network interface document has revealed its hardware interface.
void LonDriver::requestNetworkInterfaceName(int32_t ifaceId)
{
    request(*this, "LonDriver::requestNetworkInterfaceName", "/meta/hardwarePath", ifaceId,
            _getNetworkNameInterfaceHandler.get());
}

// ---------------------------------------------------------------- notifications

void LonDriver::onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object)
{
    static const char* const function = "LonDriver::onUnrelatedObjectUpdate";
    const bool debug = Logger::debugOn();
    const std::string uriText = LogText::excerpt(uri);
    if (debug)
        Logger::debug("[%s:%d][%s]'%s'->%p, driver Initialized: %s\n", sSourceFile, __LINE__, function,
                      uriText.c_str(), static_cast<const void*>(&object), isDriverInitialized() ? "true" : "false");
    const auto* niface = dynamic_cast<const schema::Niface*>(&object);
    if (debug) Logger::debug("[%s:%d][%s]%p\n", sSourceFile, __LINE__, function, static_cast<const void*>(niface));
    // This branch does not wait for the driver to be initialized, unlike the timer starts below,
    // so names can be requested during start-up.
    if (niface && niface->getMeta() && niface->getMeta()->getIface()) {
        const std::string& iface = *niface->getMeta()->getIface();
        if (debug) Logger::debug("[%s:%d][%s]%s\n", sSourceFile, __LINE__, function, LogText::excerpt(iface).c_str());
        int32_t id = 0;
        if (parseObjectReference(iface, id, "LonDriver::onUnrelatedObjectUpdate")) requestNetworkInterfaceName(id);
    }
    const auto* iface = dynamic_cast<const schema::Iface*>(&object);
    if (iface && iface->getMeta() && isDriverInitialized()) {
        if (debug)
            Logger::debug("[LonDriver::onUnrelatedObjectUpdate] '%s'->%p Start Timer from Iface\n", uriText.c_str(),
                          static_cast<const void*>(&object));
        // The host branch below starts the same timer with the same delay, so both kinds of
        // document share one pending check.
        _checkInitialObjectsTimer.start(this, checkInitialObjectsAfterHostMs, false);
    }
    const auto* host = dynamic_cast<const schema::Host*>(&object);
    const schema::Host::Meta* hostMeta = host ? host->getMeta() : nullptr;
    // Documents other than hosts are finished here, as is a host without meta.
    if (!hostMeta) return;
    if (isDriverInitialized()) {
        if (debug)
            Logger::debug("[LonDriver::onUnrelatedObjectUpdate] '%s'->%p Start Timer from Host\n", uriText.c_str(),
                          static_cast<const void*>(&object));
        _checkInitialObjectsTimer.start(this, checkInitialObjectsAfterHostMs, false);
    }
    if (!hostMeta->getNiface()) return;
    for (const auto& entry : *hostMeta->getNiface()) {
        if (entry.second == sLoopback) continue;
        int32_t id = 0;
        if (!parseObjectReference(entry.first, id, "LonDriver::onUnrelatedObjectUpdate")) return;
        if (debug) Logger::debug("[%s:%d][%s]Requrest NI %d\n", sSourceFile, __LINE__, function, id);
        requestIfaceFromNiFace(id);
        return;
    }
}

void LonDriver::onUnrelatedObjectDelete(const base::Uri& uri)
{
    if (Logger::debugOn()) Logger::debug("[LonDriver::onUnrelatedObjectDelete] '%s'\n", LogText::excerpt(uri).c_str());
}

void LonDriver::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                      const base::JsonSchema& document)
{
    static const char* const function = "LonDriver::onRelatedObjectUpdate";
    const bool debug = Logger::debugOn();
    if (debug)
        Logger::debug("[LonDriver::onRelatedObjectUpdate] %s - %s\n", LogText::excerpt(linkPath).c_str(),
                      LogText::excerpt(linkType).c_str());
    // A substring match, so the link is recognised wherever it stands in the path. The settings
    // are then read from the cache, not from the document passed in.
    if (linkPath.find(sSntpLink) != std::string::npos) checkSntpServerStatusForAllDevices();
    const auto* niface = dynamic_cast<const schema::Niface*>(&document);
    if (debug) Logger::debug("[%s:%d][%s]%p\n", sSourceFile, __LINE__, function, static_cast<const void*>(niface));
    if (niface && niface->getMeta() && niface->getMeta()->getIface()) {
        const std::string& iface = *niface->getMeta()->getIface();
        if (debug) Logger::debug("[%s:%d][%s]%s\n", sSourceFile, __LINE__, function, LogText::excerpt(iface).c_str());
        int32_t id = 0;
        if (parseObjectReference(iface, id, "LonDriver::onRelatedObjectUpdate")) requestNetworkInterfaceName(id);
    }
    // Forwarded whatever the type of the document, after this driver has done its own part.
    _cfgSrvDriver.onRelatedObjectUpdate(linkPath, linkType, document);
}

void LonDriver::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType)
{
    _cfgSrvDriver.onRelatedObjectDelete(linkPath, linkType);
}

} // namespace lon_driver
} // namespace kest
