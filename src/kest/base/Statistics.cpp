/*
 * Hands out one shared object, built on first use; printing it does nothing.
 */
#include "kest/base/Statistics.h"

namespace kest {
namespace base {

Statistics& Statistics::getInstance()
{
    static Statistics instance;
    return instance;
}

void Statistics::print() {}

} // namespace base
} // namespace kest
