#pragma once

#include "kest/driver/RelatedObjectListener.h"

namespace kest {
namespace driver {

// The driver's listener: finds the subscribing document by its id and tells it.
class RelatedObjectListenerImpl : public RelatedObjectListener {
public:
    void onUpdate(int64_t rid, const std::string& linkPath, const std::string& linkType,
                  const base::JsonSchema& document) override;
    void onDelete(int64_t rid, const std::string& linkPath, const std::string& linkType) override;
};

} // namespace driver
} // namespace kest
