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
#include "kest/connector/Socket.h"
#include "kest/database/Database.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/Driver.h"
#include "kest/driver/InOutProvider.h"
#include "runner/DriverLibrary.h"
#include "runner/MessageRouterImpl.h"
#include "runner/MqttConnector.h"
#include "runner/RunnerLog.h"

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

const char* const sCorvexClientId = "oxa.driver.lon.0";

// The runner that Ctrl-C concerns.
std::atomic<Runner*> gRunner{nullptr};

sigset_t consoleSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

// Ctrl-C is taken on a thread of its own, where it may do what any thread does (a signal
// handler could not even push into a queue). Every other signal keeps its default.
void startConsoleHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            const sigset_t set = consoleSignals();
            for (;;) {
                int signal = 0;
                if (::sigwait(&set, &signal) != 0 || signal != SIGINT) continue;
                if (Runner* runner = gRunner.load()) runner->terminateDriver();
            }
        }).detach();
    });
}

} // namespace

void Runner::blockConsoleSignals()
{
    const sigset_t set = consoleSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Runner::terminateDriver()
{
    if (driver::Driver* driver = _driver.load()) {
        driver->getMessageQueue()->push(new driver::ControlMessage_terminate());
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
    if (auto* socketIn = dynamic_cast<connector::In*>(in)) socketIn->setSocket(socket.get());
    if (auto* socketOut = dynamic_cast<connector::Out*>(out)) socketOut->setSocket(socket.get());

    // Only now that everything is wired: a persistent session's queued requests arrive as
    // soon as the connection is made, and wait in the driver's queue.
    if (mqtt) _mqttConnector->initMqtt(_mqttKeepAlive);

    // The store's first message, queued before any task runs: a Ctrl-C that comes early
    // cannot put the closing of the store before its opening.
    if (persistence) {
        persistence->setMessageRouter(&inRouter);
        persistence->getMessageQueue()->push(new database::InitDatabaseMsg(_dbDir, &driverRouter));
    }

    const std::string base = base::Task::getCurrentThreadName();
    if (in == out) {
        driver->start(base + "-main");
        in->start(base + "-inout");
    } else {
        out->start(base + "-out");
        driver->start(base + "-main");
        in->start(base + "-in");
    }
    if (persistence) persistence->start(base + "-DB");

    if (in->getThread().joinable()) in->getThread().join();

    if (persistence) {
        persistence->setMessageRouter(nullptr);
        persistence->stop();
    }
    // The tasks go before the socket they use.
    provider.reset();
    socket.reset();
    return 0;
}

} // namespace runner
} // namespace kest
