/*
 * Serves the lines of each debug channel to one TCP client at a time. The calling thread formats a
 * line, shows it to the tap if one is set and queues it; the channel's sender thread accepts a
 * client, takes lines from the queue and sends them. While that thread runs, it alone uses the
 * client socket, so stop() joins it before closing anything. The starter switches the channels on
 * at load if the marker file can be opened, and a static flag lets DebugLog return at once when
 * neither log nor tap is in use.
 */
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include "OXA_driver/lon_ltip_config_server/CsUtils.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// How often a waiting sender thread looks whether it is to stop.
const int kStopCheckMs = 50;

// The kernel's thread id, the one system tools show, rather than the pthread handle.
long threadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

} // namespace

DebugLogStarter::DebugLog::DebugLog() = default;

DebugLogStarter::DebugLog::~DebugLog()
{
    stop();
}

void DebugLogStarter::DebugLog::start(uint32_t channel)
{
    // A running sender thread makes a second start do nothing; only after stop() can the channel
    // start again.
    if (m_thread.joinable()) return;
    m_nChannel = channel;
    char name[64];
    std::snprintf(name, sizeof name, "/var/log/kest/debug/PID%06dLtip%d", static_cast<int>(::getpid()),
                  static_cast<int>(channel));
    m_strName = name;
    m_bStop = false;
    // Must be set before openListener(), which opens nothing in another mode.
    m_nMode = MODE_TCP;
    // Listening before the thread runs: lines written from now on are kept for the client.
    openListener();
    m_thread = std::thread([this] { senderThread(); });
}

void DebugLogStarter::DebugLog::stop()
{
    // Set before the join, since the sender thread ends only when it sees the flag; its waits look
    // at it at least every 50 ms.
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    closeClient();
    // Leaves -1 behind, so a second stop, such as the destructor's after the starter's, closes
    // nothing twice, and write() drops lines from here on.
    const int listening = m_listenSocket.exchange(-1);
    if (listening >= 0) ::close(listening);
}

void DebugLogStarter::DebugLog::write(const char* text)
{
    if (m_nMode.load(std::memory_order_relaxed) == MODE_OFF || m_listenSocket.load(std::memory_order_relaxed) < 0)
        return;
    const uint64_t us = GetMicroseconds();
    char head[96];
    // Seconds and microseconds of the monotonic clock: 12345678 us is written as "12.345678",
    // padded on the left.
    std::snprintf(head, sizeof head, "%6i.%06i (%s) <%d:%ld>", static_cast<int>(us / 1000000),
                  static_cast<int>(us % 1000000), "0000-00-00T00:00:00Z", static_cast<int>(::getpid()), threadId());
    auto line = std::make_unique<std::string>(head);
    line->append(text);
    m_queue.push(std::move(line));
}

void DebugLogStarter::DebugLog::openListener()
{
    const int old = m_listenSocket.exchange(-1);
    if (old >= 0) ::close(old);
    if (m_nMode != MODE_TCP) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Lets a restarted process bind the port while connections of the previous one are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    MakeSockAddrIn(INADDR_ANY, static_cast<uint16_t>(port()), address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return;
    }
    std::printf("listen on port %i\n", port());
    std::fflush(stdout);
    // Stored only after bind and listen have worked, because write() and the sender thread take
    // any value from 0 up as ready for clients.
    m_listenSocket = fd;
}

// A negative waitMs waits until a client comes, polling fails or stop() is called; 0 looks once.
// True means the client is still connected after the greeting.
bool DebugLogStarter::DebugLog::acceptClient(int waitMs)
{
    const int listening = m_listenSocket.load();
    if (listening < 0) return false;
    for (int waited = 0; !m_bStop; waited += kStopCheckMs) {
        pollfd p{listening, POLLIN, 0};
        // With waitMs 120 the steps are 50, 50 and 20 ms; then 100 + 20 reaches the limit and the
        // wait ends.
        const int step = waitMs < 0 ? kStopCheckMs : std::min(kStopCheckMs, waitMs - waited);
        const int ready = ::poll(&p, 1, step);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return false;
        if (waitMs >= 0 && waited + step >= waitMs) return false;
    }
    if (m_bStop) return false;
    socklen_t length = sizeof m_clientAddress;
    const int client =
        ::accept4(listening, reinterpret_cast<sockaddr*>(&m_clientAddress), &length, SOCK_CLOEXEC);
    if (client < 0) return false;
    m_clientSocket = client;
    std::printf("accept connection at port %d\n", port());
    std::fflush(stdout);
    char greeting[80];
    const int n = std::snprintf(greeting, sizeof greeting, "Debug log at port %d (PID: %d)\r\n", port(),
                                static_cast<int>(::getpid()));
    sendToClient(greeting, static_cast<size_t>(n));
    return m_clientSocket >= 0;
}

