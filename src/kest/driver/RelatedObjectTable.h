#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace kest {
namespace base {
class JsonSchema;
}
namespace driver {

class RelatedObjectListener;

// The documents of the host that the driver's documents point to (by URL), and who
// follows which URL under which link path. Updates and deletions of a cached URL are
// passed to every subscriber through the listener.
class KEST_API RelatedObjectTable {
public:
    struct Key {
        int64_t rid;
        std::string linkPath;
        std::string linkType;

        bool operator<(const Key& other) const
        {
            return std::tie(rid, linkPath, linkType) < std::tie(other.rid, other.linkPath, other.linkType);
        }
        bool operator==(const Key& other) const
        {
            return rid == other.rid && linkPath == other.linkPath && linkType == other.linkType;
        }
    };
    typedef std::set<Key> KeySet;
    typedef std::map<std::string, base::JsonSchema*> Cache;
    // Link path to URL.
    typedef std::map<std::string, std::string> Links;

    explicit RelatedObjectTable(RelatedObjectListener* listener = nullptr) : _listener(listener) {}
    ~RelatedObjectTable();
    RelatedObjectTable(const RelatedObjectTable&) = delete;
    RelatedObjectTable& operator=(const RelatedObjectTable&) = delete;

    void setListener(RelatedObjectListener* listener) { _listener = listener; }

    // The cached document of the URL when there is one (the subscriber has been told
    // of it already), else null. A key that follows another URL moves to this one.
    const base::JsonSchema* subscribe(int64_t rid, const std::string& linkPath, const std::string& linkType,
                                      const std::string& url);
    // The last subscriber of a URL takes its cached document with it.
    void unsubscribe(int64_t rid, const std::string& linkPath, const std::string& linkType);
    // The subscriptions of the id with an empty link type become exactly `links`.
    void updateSubscriptions(int64_t rid, const Links& links);
    void removeAll(int64_t rid);

    // Caches a copy (null removes the URL).
    void updateCache(const std::string& url, const base::JsonSchema* document);
    // The host sent or deleted the URL: the cache follows and every subscriber is told.
    // True when the URL has subscribers. Without a listener nothing happens (false).
    bool putObject(const std::string& url, const base::JsonSchema& document);
    bool deleteObject(const std::string& url);
    bool isCached(const std::string& url) const { return _cache.count(url) != 0; }

    const Cache& getCache() const { return _cache; }
    const base::JsonSchema* getCached(const std::string& url) const;
    // Who follows the URL; null when nobody ever did.
    const KeySet* getSubscribers(const std::string& url) const;
    const std::map<Key, std::string>& getKeyToUrl() const { return _keyToUrl; }

private:
    // Drops one subscription; the URL's entry and cached document stay.
    void removeSubscription(const Key& key);
    void dropCached(const std::string& url);

    std::map<std::string, KeySet> _subscribers;
    std::map<Key, std::string> _keyToUrl;
    Cache _cache;
    RelatedObjectListener* _listener;
};

} // namespace driver
} // namespace kest
