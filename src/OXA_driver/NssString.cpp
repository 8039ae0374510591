/*
 * Converts text between UTF-16 and UTF-8 by handing it to CharEncoder; no state is kept between
 * calls.
 */
#include "OXA_driver/NssString.h"

#include "kest/base/CharEncoder.h"

namespace kest {
namespace lon_driver {

std::string NssString::toNarrow(const std::u16string& text) { return base::CharEncoder::convertUtf16toUtf8(text); }

std::u16string NssString::toWide(const std::string& text) { return base::CharEncoder::convertUtf8toUtf16_16(text); }

} // namespace lon_driver
} // namespace kest
