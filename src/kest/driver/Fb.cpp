#include "kest/driver/Fb.h"

#include "kest/driver/Dp.h"

namespace kest {
namespace driver {

Fb::Fb() = default;

Fb::~Fb()
{
    for (auto& entry : _dps) delete entry.second;
}

void Fb::onDpDatUpdate(const std::string&, Dp&) {}
bool Fb::onRestDp(const std::string&, rest::RestRequest&) { return false; }

Dp* Fb::getDpByName(const std::string& id) const
{
    auto it = _dps.find(id);
    return it == _dps.end() ? nullptr : it->second;
}

void Fb::keysUpdated() {}
void Fb::commit() {}

} // namespace driver
} // namespace kest
