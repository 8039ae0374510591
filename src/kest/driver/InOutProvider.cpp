/*
 * Chooses the provider for a run mode and builds its tasks on demand from the shared table of
 * makers. The paired providers copy their two makers when constructed, so those must be set
 * earlier; the stand-alone one reads its maker in createIn. A task that could not be made stays
 * null, and the next call tries again.
 */
#include "kest/driver/InOutProvider.h"

#include "kest/base/Logger.h"
#include "kest/base/Task.h"
#include "kest/driver/Driver.h"

namespace kest {
namespace driver {

InOutTaskMakers& InOutTaskMakers::get()
{
    // Built on first use, so makers can be set during library loading whatever the order of static
    // initialisation.
    static InOutTaskMakers makers;
    return makers;
}

namespace {

base::Task* made(InOutTaskMakers::Maker maker)
{
    if (maker) return maker();
    base::Logger::error("[InOutProvider] no task of this run mode is built in\n");
    return nullptr;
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
    // The in task is stopped and deleted before the out task; either may be null if it was never
    // made.
    release(_in);
    release(_out);
}

base::Task* InOutProviderPair::createIn()
{
    if (!_in) _in = made(_makeIn);
    return _in;
}

base::Task* InOutProviderPair::createOut()
{
    if (!_out) _out = made(_makeOut);
    return _out;
}

InOutProviderDefault::InOutProviderDefault()
    : InOutProviderPair(InOutTaskMakers::get().socketIn, InOutTaskMakers::get().socketOut)
{
}

InOutProviderMqtt::InOutProviderMqtt()
    : InOutProviderPair(InOutTaskMakers::get().mqttIn, InOutTaskMakers::get().mqttOut)
{
}

InOutProviderStandaloneMqtt::InOutProviderStandaloneMqtt()
    : InOutProviderPair(InOutTaskMakers::get().corvexIn, InOutTaskMakers::get().corvexOut)
{
}

// Both create calls return this one task, so it is released once.
InOutProviderStandalone::~InOutProviderStandalone() { release(_master); }

base::Task* InOutProviderStandalone::createIn()
{
    if (_master) return _master;
    const InOutTaskMakers::HostMaker maker = InOutTaskMakers::get().standaloneHost;
    // The path is read only here: setCfgFile has to come before the first create call, and a later
    // path has no effect on the task.
    if (maker)
        _master = maker(getCfgFile());
    else
        base::Logger::error("[InOutProvider] no stand-alone host is built in\n");
    return _master;
}

base::Task* InOutProviderStandalone::createOut() { return createIn(); }

// The caller owns the returned provider, and with it the tasks.
InOutProvider* Driver::createInOutProvider(bool standalone, bool mqtt)
{
    if (standalone && mqtt) return new InOutProviderStandaloneMqtt();
    if (standalone) return new InOutProviderStandalone();
    if (mqtt) return new InOutProviderMqtt();
    return new InOutProviderDefault();
}

} // namespace driver
} // namespace kest
