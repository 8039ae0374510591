/*
 * Gives the optional hooks empty bodies, so a concrete class has to supply only keysUpdated and
 * commit, which stay pure virtual.
 */
#include "kest/driver/Lifecycle.h"

namespace kest {
namespace driver {

Lifecycle::~Lifecycle() = default;
void Lifecycle::onCreate() {}
void Lifecycle::onUpdate() {}
void Lifecycle::onDelete() {}
void Lifecycle::onKeysInvalidated() {}
void Lifecycle::afterCreate() {}
void Lifecycle::beforeUpdate() {}
void Lifecycle::afterUpdate() {}
void Lifecycle::beforeDelete() {}

} // namespace driver
} // namespace kest
