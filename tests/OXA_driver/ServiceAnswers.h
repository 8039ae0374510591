#pragma once

// What the host reads of a device's service commands.

#include "kest/driver/DriverTestSupport.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"

#include <string>

namespace kest {
namespace testing {

// The answers of service commands, as the host reads them.
class ServiceAnswers {
public:
    // The command's answer: its body, or null when none went out.
    static json::Value find(CapturingRouter& router, const std::string& uri)
    {
        for (auto& message : router.take()) {
            const auto* request = dynamic_cast<const rest::RestRequest*>(message.get());
            if (request && request->getMethod() == rest::PUT && request->getUri().toString() == uri)
                return request->getBody();
        }
        return json::Value();
    }
    static std::string state(const json::Value& answer)
    {
        const json::Value& state = answer["processingState"];
        return state.isString() ? state.asString() : "none";
    }
    static std::string result(const json::Value& answer)
    {
        const json::Value& result = answer["result"];
        return result.isNull() ? "none" : result.stringify(0);
    }
};

} // namespace testing
} // namespace kest
