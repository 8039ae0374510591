// The connector tasks behind the driver's socket and MQTT providers.
#include "kest/connector/In.h"
#include "kest/connector/MqttIn.h"
#include "kest/connector/MqttOut.h"
#include "kest/connector/Out.h"
#include "kest/driver/InOutProvider.h"

namespace kest {
namespace connector {

namespace {

const bool gMakersSet = [] {
    driver::InOutTaskMakers& makers = driver::InOutTaskMakers::get();
    makers.socketIn = &driver::InOutTaskMakers::make<In>;
    makers.socketOut = &driver::InOutTaskMakers::make<Out>;
    makers.mqttIn = &driver::InOutTaskMakers::make<MqttIn>;
    makers.mqttOut = &driver::InOutTaskMakers::make<MqttOut>;
    return true;
}();

} // namespace

} // namespace connector
} // namespace kest
