/*
 * Runs the read loop of a socket connection: each text read is parsed into a request and sent
 * through the router. An empty read counts as a lost connection, which leads to a reconnect and,
 * if that fails, to one terminate message. From then on the loop only discards input and pauses
 * until _stop is requested. stop() and stopReading() raise that signal before they touch the
 * socket, and run() tests it after each call that may have blocked.
 */
#include "kest/connector/In.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageRouter.h"
#include "kest/connector/Socket.h"
#include "kest/driver/ControlMessage.h"
#include "kest/rest/RestRequest.h"

#include <chrono>

namespace kest {
namespace connector {

using base::Logger;

namespace {

const std::chrono::milliseconds sTerminatedPause(1000);

} // namespace

In::~In() { In::stop(); }

void In::process(base::Message&) {}

void In::stop()
{
    // The request must come before the shutdown: a read woken by the shutdown then finds it set,
    // and run() leaves instead of reconnecting.
    _stop.request();
    if (_socket) _socket->shutdown();
    base::Task::stop();
}

void In::stopReading()
{
    _stop.request();
    if (_socket) _socket->stopReading();
}

void In::run()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("In::run %p %p\n", static_cast<void*>(this), static_cast<void*>(_socket));
    // Once true it stays true, so the terminate message is sent at most once.
    bool terminated = false;
    while (!_stop.isRequested()) {
        // Without a socket the text is empty and the reconnect is skipped, so the loop goes
        // straight to the terminate request.
        const std::string text = _socket ? _socket->read() : std::string();
        if (_stop.isRequested()) break;
        if (!text.empty()) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("In::run got [%s]\n", base::LogText::excerpt(text).c_str());
            if (terminated) {
                if (Logger::_logLevel >= Logger::DEBUG)
                    Logger::debug("In::run ignoring because we are terminated alread\n");
                // The pause keeps the loop from spinning on input that it throws away.
                _stop.waitFor(sTerminatedPause);
                continue;
            }
            try {
                handleText(text);
            } catch (...) {
                // One message that throws is logged and given up; the thread goes on with the
                // next.
                logThrown("reading a message", getName(), std::current_exception());
            }
            continue;
        }
        if (terminated) {
            _stop.waitFor(sTerminatedPause);
            continue;
        }
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("Lost connection to main process - trying to reconnect\n");
        if (_socket && _socket->reconnect()) continue;
        // A stop during the reconnect can also make it fail; that is no reason to ask the driver
        // to terminate.
        if (_stop.isRequested()) break;
        Logger::info("No connection to main process - terminating\n");
        terminated = true;
        sendTerminate();
    }
}

void In::handleText(const std::string& text)
{
    auto* request = new rest::RestRequest();
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("In::run Request: %p\n", static_cast<void*>(request));
    request->setReceiveTime(nullptr);
    std::string reason;
    if (!request->parse(text, false, reason)) {
        Logger::warning("In::run dropped a message: %s; text %s\n", reason.c_str(),
                        base::LogText::excerpt(text).c_str());
        delete request;
        return;
    }
    base::MessageRouter* router = getMessageRouter();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("In::run parse OK, MsgRouter: %p\n", static_cast<void*>(router));
    // The request belongs to this method until send() returns true; after that it must not be
    // touched, and on refusal it is deleted here.
    if (!router || !router->send(request)) {
        Logger::warning("In::run message not taken - dropped: %s\n", base::LogText::excerpt(text).c_str());
        delete request;
        return;
    }
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("In::run Msg sent\n");
}

void In::sendTerminate()
{
    auto* message = new driver::ControlMessage_terminate();
    base::MessageRouter* router = getMessageRouter();
    // As in handleText(), only a message that was not taken is deleted here.
    if (router && router->send(message)) return;
    Logger::error("In::run cannot send the terminate request\n");
    delete message;
}

} // namespace connector
} // namespace kest
