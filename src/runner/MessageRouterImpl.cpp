#include "runner/MessageRouterImpl.h"

#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Task.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"
#include "runner/Runner.h"

namespace kest {
namespace runner {

using base::Logger;

bool MessageRouterImpl_In::send(base::Message* message)
{
    driver::Driver* driver = _driver.load();
    if (!driver) return false;
    base::MessageQueue* queue = driver->getMessageQueue();
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("MessageRouterImpl_In::send MsgQueue: %p\n", static_cast<void*>(queue));
    return queue && queue->push(message);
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
        if (auto* request = dynamic_cast<rest::RestRequest*>(message))
            return store->push(new database::PersistMsg(request, true));
        if (auto* delegate = dynamic_cast<database::DelegateOutMsg*>(message)) {
            rest::RestRequest* request = delegate->releasePayload();
            delete delegate;
            message = request;
            // Nothing left to send on; the wrapper was taken all the same.
            if (!message) return true;
        } else if (dynamic_cast<database::DatabaseClosedMsg*>(message)) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[MessageRouterImpl_Driver::send] DB was closed - exiting\n");
            delete message;
            Runner::exitProcess(0);
        }
    }
    if (dynamic_cast<driver::ControlResponse_terminate*>(message)) {
        const bool taken = handleTerminated();
        if (taken) delete message;
        return taken;
    }
    return out->getMessageQueue()->push(message);
}

bool MessageRouterImpl_Driver::handleTerminated()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[MessageRouterImpl_Driver::handleTerminated] received terminate response\n");
    base::Task* persistence = _persistence.load();
    base::MessageQueue* store = persistence ? persistence->getMessageQueue() : nullptr;
    if (store) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[MessageRouterImpl_Driver::handleTerminated] send close to DB\n");
        if (store->push(new database::CloseDatabaseMsg())) return true;
    }
    Logger::info("exiting with 0\n");
    Runner::exitProcess(0);
}

} // namespace runner
} // namespace kest
