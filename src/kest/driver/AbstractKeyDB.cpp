#include "kest/driver/AbstractKeyDB.h"

namespace kest {
namespace driver {

AbstractObjectCollection::~AbstractObjectCollection() = default;
AbstractKeyDB::~AbstractKeyDB() = default;

std::string AbstractKeyDB::toString(int32_t level) const
{
    static const char* const labels[] = {"Network: ", "Channel: ", "Device:  ", "Fb:      ", "Dp:      "};
    const std::string indent(static_cast<size_t>(level > 0 ? level : 0) * 2, ' ');
    std::string text = indent + "KeyDB:\n";
    for (const char* label : labels) text += indent + "  " + label + "\n";
    return text;
}

} // namespace driver
} // namespace kest
