#include "OXA_driver/NssString.h"

#include "kest/base/CharEncoder.h"

namespace kest {
namespace lon_driver {

namespace {

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::string NssString::toNarrow(const std::u16string& text)
{
    // The conversion drops the unit after an unpaired high surrogate as well, so the pairs are
    // checked here first and the conversion only ever sees whole ones.
    size_t at = 0;
    while (at < text.size() && !isHigh(text[at]) && !isLow(text[at])) ++at;
    if (at == text.size()) return base::CharEncoder::convertUtf16toUtf8(text);
    std::u16string whole(text, 0, at);
    whole.reserve(text.size());
    for (; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (isHigh(unit)) {
            if (at + 1 < text.size() && isLow(text[at + 1])) {
                whole.push_back(unit);
                whole.push_back(text[++at]);
            }
        } else if (!isLow(unit)) {
            whole.push_back(unit);
        }
    }
    return base::CharEncoder::convertUtf16toUtf8(whole);
}

std::u16string NssString::toWide(const std::string& text) { return base::CharEncoder::convertUtf8toUtf16_16(text); }

} // namespace lon_driver
} // namespace kest
