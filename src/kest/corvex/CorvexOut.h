#pragma once

#include "kest/base/KestApi.h"
#include "kest/connector/MqttOut.h"

#include <string>

namespace kest {
namespace corvex {

// The out task towards a corvex host: the host takes no DELETE, and answers go to
// the corvex response topics.
class KEST_API CorvexOut : public connector::MqttOut {
public:
    static const std::string sResponseTopic; // "oxa/0/lon/0/response"

    ~CorvexOut() override;

    void processRest(rest::RestRequest& request) override;
};

} // namespace corvex
} // namespace kest
