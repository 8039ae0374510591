/*
 * Handles messages either on the task's thread or on the thread that offers them, one at a time
 * for all offered messages. A count of queued messages and an in-place flag, both under one mutex,
 * decide which way a message takes.
 */
#include "kest/connector/OutBase.h"

#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/connector/OutFence.h"
#include "kest/rest/RestRequest.h"

#include <exception>

namespace kest {
namespace connector {

using base::Logger;

void OutBase::handle(base::Message& message)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[OutBase::process]\n");
    if (auto* request = dynamic_cast<rest::RestRequest*>(&message))
        processRest(*request);
    else if (auto* fence = dynamic_cast<OutFence*>(&message))
        fence->reached();
}

void OutBase::process(base::Message& message)
{
    {
        // Only the wait needs the lock: the message in hand still counts in _queued, so offer()
        // starts nothing in place meanwhile.
        std::unique_lock<std::mutex> lock(_turn);
        _turnFree.wait(lock, [this] { return !_inPlace; });
    }
    // A destructor lowers the count even when handle() throws.
    struct Handled {
        OutBase& out;
        ~Handled()
        {
            std::lock_guard<std::mutex> lock(out._turn);
            // A message pushed directly was never counted; the test keeps the unsigned count from
            // wrapping.
            if (out._queued > 0) --out._queued;
        }
    } handled{*this};
    handle(message);
}

bool OutBase::offer(base::Message* message)
{
    if (!message) return true;
    {
        std::unique_lock<std::mutex> lock(_turn);
        if (_queued > 0 || _inPlace || !handlesInPlace() || !isRunning()) {
            ++_queued;
            // Under the lock, so that the queue's order is the order of the count.
            return getMessageQueue()->push(message);
        }
        _inPlace = true;
    }
    // Held back so that the message is deleted and the turn released first.
    std::exception_ptr thrown;
    try {
        handle(*message);
    } catch (...) {
        thrown = std::current_exception();
    }
    delete message;
    {
        std::lock_guard<std::mutex> lock(_turn);
        _inPlace = false;
    }
    _turnFree.notify_all();
    if (thrown) logThrown("process", getName(), thrown);
    return true;
}

} // namespace connector
} // namespace kest
