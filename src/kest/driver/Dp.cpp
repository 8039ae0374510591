#include "kest/driver/Dp.h"

#include "kest/driver/Fb.h"
#include "kest/json/Value.h"

#include <memory>

namespace kest {
namespace driver {

Dp::Dp() = default;
Dp::~Dp() = default;

Device* Dp::getDevice() const { return _fb ? _fb->getDevice() : nullptr; }

void Dp::busValueReceived(bool, json::Value* value, bool)
{
    std::unique_ptr<json::Value> owned(value);
}

void Dp::busWriteAcknowledge(bool) {}

void Dp::keysUpdated() {}
void Dp::commit() {}

} // namespace driver
} // namespace kest
