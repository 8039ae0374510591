/*
 * Splits captured log text into lines and checks the stamp of each against a fixed shape, so tests
 * can compare message bodies without knowing the clock.
 */
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm"
inline bool isTimeStamp(const std::string& s)
{
    // 'd' matches a digit, '?' a plus or minus, and other characters themselves. Ranges are not
    // checked, so month 99 passes.
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd?dd:dd";
    if (s.size() != shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char want = shape[i];
        const char got = s[i];
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(got))
                        : want == '?' ? got != '+' && got != '-' : got != want)
            return false;
    }
    return true;
}

// The lines of `text` without their time stamp and blank; "<bad stamp>" where one is malformed.
inline std::vector<std::string> bodies(const std::string& text, std::vector<std::string>* stamps = nullptr)
{
    std::vector<std::string> result;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // The newline stays part of the line; a last line without one runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        const std::string stamp = line.substr(0, 29);
        // Stored even when malformed, so stamps and bodies share their indexes.
        if (stamps) stamps->push_back(stamp);
        // The length is tested before index 29 is read.
        result.push_back(isTimeStamp(stamp) && line.size() > 29 && line[29] == ' ' ? line.substr(30) : "<bad stamp>");
        begin = end;
    }
    return result;
}

} // namespace testing
} // namespace kest
