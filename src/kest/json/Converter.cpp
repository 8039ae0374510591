/*
 * Turns JSON text into a Value and back, with a Parser filling the caller's value in place and
 * stringify replacing the caller's string.
 */
#include "kest/json/Converter.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

namespace kest {
namespace json {

using base::Logger;

bool Converter::convertToJson(const std::string& text, Value& target)
{
    target.clear();
    Parser parser(&target);
    // Any state but Done is a failure, so text that breaks off, such as "[1,", is refused.
    if (parser.parse(text) == Parser::Done) return true;
    // Bodies can carry secrets: a masked, bounded excerpt only.
    Logger::warning("[Converter::convertToJsonValue] cannot parse string: %s\n",
                    base::LogText::excerpt(text).c_str());
    return false;
}

bool Converter::convertToString(const Value& value, std::string& target)
{
    target = value.stringify(3);
    return true;
}

} // namespace json
} // namespace kest
