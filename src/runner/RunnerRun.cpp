// Start-up, wiring and shut-down of the runner.

#include "runner/Runner.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Task.h"
#include "kest/connector/In.h"
#include "kest/connector/MqttIn.h"
#include "kest/connector/MqttOut.h"
#include "kest/connector/Out.h"
#include "kest/connector/OutBase.h"
#include "kest/connector/Socket.h"
#include "kest/database/Database.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/Driver.h"
#include "kest/driver/InOutProvider.h"
#include "runner/DrainFence.h"
#include "runner/DriverLibrary.h"
#include "runner/MessageRouterImpl.h"
#include "runner/MqttConnector.h"
#include "runner/RunnerLog.h"

#include <boost/chrono.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace kest {
namespace runner {

using base::LogText;
using base::Logger;

namespace {

using Clock = std::chrono::steady_clock;

const char* const sCorvexClientId = "oxa.driver.lon.0";
// Messages at most in each queue between the connection and the out task: the driver's
// (for host requests), the persistence task's and the out task's.
const size_t sQueueBound = 1024;
const std::chrono::seconds sStoreOpenLimit(30);
// What the last steps of a stop get even when its bound has passed.
const std::chrono::milliseconds sLastStepTime(2000);

// The runner that Ctrl-C concerns.
std::atomic<Runner*> gRunner{nullptr};

sigset_t consoleSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Ctrl-C and SIGTERM (the stop of service managers) are taken on a thread of their own,
// where they may do what any thread does (a signal handler could not even push into a
// queue). Every other signal keeps its default.
void startConsoleHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            const sigset_t set = consoleSignals();
            for (;;) {
                int signal = 0;
                if (::sigwait(&set, &signal) != 0) continue;
                Logger::info("[Runner] %s: stopping\n", signal == SIGTERM ? "SIGTERM" : "SIGINT");
                if (Runner* runner = gRunner.load()) runner->terminateDriver();
            }
        }).detach();
    });
}

std::chrono::milliseconds leftUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

} // namespace

struct Runner::Wiring {
    driver::Driver* driver = nullptr;
    base::Task* in = nullptr;
    base::Task* out = nullptr;
    database::Database* persistence = nullptr;
    connector::Socket* socket = nullptr;
    MessageRouterImpl_In* inRouter = nullptr;
    MessageRouterImpl_Driver* driverRouter = nullptr;
};

void Runner::blockConsoleSignals()
{
    const sigset_t set = consoleSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Runner::terminateDriver()
{
    if (_driver.load()) {
        requestStop(0, "a stop was asked for");
        return;
    }
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Runner::terminateDriver] driver already gone\n");
    exitProcess(0);
}

connector::Socket* Runner::openSocket()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Runner::openSocket] %p\n", static_cast<void*>(this));
    if (!_socket.empty()) {
        auto* socket = new connector::UnixClientSocket();
        if (socket->open(_socket)) return socket;
        Logger::error("Cannot open socket '%s'\n", LogText::excerpt(_socket).c_str());
        delete socket;
        return nullptr;
    }
    if (_port <= 0) return nullptr;
    // A larger number would be cut to another port.
    if (_port > 65535) {
        Logger::error("Cannot open port %d: a TCP port is a number from 1 to 65535\n", _port);
        return nullptr;
    }
    auto* socket = new connector::TcpServerSocket();
    if (!_bindAddress.empty()) socket->setBindAddress(_bindAddress);
    if (socket->open(_port)) return socket;
    Logger::error("Cannot open port %d\n", _port);
    delete socket;
    return nullptr;
}

