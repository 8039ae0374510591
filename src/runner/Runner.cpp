/*
 * Turns the command line and the environment into the settings of a Runner and derives from them
 * the kind of connection it serves. The constructor fills in directories based on the working
 * directory, then parseArgs overwrites them and the other fields with what the user gave.
 * parseArgs returns -1 to go on, or else the code to exit with. initRunMode reads the socket, port
 * and mode stored by parseArgs, so it must run after it, and asks analyzeMqttBrokerAddr whether
 * the socket text names a broker. Messages go straight to stdout or stderr here, not through the
 * logger.
 */
#include "runner/Runner.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "runner/MqttConnector.h"

#include <boost/program_options.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace kest {
namespace runner {

namespace po = boost::program_options;
using base::Logger;

const std::string Runner::sPasswordVariable = "KEST_PASSWORD";
const std::string Runner::sDefaultBrokerHost = "127.0.0.1";
const std::string Runner::sMqttScheme = "mqtt://";
// The values stand in the class. Before C++17 a static constexpr member that gets bound to a
// reference also needs this one definition outside it, or linking fails.
constexpr int Runner::exitNoLib;
constexpr int Runner::exitFailure;
constexpr int Runner::exitBadOption;
constexpr int Runner::exitConnectionLost;
constexpr int Runner::exitNoStore;
constexpr int32_t Runner::defaultStopTimeout;
constexpr int32_t Runner::defaultMqttPort;

namespace {

// Each constant both registers its option and looks it up in parseArgs, so the two cannot drift
// apart. A name must hold no comma: boost reads what follows one as a short form, and the lookups
// by the whole text would then miss.
const char* const sOptHelp = "help";
const char* const sOptLib = "lib";
const char* const sOptSocket = "socket";
const char* const sOptPort = "port";
const char* const sOptCfgFile = "cfgFile";
const char* const sOptWd = "wd";
const char* const sOptKeepAlive = "mqttKeepAliveTimeout";
const char* const sOptLogLevel = "logLevel";
const char* const sOptMode = "mode";
const char* const sOptPrefix = "mqttPrefix";
const char* const sOptUsername = "username";
const char* const sOptPassword = "password";
const char* const sOptDbDir = "dbDir";
const char* const sOptResDir = "resDir";
const char* const sOptConfDir = "confDir";
const char* const sOptDriverMode = "driverMode";
const char* const sOptFlush = "flush";
const char* const sOptBindAddress = "bindAddress";
const char* const sOptStopTimeout = "stopTimeout";
const char* const sOptMaxUnsent = "maxUnsentBytes";

const char* const sModeKest = "kest";
const char* const sModeCorvex = "corvex";
// The texts the logger takes, in its order.
const char* const sLevels[] = {"error", "warn", "info", "debug", "trace", "trace1", "trace2"};
const char* const sFlushOn = "on";
// Starts with a slash because getcwd gives a path without a trailing one, and ends with one so
// that a file name can follow directly.
const char* const sConfigSubDir = "/config/";

po::options_description describeOptions()
{
    // 80 is the width of a help line, 40 the least width kept for the descriptions.
    po::options_description options("Allowed options", 80, 40);
    // An option without po::value is a plain flag and takes no argument. No default values are
    // registered, so count() in parseArgs tells whether the user gave an option. A text that does
    // not convert to the declared type makes boost throw, which parseArgs turns into
    // exitBadOption.
    options.add_options()
        (sOptHelp, "this help message")
        (sOptLib, po::value<std::string>(), "path to lib to load")
        (sOptSocket, po::value<std::string>(), "path to communication socket")
        (sOptPort, po::value<int32_t>(), "tcp port to open")
        (sOptCfgFile, po::value<std::string>(), "config file")
        (sOptWd, "wait for debugger")
        (sOptKeepAlive, po::value<int32_t>(), "set MQTT keep alive timeout in the driver (s)")
        (sOptLogLevel, po::value<std::string>(), "set Log Level")
        (sOptMode, po::value<std::string>(), "set MQTT operating mode(kest or corvex)")
        (sOptPrefix, po::value<std::string>(), "set MQTT prefix which will be extended with /request and /response)")
        (sOptUsername, po::value<std::string>(), "optional username for authentication")
        (sOptPassword, po::value<std::string>(),
         "optional password for authentication (better given in the environment variable KEST_PASSWORD)")
        (sOptDbDir, po::value<std::string>(), "optional database directory")
        (sOptResDir, po::value<std::string>(), "optional resource directory")
        (sOptConfDir, po::value<std::string>(), "optional configuration directory")
        (sOptDriverMode, po::value<std::string>(), "optional driver mode (e.g. nss)")
        (sOptFlush, po::value<std::string>(),
         "optional flush parameter for auto-flush after logging messages, possible values: on, off")
        (sOptBindAddress, po::value<std::string>(),
         "address the tcp port listens on (default 127.0.0.1; 0.0.0.0 for every interface)")
        (sOptStopTimeout, po::value<int32_t>(),
         "seconds a stop waits for queued messages to be delivered (default 10)")
        (sOptMaxUnsent, po::value<int64_t>(),
         "bytes a tcp or socket host may leave unread before it is disconnected (default 16777216)");
    return options;
}

std::string levelList()
{
    std::string list;
    for (const char* level : sLevels) list += std::string(list.empty() ? "" : ", ") + level;
    return list;
}

// The level as the logger reads it, whatever its letter case; empty when it names none.
std::string levelText(const std::string& given)
{
    std::string lower(given);
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 is where
    // char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* level : sLevels)
        if (lower == level) return lower;
    // Only a whole name matches: "Warn" gives "warn", but "warning" ends here with the empty text
    // that parseArgs takes as a refusal.
    return std::string();
}

// The exit codes, as the help lists them.
std::string exitCodeHelp()
{
    std::ostringstream text;
    text << "Exit codes:\n"
         << "  0  help, or a stop that was asked for (Ctrl-C, SIGTERM)\n"
         << "  " << Runner::exitFailure << "  no lib, no driver, a connection that cannot be opened, a lost broker\n"
         << "     (mode kest), a lost socket host, a store that cannot be used (mode corvex)\n"
         << "  " << Runner::exitBadOption << "  an option that does not read, or a log level or mode that names none\n";
    return text.str();
}

// What follows the options in the help: the values the options take and the exit codes.
std::string helpEpilogue()
{
    std::ostringstream text;
    text << "Log levels (--logLevel, in any letter case):\n"
         << "  " << levelList() << "; debug without the option\n"
         << "Connection (--socket):\n"
         << "  mqtt://host:port  an MQTT broker (port " << Runner::defaultMqttPort << " when left out), served in\n"
         << "                    --mode " << sModeKest << " or " << sModeCorvex << " (default: " << sModeCorvex
         << ")\n"
         << "  any other text    the path of a local socket\n"
         << "  without --socket  --port listens on a TCP port; with neither, the driver runs\n"
         << "                    stand-alone on --cfgFile\n"
         << exitCodeHelp();
    return text.str();
}

// A refused option value, with the values it may take.
int refuseValue(const char* what, const std::string& given, const std::string& valid)
{
    std::fprintf(stderr, "runner: unknown %s '%s'; valid: %s\n", what, base::LogText::escaped(given).c_str(),
                 valid.c_str());
    // Returned rather than left to the caller, so that parseArgs can print and leave in one
    // statement.
    return Runner::exitBadOption;
}

// Cuts `suffix` off when its first occurrence ends the text.
void cutSuffix(std::string& text, const std::string& suffix)
{
    const size_t at = text.find(suffix);
    // For "libabc.so" the suffix is found at 6, and 6 + 3 is the length 9, so "libabc" remains.
    // For "libabc.so.1" the length is 11 and the text stays whole.
    if (at != std::string::npos && at + suffix.size() == text.size()) text.erase(at);
}

// The name of an unknown option token, without any value given with it; values alone
// are not shown, as they may be secrets.
std::string unknownTokenText(const std::string& token)
{
    if (token.empty() || token[0] != '-') return "(a value, not shown)";
    // "--color=red" gives "--color". Without an equals sign find returns npos and substr keeps the
    // whole token.
    return token.substr(0, token.find('='));
}

// The password's value in the process's own argument vector, overwritten, so that other
// users listing the processes do not see it.
void wipePasswordTokens(int argc, char** argv, const po::parsed_options& parsed)
{
    // Index 0 is the program name. The cursor only moves forward and is kept from one option to
    // the next, which works because boost lists the options in command line order.
    int at = 1;
    for (const po::option& option : parsed.options) {
        for (size_t i = 0; i < option.original_tokens.size(); ++i) {
            const std::string& token = option.original_tokens[i];
            while (at < argc && token != argv[at]) ++at;
            // A token that matches nothing in the rest of argv has used up the cursor, so there is
            // nothing left to compare.
            if (at >= argc) return;
            if (option.string_key == sOptPassword) {
                char* text = argv[at];
                char* from = text;
                // Two spellings reach this point. In "--password=abc" only the part after the
                // equals sign is overwritten, giving "--password=***". In "--password abc" the
                // name comes as a token of its own, where the start is put at its end and nothing
                // changes, and the value follows as a second token that is overwritten whole.
                if (text[0] == '-') {
                    char* equals = std::strchr(text, '=');
                    from = equals ? equals + 1 : text + std::strlen(text);
                }
                // Overwritten in place with the same length, as the argument strings cannot grow
                // and their terminator must stay.
                std::memset(from, '*', std::strlen(from));
            }
            ++at;
        }
    }
}

} // namespace

Runner::Runner()
{
    // getcwd returns null instead of cutting off a path that does not fit, and cwd then stays
    // empty.
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    std::string cwd;
    if (::getcwd(buffer.data(), buffer.size())) cwd = buffer.data();
    // Logged by run, at the level the options give; help and refusals come without it.
    _workingDir = cwd;
    // These are only defaults: parseArgs runs on the finished object and replaces those the user
    // names.
    setConfDir(cwd + sConfigSubDir);
    setResDir(cwd);
    setDbDir(cwd + sConfigSubDir);
}

Runner::~Runner() = default;

std::string Runner::closed(const std::string& dir)
{
    // An empty directory stays empty, since a slash added to it would turn it into the root
    // directory.
    if (dir.empty() || dir.back() == '/') return dir;
    return dir + "/";
}

const char* Runner::toString(RunMode mode)
{
    // There is no default label, so that a compiler can warn when a new RunMode has no case. The
    // return after the switch covers a value outside the enumerators.
    switch (mode) {
    case RM_Standalone: return "standalone";
    case RM_Socket: return "socket";
    case RM_Tcp: return "TCP";
    case RM_MqttKest: return "MQTT-Kest";
    case RM_MqttCorvex: return "MQTT-Corvex";
    }
    return "unknown";
}

// Returns -1 when the driver is to go on, 0 after the help, and otherwise the exit code of the
// refusal. The settings are written one by one as they are read, so after a refusal the runner is
// partly filled and is not meant to be run.
int Runner::parseArgs(int argc, char** argv, Runner& runner)
{
    const po::options_description options = describeOptions();
    po::variables_map values;
    try {
        // Unknown options do not throw here; they are reported below and otherwise ignored.
        const po::parsed_options parsed = po::command_line_parser(argc, argv).options(options).allow_unregistered().run();
        // The parsed options hold their own copies of the strings, so the password still reaches
        // store after argv is overwritten. Wiping comes first because store throws when another
        // option's value does not convert.
        wipePasswordTokens(argc, argv, parsed);
        po::store(parsed, values);
        po::notify(values);
        for (const std::string& token : po::collect_unrecognized(parsed.options, po::include_positional))
            std::printf("ignoring unknown option %s\n", unknownTokenText(token).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "runner: %s\n", e.what());
        std::fprintf(stderr, "runner: see --help for the options\n");
        return exitBadOption;
    }
    // Brings the notices out before anything that follows on stderr, as stdout may be buffered
    // when it is a pipe or a file.
    std::fflush(stdout);

    // Checked before the library, so that --help works on its own.
    if (values.count(sOptHelp)) {
        // Asked for: standard output, so that it pipes like any other output.
        std::ostringstream text;
        text << options << "\n" << helpEpilogue();
        std::fputs(text.str().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (values.count(sOptWd)) runner._waitForDebugger = true;
    if (!values.count(sOptLib)) {
        std::fputs("No lib specified\n", stderr);
        return exitNoLib;
    }
    std::string lib = values[sOptLib].as<std::string>();
    cutSuffix(lib, ".so");
    cutSuffix(lib, ".dll");
    std::fprintf(stderr, "Library name: %s\n", lib.c_str());
    runner._libName = lib;

    // Leaves the target as it was when the option is missing, which keeps the runner's default.
    auto text = [&values](const char* name, std::string& target) {
        if (values.count(name)) target = values[name].as<std::string>();
    };
    text(sOptSocket, runner._socket);
    // Taken without a range check; initRunMode decides whether the number is used.
    if (values.count(sOptPort)) runner._port = values[sOptPort].as<int32_t>();
    text(sOptCfgFile, runner._cfgFile);
    if (values.count(sOptLogLevel)) {
        runner._logLevel = levelText(values[sOptLogLevel].as<std::string>());
        if (runner._logLevel.empty())
            return refuseValue("log level", values[sOptLogLevel].as<std::string>(), levelList());
    }
    if (values.count(sOptMode)) {
        const std::string& mode = values[sOptMode].as<std::string>();
        if (mode != sModeKest && mode != sModeCorvex)
            return refuseValue("mode", mode, std::string(sModeKest) + ", " + sModeCorvex);
        runner._mqttMode = mode;
    }
    text(sOptPrefix, runner._mqttPrefix);
    if (values.count(sOptKeepAlive)) runner._mqttKeepAlive = values[sOptKeepAlive].as<int32_t>();
    text(sOptUsername, runner._username);
    text(sOptPassword, runner._password);
    // The environment keeps the password out of the process list; the command line wins.
    if (const char* fromEnvironment = std::getenv(sPasswordVariable.c_str())) {
        // The value is copied before unsetenv, after which the pointer from getenv may no longer
        // be valid. The variable is removed even when the command line's password wins.
        if (!values.count(sOptPassword)) runner._password = fromEnvironment;
        // Not handed on to anything the driver starts.
        ::unsetenv(sPasswordVariable.c_str());
    }
    if (values.count(sOptDbDir)) runner.setDbDir(values[sOptDbDir].as<std::string>());
    if (values.count(sOptResDir)) runner.setResDir(values[sOptResDir].as<std::string>());
    if (values.count(sOptConfDir)) runner.setConfDir(values[sOptConfDir].as<std::string>());
    text(sOptDriverMode, runner._driverMode);
    // Only the exact text "on" sets the flag; "off" or any other text leaves it as it was.
    if (values.count(sOptFlush) && values[sOptFlush].as<std::string>() == sFlushOn) runner._flush = true;
    text(sOptBindAddress, runner._bindAddress);
    if (values.count(sOptStopTimeout)) {
        const int32_t seconds = values[sOptStopTimeout].as<int32_t>();
        // 0 is allowed and means a stop that does not wait.
        if (seconds < 0) {
            std::fprintf(stderr, "runner: --stopTimeout must be 0 or more seconds\n");
            return exitBadOption;
        }
        runner._stopTimeout = seconds;
    }
    if (values.count(sOptMaxUnsent)) {
        const int64_t bytes = values[sOptMaxUnsent].as<int64_t>();
        // Must come before the cast below, which would turn a negative number into a huge size_t.
        if (bytes < 1) {
            std::fprintf(stderr, "runner: --maxUnsentBytes must be 1 or more\n");
            return exitBadOption;
        }
        runner._maxUnsentBytes = static_cast<size_t>(bytes);
    }
    return -1;
}

bool Runner::analyzeMqttBrokerAddr(const std::string& address, std::string& host, int32_t& port, std::string& path)
{
    if (address.compare(0, sMqttScheme.size(), sMqttScheme) != 0) return false;
    port = defaultMqttPort;
    path.clear();
    std::string rest = address.substr(sMqttScheme.size());
    // The path is cut off before the colon is looked for, so a colon inside the path is not taken
    // for the start of a port.
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        path = rest.substr(slash);
        rest.erase(slash);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        // strtol gives 0 when no digits follow the colon, and the range check below then picks the
        // default.
        const long value = std::strtol(rest.c_str() + colon + 1, nullptr, 10);
        // Clamped before narrowing: where long has 64 bits, 4294967376 would otherwise wrap to 80
        // and pass as a valid port. Clamped to INT32_MAX, it is rejected below.
        port = value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
        rest.erase(colon);
    }
    host = rest;
    if (port < 1 || port > 65535) {
        std::printf("[analyzeMqttBrokerAddr] ignoring invalid port %d - using default\n", port);
        port = defaultMqttPort;
    }
    return true;
}

void Runner::initRunMode()
{
    std::printf("[Runner::initRunMode] got socket path: %s\n", _socket.c_str());
    if (!_socket.empty()) {
        std::string host;
        std::string path;
        int32_t port = 0;
        if (analyzeMqttBrokerAddr(_socket, host, port, path)) {
            _brokerHost = host;
            if (_port < 1 || _port > 65535) _port = port;
            std::printf("[Runner::initRunMode] MQTT broker at %s (port %d) using mqttPrefix '%s'\n", _brokerHost.c_str(),
                        _port, _mqttPrefix.c_str());
            // parseArgs refuses any --mode other than these two names, so the command line cannot
            // lead to the last branch.
            if (_mqttMode == sModeKest)
                _runMode = RM_MqttKest;
            else if (_mqttMode == sModeCorvex)
                _runMode = RM_MqttCorvex;
            else
                _runMode = RM_Standalone;
        } else {
            // Any text without the scheme is the path of a local socket, and --port then has no
            // say in the mode.
            _runMode = RM_Socket;
        }
    } else {
        _runMode = _port > 0 ? RM_Tcp : RM_Standalone;
    }
    std::printf("[Runner::initRunMode] run mode '%s'\n", toString(_runMode));
    std::fflush(stdout);
}

// Example: "/opt/libabc_driver" loses its directory, then "lib", then "_driver", and gives
// "abc.0". Everything from the last "_driver" on is dropped, so "abc_driver_x" gives "abc.0" too.
std::string Runner::kestClientId(const std::string& libraryName)
{
    const size_t slash = libraryName.rfind('/');
    std::string name = slash == std::string::npos ? libraryName : libraryName.substr(slash + 1);
    if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
    const size_t driver = name.rfind("_driver");
    if (driver != std::string::npos) name.erase(driver);
    return name + ".0";
}

void Runner::exitProcess(int code)
{
    // _exit runs no exit handlers or static destructors and does not flush stdio, so buffered
    // output would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace runner
} // namespace kest
