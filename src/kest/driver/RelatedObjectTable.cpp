/*
 * Keeps a cached clone of each related document by URL, together with the keys (subscriber id,
 * link path, link type) that follow the URL, and reports puts and deletions to the listener.
 * _subscribers leads from URL to keys and _keyToUrl from key to URL; both must change together. A
 * put is cached first and then reported key by key, and the driver's listener passes it to the
 * Document with that id. Without a listener, subscriptions are still recorded but puts are
 * ignored.
 */
#include "kest/driver/RelatedObjectTable.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Unique.h"
#include "kest/driver/Document.h"
#include "kest/driver/RelatedObjectListener.h"
#include "kest/driver/RelatedObjectListenerImpl.h"

#include <vector>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

// ---------------------------------------------------------------- listener

RelatedObjectListener::~RelatedObjectListener() = default;

void RelatedObjectListenerImpl::onUpdate(int64_t rid, const std::string& linkPath, const std::string& linkType,
                                         const base::JsonSchema& document)
{
    // The level is tested first so that the excerpts are not built when debug output is off.
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[RelatedObjectListenerImpl::onUpdate] RID=%lld linkPath='%s' linkType='%s'\n",
                      static_cast<long long>(rid), LogText::excerpt(linkPath).c_str(),
                      LogText::excerpt(linkType).c_str());
    // Subscribers are known by id, not by pointer; an id that yields no Document is skipped
    // silently.
    if (auto* target = dynamic_cast<Document*>(base::Unique::find(rid)))
        target->onRelatedObjectUpdate(linkPath, linkType, document);
}

void RelatedObjectListenerImpl::onDelete(int64_t rid, const std::string& linkPath, const std::string& linkType)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[RelatedObjectListenerImpl::onDelete] RID=%lld linkPath='%s' linkType='%s'\n",
                      static_cast<long long>(rid), LogText::excerpt(linkPath).c_str(),
                      LogText::excerpt(linkType).c_str());
    if (auto* target = dynamic_cast<Document*>(base::Unique::find(rid))) target->onRelatedObjectDelete(linkPath, linkType);
}

// ---------------------------------------------------------------- table

RelatedObjectTable::~RelatedObjectTable()
{
    // The table owns the clones made in updateCache.
    for (auto& entry : _cache) delete entry.second;
}

const base::JsonSchema* RelatedObjectTable::getCached(const std::string& url) const
{
    auto it = _cache.find(url);
    return it == _cache.end() ? nullptr : it->second;
}

// An empty set means the same as null, no subscribers: removeSubscription leaves emptied sets
// behind.
const RelatedObjectTable::KeySet* RelatedObjectTable::getSubscribers(const std::string& url) const
{
    auto it = _subscribers.find(url);
    return it == _subscribers.end() ? nullptr : &it->second;
}

// Null is no sign of failure: it is also the result when the key already follows the URL, when
// nothing is cached yet, or when there is no listener. A repeated subscription is not told the
// document again.
const base::JsonSchema* RelatedObjectTable::subscribe(int64_t rid, const std::string& linkPath,
                                                      const std::string& linkType, const std::string& url)
{
    const Key key{rid, linkPath, linkType};
    KeySet& keys = _subscribers[url];
    if (keys.count(key)) return nullptr;
    // One key follows one URL: a key that pointed elsewhere leaves that URL first.
    auto previous = _keyToUrl.find(key);
    if (previous != _keyToUrl.end()) removeSubscription(key);
    keys.insert(key);
    _keyToUrl[key] = url;
    const base::JsonSchema* cached = getCached(url);
    if (!cached || !_listener) return nullptr;
    _listener->onUpdate(rid, linkPath, linkType, *cached);
    return cached;
}

