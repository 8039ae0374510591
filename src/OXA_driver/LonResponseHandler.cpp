/*
 * Filters a host answer for the derived handlers. The answer is logged before it is checked, so a
 * refused one still leaves a trace at debug level, and its text is copied out only after both
 * checks pass.
 */
#include "OXA_driver/LonResponseHandler.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {
const char* const sSourceFile = "src/OXA_driver/LonDriver";
}

bool LonResponseHandler::stringAnswer(const rest::RestRequest& answer, const char* function, std::string& text) const
{
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    const json::Value& body = answer.getBody();
    if (debug)
        Logger::debug("[%s:%d][%s]Enter (Response: %s, BodyType: %d)\n", sSourceFile, __LINE__, function,
                      answer.toLogString().c_str(), static_cast<int>(body.getType()));
    // On false the caller's text stays as it was.
    if (!_driver || !body.isString()) return false;
    text = body.asString();
    if (debug)
        Logger::debug("[%s:%d][%s]Network interface name: '%s')\n", sSourceFile, __LINE__, function,
                      base::LogText::excerpt(text).c_str());
    return true;
}

} // namespace lon_driver
} // namespace kest