// Asked before each line, since a send to a peer that has closed can still succeed and the line
// would be lost unnoticed.
bool DebugLogStarter::DebugLog::clientHasGone() const
{
    if (m_clientSocket < 0) return true;
    pollfd p{m_clientSocket, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    // POLLRDHUP also counts a client that has only shut down its sending half as gone.
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    // The client sends nothing; anything it does send is read and forgotten.
    char ignored[256];
    const ssize_t n = ::recv(m_clientSocket, ignored, sizeof ignored, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

void DebugLogStarter::DebugLog::closeClient()
{
    if (m_clientSocket >= 0) ::close(m_clientSocket);
    m_clientSocket = -1;
}

bool DebugLogStarter::DebugLog::sendToClient(const char* bytes, size_t length)
{
    // One send may take only part of the bytes, so the rest is sent in further rounds. Any failure
    // but an interruption closes the client, and the sender thread then looks for a new one.
    while (length > 0 && m_clientSocket >= 0) {
        // A client that has gone must not end the process with SIGPIPE.
        const ssize_t n = ::send(m_clientSocket, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closeClient();
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return m_clientSocket >= 0;
}

void DebugLogStarter::DebugLog::senderThread()
{
    while (!m_bStop) {
        if (m_clientSocket < 0 && !acceptClient(-1)) {
            // Without a listener acceptClient() returns at once; the sleep keeps this loop from
            // spinning.
            if (m_listenSocket.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
            continue;
        }
        // Reached only with a client connected, so earlier lines stay queued until someone can
        // receive them.
        std::unique_ptr<std::string> line = m_queue.pop();
        if (!line) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Drops one final newline of the caller's, so "text" and "text\n" both go out as
        // "text\r\n".
        if (!line->empty() && line->back() == '\n') line->pop_back();
        line->append("\r\n");
        if (clientHasGone()) {
            closeClient();
            // Takes a client that is already waiting, without delay; it gets the line in hand,
            // which is dropped if there is none.
            acceptClient(0);
        }
        if (m_clientSocket >= 0) sendToClient(line->data(), line->size());
    }
}

DebugLogStarter::DebugLogStarter()
{
    // Only the marker's presence in the working directory counts; its content is not read.
    std::FILE* marker = std::fopen("UseDebugLog", "r");
    if (marker == nullptr) return;
    std::fclose(marker);
    m_bOn = true;
    s_active = true;
    for (int i = 0; i < CHANNELS; ++i) m_channels[i].start(static_cast<uint32_t>(i));
}

DebugLogStarter::~DebugLogStarter()
{
    // Writers that come late find the log off rather than a starter that is going.
    s_active = false;
    for (DebugLog& c : m_channels) c.stop();
}

DebugLogStarter& DebugLogStarter::instance()
{
    static DebugLogStarter starter;
    return starter;
}

DebugLogStarter::DebugLog* DebugLogStarter::channel(int number)
{
    if (number < 0 || number >= CHANNELS) return nullptr;
    return &m_channels[number];
}

namespace {

std::atomic<DebugLogStarter::Tap*> g_tap{nullptr};
std::mutex g_tapMutex;

} // namespace

// Initialized as a constant, before any constructor runs, so the starter built at load finds it
// ready and its true is not overwritten later.
std::atomic<bool> DebugLogStarter::s_active{false};

void DebugLogStarter::setTap(Tap* tap)
{
    // Lines are delivered to the tap under this mutex, so once setTap() returns the old tap gets
    // no more calls. For the same reason a tap must not log or call setTap() from line(): it would
    // wait for itself.
    std::lock_guard<std::mutex> lock(g_tapMutex);
    g_tap = tap;
    s_active = tap != nullptr || instance().isOn();
}

namespace {

// Built while the configuration server loads, so the marker is looked for in the folder the
// process started in.
const DebugLogStarter& g_debugLogAtLoad = DebugLogStarter::instance();

// The channel when its lines go anywhere, else null: nothing is formatted then.
DebugLogStarter::DebugLog* onChannel(int channel)
{
    DebugLogStarter::DebugLog* c = DebugLogStarter::instance().channel(channel);
    if (c == nullptr) return nullptr;
    return c->isOn() || g_tap.load(std::memory_order_relaxed) != nullptr ? c : nullptr;
}

void writeFormatted(int channel, DebugLogStarter::DebugLog& c, size_t room, const char* prefix, const char* format,
                    va_list arguments)
{
    std::vector<char> text(room);
    size_t used = 0;
    if (prefix != nullptr) {
        const size_t n = std::strlen(prefix);
        // Keeps at least one byte of room for the terminator.
        used = n < room - 1 ? n : room - 1;
        std::memcpy(text.data(), prefix, used);
    }
    std::vsnprintf(text.data() + used, room - used, format, arguments);
    if (g_tap.load(std::memory_order_relaxed) != nullptr) {
        std::lock_guard<std::mutex> lock(g_tapMutex);
        // Loaded again under the mutex, since the tap may have been removed after the unlocked
        // check, which only spares the lock when there is none.
        if (DebugLogStarter::Tap* tap = g_tap.load()) tap->line(channel, text.data());
    }
    c.write(text.data());
}

} // namespace

void DebugLog(int channel, const char* format, ...)
{
    // Tested before the starter is touched, so calls during process exit stop here.
    if (!DebugLogStarter::active()) return;
    DebugLogStarter::DebugLog* c = onChannel(channel);
    if (c == nullptr || format == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    // Leaves 2048 bytes beyond the format's own length for the expanded arguments; longer text is
    // cut, not overrun.
    writeFormatted(channel, *c, std::strlen(format) + 2048, nullptr, format, arguments);
    va_end(arguments);
}

void DebugLogAt(int channel, const char* file, int line, const char* function, const char* format, ...)
{
    DebugLogStarter::DebugLog* c = onChannel(channel);
    if (c == nullptr || format == nullptr) return;
    char prefix[512];
    std::snprintf(prefix, sizeof prefix, "[%s %04i][%s]", file, line, function);
    va_list arguments;
    va_start(arguments, format);
    writeFormatted(channel, *c, std::strlen(prefix) + std::strlen(format) + 2048, prefix, format, arguments);
    va_end(arguments);
}
