#pragma once

#include "kest/base/Credentials.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/Logger.h"
#include "kest/base/TJsonMap.h"
#include "kest/base/Uri.h"
#include "kest/schema/Object.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace driver {

class Command;
class Document;

// The hidden half of a document: the origin (what the host last received), the
// credentials of the last persistent authentication, and the sending of differences.
class DocumentImpl {
public:
    explicit DocumentImpl(Document& document);
    ~DocumentImpl();
    DocumentImpl(const DocumentImpl&) = delete;
    DocumentImpl& operator=(const DocumentImpl&) = delete;

    Document& getDocument() { return _document; }
    schema::Object* getOrigin() { return _origin.get(); }
    const schema::Object* getOrigin() const { return _origin.get(); }
    void setOrigin(schema::Object* origin) { _origin.reset(origin); }
    const base::Credentials* getCredentials() const { return _credentials.get(); }
    void setCredentials(const base::Credentials* credentials);

    // --- sends ---
    // One message to the host: PUT with the value as body, DELETE without one.
    void propagateAsRest(const base::Uri& uri, std::unique_ptr<json::Value> body, bool persist);
    void propagateSchemaObject(const base::Uri& uri, const base::JsonSchema& object, bool persist);
    void propagateDelete(const base::Uri& uri) { propagateAsRest(uri, nullptr, true); }

    void propagateChanges();
    void propagateWholeMeta();
    void propagateWholeStatus();
    void propagateStatus(const std::string& name);
    void propagateWholeExtension();
    void propagateWholeDoc();
    void propagateCommand(Command& command);
    void propagateWholeCommand();
    void propagateCmdProperty(Command& command, const std::string& property);

    // --- the origin brought up to date ---
    void applyMetaChangesToOrigin();
    void applyExtensionChangesToOrigin();
    void applyStatusChangesToOrigin();
    void applyStatusChangeToOrigin(const std::string& name, bool set, bool value);
    // The origin becomes a fresh copy of the configuration (none without one).
    void populateCfgOld();
    // False when origin and configuration both exist; else makes the origin match.
    bool ensureCfgOld();

    // --- host requests ---
    void processRestPutExtension(rest::RestRequest& request);
    void processRestDeleteExtension(rest::RestRequest& request);
    // Applies a PUT or DELETE of a URL below `subPath` to the object. The object is
    // only changed when the result reads back completely; otherwise it throws
    // RestError::cannotConvert and the object stays as it was.
    void applyUrlToSchemaObject(base::JsonSchema& object, const std::string& subPath, rest::RestRequest& request);

    // The document URI with further segments.
    base::Uri childUri(const std::string& segment) const;
    base::Uri childUri(const std::string& first, const std::string& second) const;
    // "/~/cmd/<id>/state" (+ "/<name>").
    base::Uri commandUri(const std::string* name) const;

    bool isCorvex() const;
    bool isDriverInitialized() const;

    // Compares two ordered maps of schema objects key by key (in sorted key order):
    // a key only in `now` is sent with PUT and copied into `old`, a key only in `old`
    // is sent with DELETE and removed from it, and a key in both goes to `compare`
    // with its URI, the old slot (which it may replace) and the new member. When
    // exactly one map is empty the whole new map goes out as one PUT.
    template <class T>
    using Compare = std::function<void(const base::Uri& uri, T*& oldSlot, const T& now)>;
    template <class T>
    void propagateChanges_generic(const base::Uri& baseUri, base::TJsonMap<T>& old, const base::TJsonMap<T>& now,
                                  const Compare<T>& compare);

    // The URI with one more segment.
    static base::Uri child(const base::Uri& uri, const std::string& segment);

private:
    static const char* tf(bool value) { return value ? "T" : "F"; }
    static std::vector<const std::string*> sortedKeys(const std::vector<const std::string*>& keys);

    Document& _document;
    std::unique_ptr<schema::Object> _origin;
    std::unique_ptr<base::Credentials> _credentials;
};

template <class T>
void DocumentImpl::propagateChanges_generic(const base::Uri& baseUri, base::TJsonMap<T>& old,
                                            const base::TJsonMap<T>& now, const Compare<T>& compare)
{
    typedef base::TJsonMap<T> Map;
    if (old.empty() != now.empty()) {
        propagateSchemaObject(baseUri, now, true);
        old.assign(now);
        return;
    }
    if (old.empty()) return;

    std::vector<const std::string*> newKeys;
    std::vector<std::string> oldKeys; // copies: entries of `old` go while we walk
    for (typename Map::const_iterator it = now.begin(); it != now.end(); ++it) newKeys.push_back(&it->first);
    for (typename Map::const_iterator it = old.begin(); it != old.end(); ++it) oldKeys.push_back(it->first);
    std::sort(newKeys.begin(), newKeys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    std::sort(oldKeys.begin(), oldKeys.end());

    const bool trace = base::Logger::_logLevel >= base::Logger::TRACE;
    const std::string base = trace ? baseUri.toString() : std::string();
    size_t n = 0;
    size_t o = 0;
    while (n < newKeys.size() || o < oldKeys.size()) {
        const std::string* newKey = n < newKeys.size() ? newKeys[n] : nullptr;
        const std::string* oldKey = o < oldKeys.size() ? &oldKeys[o] : nullptr;
        if (trace)
            base::Logger::trace("[propagateChanges_generic][%s] %s  \t<-> %s\n", base.c_str(),
                                newKey ? newKey->c_str() : "(null)", oldKey ? oldKey->c_str() : "(null)");
        if (!newKey) {
            for (; o < oldKeys.size(); ++o) {
                propagateDelete(child(baseUri, oldKeys[o]));
                old.erase(oldKeys[o]);
            }
            return;
        }
        if (!oldKey || *newKey < *oldKey) {
            if (trace) base::Logger::trace("PUT\n");
            typename Map::const_iterator found = now.find(*newKey);
            const T* member = found != now.end() ? found->second : nullptr;
            T* copy = member ? base::copyOwned<T>(*member) : nullptr;
            typename Map::iterator before = oldKey ? old.find(*oldKey) : old.end();
            old.getContainer().insert(before, *newKey, copy);
            if (copy)
                propagateSchemaObject(child(baseUri, *newKey), *copy, true);
            else
                propagateAsRest(child(baseUri, *newKey), std::unique_ptr<json::Value>(new json::Value()), true);
            ++n;
        } else if (*oldKey < *newKey) {
            if (trace) base::Logger::trace("DELETE\n");
            old.erase(*oldKey);
            propagateDelete(child(baseUri, *oldKey));
            ++o;
        } else {
            if (trace) base::Logger::trace("COMPARE FURTHER\n");
            typename Map::const_iterator found = now.find(*newKey);
            typename Map::iterator held = old.find(*oldKey);
            const T* member = found != now.end() ? found->second : nullptr;
            if (member && held != old.end()) compare(child(baseUri, *newKey), held->second, *member);
            ++n;
            ++o;
        }
    }
}

} // namespace driver
} // namespace kest
