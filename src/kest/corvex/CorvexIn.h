#pragma once

#include "kest/base/KestApi.h"
#include "kest/connector/MqttIn.h"

namespace kest {
namespace corvex {

// The in task towards a corvex host; receives like any MQTT in task.
class KEST_API CorvexIn : public connector::MqttIn {
};

} // namespace corvex
} // namespace kest
