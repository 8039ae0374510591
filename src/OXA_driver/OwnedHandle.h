#pragma once

#include "OXA_driver/IdRange.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// The handle a channel or network registered in its driver's range. Only this one is ever
// released: a document whose handle another object holds must not free that object's.
class OwnedHandle {
public:
    // Registers the handle as this document's; the invalid value registers nothing.
    void take(IdRange& range, int32_t handle)
    {
        if (handle == _handle) {
            if (handle != range.getInvalid()) range.take(handle);
            return;
        }
        release(range);
        if (handle == range.getInvalid()) return;
        range.take(handle);
        _handle = handle;
    }
    // Gives back the registered handle; one this document does not hold stays registered.
    void release(IdRange& range) { releaseIf(range, _handle); }
    void releaseIf(IdRange& range, int32_t handle)
    {
        if (handle != _handle || _handle == range.getInvalid()) return;
        range.release(_handle);
        _handle = range.getInvalid();
    }
    // The document's meta handle stays when it is free or already its own, and inside the
    // range; otherwise the document gets the lowest free one. Then it is registered. A handle
    // of -1 means none.
    template <class Document>
    void validate(Document& document, IdRange& range)
    {
        const int32_t handle = document.getHandle();
        if (handle == -1) return;
        const bool own = handle == _handle && handle >= range.getFirst() && handle <= range.getLast();
        if (!own && !range.isFree(handle)) document.setHandle(range.findLowestFree());
        take(range, document.getHandle());
    }
    int32_t get() const { return _handle; }

private:
    int32_t _handle = -1;
};

} // namespace lon_driver
} // namespace kest
