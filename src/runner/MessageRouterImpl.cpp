/*
 * Sorts messages by their dynamic type and puts each into the queue of the task that is next on
 * its way. On the in side nearly everything ends in the driver's queue; on the driver side REST
 * requests go through the store first, and come back wrapped in a DelegateOutMsg to be handed to
 * the out task. Latches record the store's report, the driver's end and the store's closing, so
 * that a stop can wait for them from another thread.
 */
#include "runner/MessageRouterImpl.h"

#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Task.h"
#include "kest/connector/OutBase.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"
#include "runner/DrainFence.h"
#include "runner/Runner.h"

#include <thread>

namespace kest {
namespace runner {

using base::Logger;

void waitForRoom(base::MessageQueue& queue, size_t bound, const std::atomic<bool>* giveUp)
{
    // Only a flood waits here, so a short sleep is cheaper than a signal on every pop.
    while (bound > 0 && queue.getSize() >= bound && !(giveUp && giveUp->load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ControlMessage_fence::execute(driver::Driver& driver) { driver.sendMessage(new DrainFence(_reached)); }

bool MessageRouterImpl_In::send(base::Message* message)
{
    driver::Driver* driver = _driver.load();
    if (!driver) return false;
    // Taken only while a stop is set: the message is used up here, so it is deleted and true is
    // returned. Otherwise it travels on to the driver like any other.
    if (StopRequest* stop = _stop.load()) {
        if (dynamic_cast<driver::ControlMessage_terminate*>(message)) {
            delete message;
            stop->request(Runner::exitConnectionLost, "the connection to the host is lost");
            return true;
        }
    }
    if (auto* inited = dynamic_cast<database::DatabaseInitedMsg*>(message)) {
        // The value is stored before the latch is set, so whoever waitStoreInited wakes reads this
        // report and not the initial false.
        _storeOpened = inited->isOpened();
        _storeInited.set();
    }
    base::MessageQueue* queue = driver->getMessageQueue();
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("MessageRouterImpl_In::send MsgQueue: %p\n", static_cast<void*>(queue));
    if (!queue) return false;
    // Only host requests are held back. Control messages and store reports pass a full queue, so a
    // flood cannot delay a stop.
    if (dynamic_cast<rest::RestRequest*>(message)) waitForRoom(*queue, _intakeBound, &_stopWaiting);
    return queue->push(message);
}

int MessageRouterImpl_In::waitStoreInited(std::chrono::milliseconds time)
{
    if (!_storeInited.waitFor(time)) return -1;
    return _storeOpened ? 1 : 0;
}

void MessageRouterImpl_Driver::setOut(base::Task* out)
{
    // Set before _out: send does nothing while _out is null, so the first send that sees the task
    // also finds its cast result.
    _outBase = dynamic_cast<connector::OutBase*>(out);
    _out = out;
}

bool MessageRouterImpl_Driver::toOut(base::Task& out, base::Message* message)
{
    if (connector::OutBase* outBase = _outBase.load(); outBase == &out) return outBase->offer(message);
    return out.getMessageQueue()->push(message);
}

bool MessageRouterImpl_Driver::send(base::Message* message)
{
    base::Task* out = _out.load();
    if (!out) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("MessageRouterImpl_Driver::send MsgQueue: %p\n", static_cast<void*>(out->getMessageQueue()));
    base::Task* persistence = _persistence.load();
    base::MessageQueue* store = persistence ? persistence->getMessageQueue() : nullptr;
    if (store) {
        if (auto* request = dynamic_cast<rest::RestRequest*>(message)) {
            waitForRoom(*store, _bound);
            return store->push(new database::PersistMsg(request, true));
        }
        if (auto* fence = dynamic_cast<DrainFence*>(message)) {
            // The fence comes through here twice: first it goes to the store inside a
            // FlushDatabaseMsg, then, with passedStore set, it falls through to the out task.
            if (!fence->passedStore) {
                fence->passedStore = true;
                return store->push(new database::FlushDatabaseMsg(fence));
            }
        } else if (auto* delegate = dynamic_cast<database::DelegateOutMsg*>(message)) {
            // The payload is released first, so that deleting the wrapper leaves the request
            // alive.
            rest::RestRequest* request = delegate->releasePayload();
            delete delegate;
            message = request;
            // Nothing left to send on; the wrapper was taken all the same.
            if (!message) return true;
            // Bounded by the store's window, which waits for the broker.
            return toOut(*out, message);
        } else if (dynamic_cast<database::DatabaseClosedMsg*>(message)) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[MessageRouterImpl_Driver::send] DB was closed - exiting\n");
            delete message;
            _closed.set();
            return true;
        }
    }
    if (dynamic_cast<driver::ControlResponse_terminate*>(message)) {
        const bool taken = handleTerminated();
        if (taken) delete message;
        return taken;
    }
    if (dynamic_cast<rest::RestRequest*>(message)) waitForRoom(*out->getMessageQueue(), _bound);
    return toOut(*out, message);
}

bool MessageRouterImpl_Driver::handleTerminated()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[MessageRouterImpl_Driver::handleTerminated] received terminate response\n");
    _terminated.set();
    return true;
}

} // namespace runner
} // namespace kest
