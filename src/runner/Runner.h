#pragma once

#include "runner/StopRequest.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kest {
namespace connector {
class Socket;
}
namespace driver {
class Driver;
}
namespace runner {

class MqttConnector;

// The console program's state: its options, the run mode they choose, and the driver it
// runs. parseArgs reads the command line; run connects, loads the plug-in, wires and starts
// the tasks and waits for the life of the process.
class Runner {
public:
    enum RunMode : int32_t {
        RM_Standalone = 0,
        RM_Socket = 1,
        RM_Tcp = 2,
        RM_MqttKest = 3,
        RM_MqttCorvex = 4,
    };

    // Exit codes: 0 for help and for a stop that was asked for (Ctrl-C, SIGTERM).
    static constexpr int exitNoLib = 1;
    static constexpr int exitFailure = 1;
    // The broker (towards an ordinary host) or the socket's host is lost.
    static constexpr int exitConnectionLost = 1;
    // Towards a corvex host: the store cannot be used.
    static constexpr int exitNoStore = 1;
    static constexpr int exitBadOption = 2;

    // How long a stop waits for what is on its way to be delivered.
    static constexpr int32_t defaultStopTimeout = 10;

    // The environment variable that may hold the MQTT password instead of the command line,
    // where other local users could read it.
    static const std::string sPasswordVariable; // "KEST_PASSWORD"
    static const std::string sDefaultBrokerHost; // "127.0.0.1"
    static const std::string sMqttScheme;        // "mqtt://"
    static constexpr int32_t defaultMqttPort = 1883;

    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // -1: go on and run; 0 after help; 1 without library; 2 for an option that does not
    // read or a log level or mode that names none. The password's characters in argv are
    // overwritten once they are read.
    static int parseArgs(int argc, char** argv, Runner& runner);
    // The exit code of the process.
    int run();

    void initRunMode();
    static bool analyzeMqttBrokerAddr(const std::string& address, std::string& host, int32_t& port,
                                      std::string& path);
    static const char* toString(RunMode mode);
    // The MQTT client id towards an ordinary host: the library's base name without "lib"
    // and "_driver...", then ".0".
    static std::string kestClientId(const std::string& libraryName);

    void setDbDir(const std::string& dir) { _dbDir = closed(dir); }
    void setResDir(const std::string& dir) { _resDir = closed(dir); }
    void setConfDir(const std::string& dir) { _confDir = closed(dir); }

    // Called first in main, before any thread exists: Ctrl-C is then taken only by the
    // runner's own handler thread, which run() starts.
    static void blockConsoleSignals();
    // Ctrl-C or SIGTERM: asks for the orderly stop; without a driver the process ends at
    // once.
    void terminateDriver();
    // Any thread: the run stops in order and ends with the code.
    void requestStop(int exitCode, const std::string& why) { _stop.request(exitCode, why); }

    // Ends the process with the code, after what was printed so far went out; no
    // destructor runs, so tasks on other threads cannot trip over a half-destroyed process.
    [[noreturn]] static void exitProcess(int code);

    // --- what the options gave ---
    const std::string& getLibName() const { return _libName; }
    const std::string& getSocket() const { return _socket; }
    const std::string& getLogLevel() const { return _logLevel; }
    const std::string& getCfgFile() const { return _cfgFile; }
    const std::string& getMqttMode() const { return _mqttMode; }
    int32_t getPort() const { return _port; }
    bool getWaitForDebugger() const { return _waitForDebugger; }
    RunMode getRunMode() const { return _runMode; }
    const std::string& getBrokerHost() const { return _brokerHost; }
    const std::string& getMqttPrefix() const { return _mqttPrefix; }
    const std::string& getUsername() const { return _username; }
    const std::string& getPassword() const { return _password; }
    const std::string& getDriverMode() const { return _driverMode; }
    const std::string& getDbDir() const { return _dbDir; }
    const std::string& getResDir() const { return _resDir; }
    const std::string& getConfDir() const { return _confDir; }
    const std::string& getBindAddress() const { return _bindAddress; }
    int32_t getMqttKeepAlive() const { return _mqttKeepAlive; }
    bool getFlush() const { return _flush; }
    int32_t getStopTimeout() const { return _stopTimeout; }
    size_t getMaxUnsentBytes() const { return _maxUnsentBytes; }

private:
    static std::string closed(const std::string& dir);
    // The socket of the socket and TCP run modes; null when it cannot be opened.
    connector::Socket* openSocket();
    struct Wiring;
    // After a stop was asked for: intake closed, the terminate handshake, everything on
    // its way delivered (bounded), then every task stopped. The exit code.
    int stopInOrder(Wiring& wiring, int exitCode);

    std::string _libName;
    std::string _socket;
    std::string _logLevel;
    std::string _cfgFile;
    std::string _mqttMode = "corvex";
    int32_t _port = 0;
    // A debugger clears it to let the program go on.
    std::atomic<bool> _waitForDebugger{false};
    RunMode _runMode = RM_Standalone;
    // Set by run on the main thread, read by the Ctrl-C thread.
    std::atomic<driver::Driver*> _driver{nullptr};
    std::unique_ptr<MqttConnector> _mqttConnector;
    std::string _brokerHost = sDefaultBrokerHost;
    std::string _mqttPrefix;
    std::string _username;
    std::string _password;
    std::string _driverMode;
    std::string _dbDir;
    std::string _resDir;
    std::string _confDir;
    std::string _bindAddress;
    std::string _workingDir;
    int32_t _mqttKeepAlive = 0;
    bool _flush = false;
    int32_t _stopTimeout = defaultStopTimeout;
    size_t _maxUnsentBytes = size_t(16) * 1024 * 1024;
    StopRequest _stop;
};

} // namespace runner
} // namespace kest