void RelatedObjectTable::unsubscribe(int64_t rid, const std::string& linkPath, const std::string& linkType)
{
    const Key key{rid, linkPath, linkType};
    auto found = _keyToUrl.find(key);
    if (found == _keyToUrl.end()) return;
    const std::string url = found->second;
    auto subscribers = _subscribers.find(url);
    if (subscribers != _subscribers.end()) {
        subscribers->second.erase(key);
        // The last key to leave takes the cached document with it, so a later subscriber gets
        // nothing until the document is put again.
        if (subscribers->second.empty()) {
            dropCached(url);
            _subscribers.erase(subscribers);
        }
    }
    _keyToUrl.erase(key);
}

// Unlike unsubscribe, this keeps the URL's cached document and its set, even when the set becomes
// empty.
void RelatedObjectTable::removeSubscription(const Key& key)
{
    auto found = _keyToUrl.find(key);
    if (found == _keyToUrl.end()) return;
    auto subscribers = _subscribers.find(found->second);
    if (subscribers != _subscribers.end()) subscribers->second.erase(key);
    _keyToUrl.erase(found);
}

// Brings the untyped links of one subscriber in line with the given ones; keys with a link type
// are left alone. Example: with a to /x and b to /y recorded, and a to /x and c to /z wanted, b is
// removed, a is left as it is and c is added.
void RelatedObjectTable::updateSubscriptions(int64_t rid, const Links& links)
{
    // Collected first, because removeSubscription erases from the map being walked.
    std::vector<Key> stale;
    for (const auto& entry : _keyToUrl) {
        const Key& key = entry.first;
        if (key.rid != rid || !key.linkType.empty()) continue;
        auto wanted = links.find(key.linkPath);
        if (wanted == links.end() || wanted->second != entry.second) stale.push_back(key);
    }
    for (const Key& key : stale) removeSubscription(key);
    for (const auto& link : links) subscribe(rid, link.first, std::string(), link.second);
}

// Takes the subscriber's keys of every link type, typed ones included.
void RelatedObjectTable::removeAll(int64_t rid)
{
    std::vector<Key> keys;
    for (const auto& entry : _keyToUrl)
        if (entry.first.rid == rid) keys.push_back(entry.first);
    for (const Key& key : keys) removeSubscription(key);
}

void RelatedObjectTable::dropCached(const std::string& url)
{
    auto it = _cache.find(url);
    if (it == _cache.end()) return;
    delete it->second;
    _cache.erase(it);
}

void RelatedObjectTable::updateCache(const std::string& url, const base::JsonSchema* document)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[RelatedObjectTable::updateCache] %s\n", LogText::excerpt(url).c_str());
    if (!document) {
        dropCached(url);
        return;
    }
    base::JsonSchema* copy = document->clone();
    base::JsonSchema*& slot = _cache[url];
    // For a new URL the slot starts as null, and deleting null does nothing.
    delete slot;
    slot = copy;
}

bool RelatedObjectTable::putObject(const std::string& url, const base::JsonSchema& document)
{
    if (!_listener) return false;
    // Stored before anyone is told and even without subscribers, so that a key subscribing later,
    // or during the walk below, receives this document from the cache.
    updateCache(url, &document);
    auto subscribers = _subscribers.find(url);
    if (subscribers == _subscribers.end()) return false;
    // A subscriber may change the subscriptions while it is told: walk a copy.
    const KeySet keys = subscribers->second;
    for (const Key& key : keys) _listener->onUpdate(key.rid, key.linkPath, key.linkType, document);
    // True only when at least one key was told; the set found may be empty.
    return !keys.empty();
}

bool RelatedObjectTable::deleteObject(const std::string& url)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[RelatedObjectTable::updateCache] %s\n", LogText::excerpt(url).c_str());
    // Dropped before the keys are told, so that a subscription made during the walk is not served
    // the deleted document. The existing subscriptions stay, and a later put reaches them again.
    dropCached(url);
    if (!_listener) return false;
    auto subscribers = _subscribers.find(url);
    if (subscribers == _subscribers.end()) return false;
    const KeySet keys = subscribers->second;
    for (const Key& key : keys) _listener->onDelete(key.rid, key.linkPath, key.linkType);
    return !keys.empty();
}

} // namespace driver
} // namespace kest
