#include "kest/driver/InOutProvider.h"

#include "kest/connector/In.h"
#include "kest/connector/MqttIn.h"
#include "kest/connector/MqttOut.h"
#include "kest/connector/Out.h"
#include "kest/corvex/CorvexIn.h"
#include "kest/corvex/CorvexOut.h"
#include "kest/driver/Driver.h"
#include "kest/solo/Master.h"

namespace kest {
namespace driver {

namespace {

template <class T>
base::Task* make()
{
    return new T();
}

} // namespace

void InOutProvider::release(base::Task*& task)
{
    if (!task) return;
    // Stopped before its derived part goes.
    task->stop();
    delete task;
    task = nullptr;
}

InOutProviderPair::~InOutProviderPair()
{
    release(_in);
    release(_out);
}

base::Task* InOutProviderPair::createIn()
{
    if (!_in) _in = _makeIn();
    return _in;
}

base::Task* InOutProviderPair::createOut()
{
    if (!_out) _out = _makeOut();
    return _out;
}

InOutProviderDefault::InOutProviderDefault() : InOutProviderPair(&make<connector::In>, &make<connector::Out>) {}

InOutProviderMqtt::InOutProviderMqtt() : InOutProviderPair(&make<connector::MqttIn>, &make<connector::MqttOut>) {}

InOutProviderStandaloneMqtt::InOutProviderStandaloneMqtt()
    : InOutProviderPair(&make<corvex::CorvexIn>, &make<corvex::CorvexOut>)
{
}

InOutProviderStandalone::~InOutProviderStandalone() { release(_master); }

base::Task* InOutProviderStandalone::createIn()
{
    if (!_master) _master = new solo::Master(getCfgFile());
    return _master;
}

base::Task* InOutProviderStandalone::createOut() { return createIn(); }

InOutProvider* Driver::createInOutProvider(bool standalone, bool mqtt)
{
    if (standalone && mqtt) return new InOutProviderStandaloneMqtt();
    if (standalone) return new InOutProviderStandalone();
    if (mqtt) return new InOutProviderMqtt();
    return new InOutProviderDefault();
}

} // namespace driver
} // namespace kest
