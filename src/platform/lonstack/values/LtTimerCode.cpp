/*
 * Encoding searches the decoder's own results, so both share one formula.
 */
#include "platform/lonstack/values/LtTimerCode.h"

namespace lonstack {

int LtTimerCode::decode(int code, int baseMs)
{
    code &= 0x0F;
    long value = static_cast<long>(baseMs) << (code / 2);
    // Code 5 at base 16: 64 plus 32 gives 96 ms.
    if (code % 2 == 1) value += value / 2;
    return value > 65535 ? 65535 : static_cast<int>(value);
}

int LtTimerCode::encode(int ms, int baseMs)
{
    for (int code = 0; code < 15; ++code)
        if (decode(code, baseMs) >= ms) return code;
    return 15;
}

} // namespace lonstack