int Runner::run()
{
    initRunMode();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Runner::run] %p  runMode=%s\n", static_cast<void*>(this), toString(_runMode));
    gRunner = this;
    startConsoleHandler();
    Logger::setLogLevel(_logLevel.c_str());
    Logger::setFlush(_flush);
    Logger::info("current working dir: %s\n", LogText::excerpt(_workingDir).c_str());

    MessageRouterImpl_In inRouter;
    MessageRouterImpl_Driver driverRouter;
    std::unique_ptr<connector::Socket> socket;
    const bool mqtt = _runMode == RM_MqttKest || _runMode == RM_MqttCorvex;
    const bool corvex = _runMode == RM_MqttCorvex;
    switch (_runMode) {
    case RM_MqttKest:
    case RM_MqttCorvex:
        _mqttConnector.reset(new MqttConnector(_brokerHost, _port, _mqttPrefix,
                                               corvex ? std::string(sCorvexClientId) : kestClientId(_libName), !corvex));
        _mqttConnector->setUsername(_username);
        _mqttConnector->setPassword(_password);
        _mqttConnector->setTerminateOnDisconnect(!corvex);
        break;
    case RM_Socket:
    case RM_Tcp:
        socket.reset(openSocket());
        if (!socket) return exitFailure;
        break;
    case RM_Standalone: break;
    }

    DriverLibrary library(_libName);
    library.load();
    logAt(Logger::DEBUG, __FILE__, __LINE__, "kest::runner::Runner::run", "Driver mode: %s\n",
          LogText::excerpt(_driverMode).c_str());
    if (!_driverMode.empty() && library.getSetDriverMode() && library.getTask())
        library.getSetDriverMode()(library.getTask(), _driverMode.c_str());
    if (_waitForDebugger) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Runner::run] waiting for debugger...\n");
        while (_waitForDebugger) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    auto* driver = dynamic_cast<driver::Driver*>(library.getTask());
    if (!driver) {
        Logger::error("Driver not started\n");
        exitProcess(exitFailure);
    }
    _driver = driver;

    driver::Driver::DriverConfig config;
    config.interfaceMode = corvex ? driver::Driver::DIM_Corvex : driver::Driver::DIM_Standard;
    config.confDir = _confDir;
    config.dbDir = _dbDir;
    config.resDir = _resDir;
    std::unique_ptr<driver::InOutProvider> provider(
        driver->createInOutProvider(_runMode == RM_Standalone || corvex, mqtt));
    provider->setCfgFile(_cfgFile);
    base::Task* in = provider->createIn();
    base::Task* out = provider->createOut();
    database::Database* persistence = nullptr;
    if (mqtt) {
        if (auto* mqttIn = dynamic_cast<connector::MqttIn*>(in)) _mqttConnector->setInTask(mqttIn);
        if (auto* mqttOut = dynamic_cast<connector::MqttOut*>(out)) mqttOut->setSender(_mqttConnector.get());
        if (corvex) persistence = driver->createDatabase();
    }
    driver->setDriverConfig(config);

    in->setMessageRouter(&inRouter);
    out->setMessageRouter(&inRouter);
    driverRouter.setOut(out);
    driverRouter.setPersistence(persistence);
    driver->setMessageRouter(&driverRouter);
    inRouter.setDriver(driver);
    inRouter.setStop(&_stop);
    if (auto* socketIn = dynamic_cast<connector::In*>(in)) socketIn->setSocket(socket.get());
    if (auto* socketOut = dynamic_cast<connector::Out*>(out)) socketOut->setSocket(socket.get());
    if (socket) socket->setMaxUnsent(_maxUnsentBytes);
    // A host that sends faster than the driver answers waits; the stand-alone host, which
    // is the driver's in and out at once, must not.
    if (in != out) {
        inRouter.setIntakeBound(sQueueBound);
        driverRouter.setBound(sQueueBound);
    }

    const std::string base = base::Task::getCurrentThreadName();
    // The store opens first, before anything can be taken from the host: a run that cannot
    // keep what it takes does not start. Its first message is the initialisation.
    if (persistence) {
        persistence->setMessageRouter(&inRouter);
        if (_mqttConnector) _mqttConnector->setDeliveryQueue(persistence->getMessageQueue());
        persistence->getMessageQueue()->push(new database::InitDatabaseMsg(_dbDir, &driverRouter));
        persistence->start(base + "-DB");
        if (inRouter.waitStoreInited(sStoreOpenLimit) != 1) {
            Logger::error("Cannot use the database directory '%s' - not starting\n", LogText::excerpt(_dbDir).c_str());
            persistence->setMessageRouter(nullptr);
            persistence->stop();
            exitProcess(exitNoStore);
        }
    }
    // Only now that everything is wired: a persistent session's queued requests arrive as
    // soon as the connection is made, and wait in the driver's queue.
    if (mqtt) _mqttConnector->initMqtt(_mqttKeepAlive);

    if (in == out) {
        driver->start(base + "-main");
        in->start(base + "-inout");
    } else {
        out->start(base + "-out");
        driver->start(base + "-main");
        in->start(base + "-in");
    }

    Wiring wiring;
    wiring.driver = driver;
    wiring.in = in;
    wiring.out = out;
    wiring.persistence = persistence;
    wiring.socket = socket.get();
    wiring.inRouter = &inRouter;
    wiring.driverRouter = &driverRouter;
    const int code = stopInOrder(wiring, _stop.wait());
    // Every task has ended and nothing is left in a queue; the plug-in's own threads may
    // still run, so no destructor of the process runs under them.
    exitProcess(code);
}

