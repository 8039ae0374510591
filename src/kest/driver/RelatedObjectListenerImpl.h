#pragma once

#include "kest/driver/RelatedObjectListener.h"

namespace kest {
namespace driver {

class Driver;

// The driver's listener: finds the subscribing document by its id and tells it.
class RelatedObjectListenerImpl : public RelatedObjectListener {
public:
    explicit RelatedObjectListenerImpl(Driver& driver) : _driver(driver) {}

    void onUpdate(int64_t rid, const std::string& linkPath, const std::string& linkType,
                  const base::JsonSchema& document) override;
    void onDelete(int64_t rid, const std::string& linkPath, const std::string& linkType) override;

private:
    Driver& _driver;
};

} // namespace driver
} // namespace kest
