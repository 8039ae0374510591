#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
}
namespace driver {

// Receives the updates and deletions of related documents for one subscription.
class KEST_API RelatedObjectListener {
public:
    virtual ~RelatedObjectListener();
    virtual void onUpdate(int64_t rid, const std::string& linkPath, const std::string& linkType,
                          const base::JsonSchema& document) = 0;
    virtual void onDelete(int64_t rid, const std::string& linkPath, const std::string& linkType) = 0;
};

} // namespace driver
} // namespace kest
