/*
 * Runs the stand-alone host as a task: init queues a StartMsg, process hands messages to the
 * MasterImpl, and the StartMsg calls onStart there.
 */
#include "kest/solo/Master.h"

#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/solo/MasterImpl.h"

namespace kest {
namespace solo {

using base::Logger;

Master::Master(const std::string& cfgFile) : _impl(new MasterImpl(*this, cfgFile)) {}

Master::~Master()
{
    // The task must stop before its MasterImpl goes, since process uses that pointer.
    stop();
    delete _impl;
}

void Master::init()
{
    base::MessageQueue* queue = getMessageQueue();
    if (!queue) {
        Logger::error("[Master::init] no msgQueue\n");
        return;
    }
    queue->push(new StartMsg());
}

void Master::process(base::Message& message) { _impl->process(message); }

const Database& Master::getDatabase() const { return _impl->getDatabase(); }

int32_t Master::getDriverId() const { return _impl->getDriverId(); }

void StartMsg::execute(MasterImpl& impl) { impl.onStart(); }

} // namespace solo
} // namespace kest