int Runner::stopInOrder(Wiring& w, int exitCode)
{
    const auto deadline = Clock::now() + std::chrono::seconds(_stopTimeout);
    Logger::info("[Runner] stopping (%s): delivering what is on its way, for at most %d s\n",
                 _stop.getReason().c_str(), _stopTimeout);
    MqttConnector* mqtt = _mqttConnector.get();

    // 1. Nothing new is taken. What the MQTT library has already acknowledged still comes.
    if (mqtt) mqtt->closeIntake();
    if (auto* socketIn = dynamic_cast<connector::In*>(w.in)) {
        socketIn->stopReading();
        if (socketIn->getThread().joinable())
            socketIn->getThread().try_join_for(boost::chrono::milliseconds(leftUntil(deadline).count()));
    }

    // 2. The driver ends behind everything queued for it.
    w.driver->getMessageQueue()->push(new driver::ControlMessage_terminate());
    const bool driverAnswered = w.driverRouter->waitTerminated(leftUntil(deadline));
    bool delivered = driverAnswered;

    // 3. What the driver sent is delivered: a fence goes down the path, then the broker's
    // acknowledgements are awaited. Requests that came meanwhile take another round.
    if (driverAnswered && dynamic_cast<connector::OutBase*>(w.out)) {
        for (;;) {
            const uint64_t arrivals = mqtt ? mqtt->getArrivals() : 0;
            auto reached = std::make_shared<Latch>();
            w.driver->getMessageQueue()->push(new ControlMessage_fence(reached));
            if (!reached->waitFor(leftUntil(deadline)) || (mqtt && !mqtt->waitAcknowledged(leftUntil(deadline)))) {
                delivered = false;
                break;
            }
            if (!mqtt || mqtt->seal(arrivals, false, std::max(leftUntil(deadline), sLastStepTime))) break;
            if (leftUntil(deadline).count() == 0) {
                delivered = false;
                break;
            }
        }
    }
    if (mqtt && !mqtt->isSealed()) mqtt->seal(0, true, sLastStepTime);
    if (w.socket && !w.socket->finishSending(static_cast<int32_t>(leftUntil(deadline).count()))) delivered = false;
    if (!delivered)
        Logger::warning("[Runner] stop: not all was delivered within %d s: %u messages in the driver's queue, %u in "
                        "the out task's, %zu publishes unacknowledged%s\n",
                        _stopTimeout, w.driver->getMessageQueue()->getSize(), w.out->getMessageQueue()->getSize(),
                        mqtt ? mqtt->getUnacknowledged() : size_t(0),
                        w.persistence ? "; the store keeps what it holds for the next start" : "");

    // 4. The driver's thread, unless it did not even answer.
    w.inRouter->stopWaiting();
    if (driverAnswered) w.driver->stop();

    // 5. The store, after every acknowledgement it was sent.
    if (w.persistence) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[MessageRouterImpl_Driver::handleTerminated] send close to DB\n");
        w.persistence->getMessageQueue()->push(new database::CloseDatabaseMsg());
        if (!w.driverRouter->waitClosed(std::max(leftUntil(deadline), sLastStepTime)))
            Logger::warning("[Runner] the store did not report closed in time\n");
        w.persistence->setMessageRouter(nullptr);
        w.persistence->stop();
    }

    // 6. The rest.
    if (w.out != w.in) w.out->stop();
    w.in->stop();
    _mqttConnector.reset();
    Logger::info("exiting with %d\n", exitCode);
    return exitCode;
}

} // namespace runner
} // namespace kest
