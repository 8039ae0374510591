/*
 * Converts interface speeds between number and text, accepting only the rates of one table. Bad
 * input falls back differently: text becomes -1, a number becomes 0.
 */
#include "kest/driver/InterfaceSpeed.h"

#include "kest/util/StringUtils.h"

#include <algorithm>
#include <iterator>

namespace kest {
namespace driver {

namespace {

// Must stay in ascending order for the binary search; a rate appended out of place could make
// lookups fail.
const int32_t kRates[] = {0,      50,     75,      110,     134,     150,     200,     300,     600,    1200,
                          1800,   2400,   4800,    9600,    19200,   38400,   57600,   115200,  230400, 460800,
                          500000, 576000, 921600,  1000000, 1152000, 1500000, 2000000, 3000000, 3500000, 4000000};

const std::string sDefault = "default";
const std::string sAuto = "auto";

} // namespace

bool isValidInterfaceSpeed(int32_t speed)
{
    return std::binary_search(std::begin(kRates), std::end(kRates), speed);
}

int32_t toInterfaceSpeed(const std::string& text)
{
    if (text == sDefault) return InterfaceSpeed_Default;
    if (text == sAuto) return InterfaceSpeed_Auto;
    int32_t speed = 0;
    // "9600" gives 9600, "9601" parses but is not listed and gives -1, and "0" gives 0 just like
    // "auto".
    if (!util::StringUtils::toInt32(text, speed) || !isValidInterfaceSpeed(speed)) return InterfaceSpeed_Default;
    return speed;
}

int32_t toInterfaceSpeed(int32_t speed)
{
    return speed != InterfaceSpeed_Auto && isValidInterfaceSpeed(speed) ? speed : InterfaceSpeed_Auto;
}

std::string toString(InterfaceSpeed speed)
{
    // Tested before the table, which also holds 0 and would turn it into "0".
    if (speed == InterfaceSpeed_Auto) return sAuto;
    if (isValidInterfaceSpeed(speed)) return std::to_string(static_cast<int32_t>(speed));
    return sDefault;
}

} // namespace driver
} // namespace kest
