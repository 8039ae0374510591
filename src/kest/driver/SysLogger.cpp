/*
 * Prints a log entry to the console and then posts the same entry to the host as a JSON object.
 * log() filters by the process log level, takes one time stamp for both outputs and builds the
 * body. SysLoggerImpl::send wraps that body in a request and gives it to the driver's RestClient
 * without a handler, so it waits among the unawaited requests. The driver is not owned; when it is
 * null, only the console output remains.
 */
#include "kest/driver/SysLogger.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/Driver.h"
#include "kest/driver/RestClient.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/DateTimeUtils.h"

#include <cstdio>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

const std::string SysLogger::str_syslog = "/~/syslog";
const std::string SysLogger::str_module = "module";
const std::string SysLogger::str_eventTime = "eventTime";
const std::string SysLogger::str_level = "level";
const std::string SysLogger::str_message = "message";
const std::string SysLogger::str_noRepeat = "noRepeat";
const std::string SysLogger::str_clear = "clear";

namespace {

// Indexed by LogLevel value, so the order must match the enumeration: "error" is at 3 because
// error is 3.
const std::string sLevels[] = {"debug", "info", "warning", "error", "critical", "fatal"};
const std::string sUnknown = "???";

// The process log level an entry needs to go anywhere.
Logger::Level neededLevel(SysLogger::LogLevel level)
{
    // Critical and fatal share the ERROR threshold; info and values outside the enumeration need
    // INFO.
    switch (level) {
    case SysLogger::debug: return Logger::DEBUG;
    case SysLogger::warning: return Logger::WARN;
    case SysLogger::error:
    case SysLogger::critical:
    case SysLogger::fatal: return Logger::ERROR;
    default: return Logger::INFO;
    }
}

} // namespace

class SysLoggerImpl {
public:
    explicit SysLoggerImpl(Driver* owner) : driver(owner) {}

    void send(const json::Value& body)
    {
        auto* request = new rest::RestRequest();
        request->setMethod(rest::POST);
        request->setUri(base::Uri(SysLogger::str_syslog));
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[SysLoggerImpl::send] url=%s\n", LogText::excerpt(request->getUri().toString()).c_str());
        request->setBody(body);
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[SysLoggerImpl::send] %s \n", request->toLogExcerpt().c_str());
        // The client takes ownership of the request, even when sending fails, so it is not deleted
        // here.
        driver->getRestClient().send(request, nullptr);
    }

    Driver* driver;
};

SysLogger::SysLogger(Driver* driver) : _impl(new SysLoggerImpl(driver)) {}
// Defined here because unique_ptr needs the complete SysLoggerImpl to delete it.
SysLogger::~SysLogger() = default;

SysLogger::LogLevel SysLogger::toLogLevel(const std::string& text)
{
    for (int32_t i = debug; i <= fatal; ++i)
        if (text == sLevels[i]) return static_cast<LogLevel>(i);
    return info;
}

const std::string& SysLogger::toString(LogLevel level)
{
    // The range check guards the array index, since a cast can produce a value such as 6.
    return level >= debug && level <= fatal ? sLevels[level] : sUnknown;
}

void SysLogger::log(const std::string& module, LogLevel level, const std::string& message, AllowRepeatMessage repeat)
{
    if (Logger::_logLevel < neededLevel(level)) return;
    timespec now{};
    const std::string time = util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true);
    // Warnings and above go to stderr, and so does a level outside the enumeration.
    FILE* console = level == debug || level == info ? stdout : stderr;
    std::fprintf(console, "[%s - %s] %s\n", time.c_str(), toString(level).c_str(), message.c_str());
    std::fflush(console);
    if (!_impl->driver) return;
    json::Value body(json::JT_Object);
    body[str_module] = module;
    body[str_eventTime] = time;
    body[str_level] = toString(level);
    body[str_message] = message;
    // The field has mixed types: a boolean for allow and no-repeat, the string "clear" for clear.
    switch (repeat) {
    case ARM_Allow: body[str_noRepeat] = false; break;
    case ARM_NoRepeat: body[str_noRepeat] = true; break;
    case ARM_Clear: body[str_noRepeat] = str_clear; break;
    }
    _impl->send(body);
}

} // namespace driver
} // namespace kest
