#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace driver {

// The hooks that run around the creation, change and deletion of documents, function
// blocks and data points. The driver calls them in a fixed order (afterCreate once the
// object is known, beforeUpdate/afterUpdate around every change, beforeDelete before it
// goes) and commits every object after each message it has processed.
class KEST_API Lifecycle {
public:
    Lifecycle() = default;
    Lifecycle(const Lifecycle&) = default;
    Lifecycle& operator=(const Lifecycle&) = default;
    virtual ~Lifecycle();

    // The bus-side keys of the object may have changed.
    virtual void keysUpdated() = 0;
    virtual void onCreate();
    virtual void onUpdate();
    virtual void onDelete();
    // Another object took over a key of this one.
    virtual void onKeysInvalidated();
    virtual void afterCreate();
    virtual void beforeUpdate();
    virtual void afterUpdate();
    virtual void beforeDelete();
    // Sends what changed since the last commit to the host.
    virtual void commit() = 0;
};

} // namespace driver
} // namespace kest
