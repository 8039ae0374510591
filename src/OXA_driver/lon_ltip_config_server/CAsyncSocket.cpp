/*
 * Receives UDP datagrams on a background thread and hands them over through a bounded queue. Bind
 * starts the thread for a datagram socket; it polls the socket together with an eventfd, queues
 * each datagram that fits and calls OnReceived, while ReceiveFrom pops from the queue and does not
 * touch the socket. Close stops and joins the thread before the descriptor goes. CServerSocket
 * adds a count of pending datagrams under its own lock, which the receive thread raises and
 * TakePending lowers.
 */
#include "OXA_driver/lon_ltip_config_server/CAsyncSocket.h"

#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "kest/base/Logger.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Upper bound of one poll, and so of the time until the thread looks at its running flag again
// when no wake-up arrives.
const int kReadableWaitMs = 2000;

} // namespace

CAsyncSocket::~CAsyncSocket()
{
    // The derived part is already gone here, so a class that overrides OnReceived has to close in
    // its own destructor, as CServerSocket does. A second Close finds no thread and no descriptor
    // and changes nothing.
    Close();
}

bool CAsyncSocket::Socket(int socketType, long, int protocol, int addressFamily)
{
    m_bDatagram = socketType == SOCK_DGRAM;
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
    m_hSocket = ::socket(addressFamily, socketType | SOCK_CLOEXEC, protocol);
    if (m_hSocket < 0) m_iLastErrorNumber = errno;
    CS_TRACE(0, "Socket: %i", m_hSocket);
    return m_hSocket >= 0;
}

bool CAsyncSocket::Bind(unsigned int port, const char* address)
{
    CS_TRACE(0, "Enter (nSocketPort: %i, lpszSocketAddress: %s", static_cast<int>(port),
             address != nullptr ? address : "(null)");
    if (m_hSocket < 0) return false;
    const bool any = address == nullptr || *address == '\0';
    sockaddr_in local{};
    MakeSockAddrIn(INADDR_ANY, static_cast<uint16_t>(port), local);
    if (!any) local.sin_addr.s_addr = ::inet_addr(address);
    if (::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // errno is saved at once, since the logging calls that follow may change it.
        const int error = errno;
        m_iLastErrorNumber = error;
        if (error == EADDRINUSE)
            kest::base::Logger::error("Address %s:%d already in use\n", any ? "0.0.0.0" : address, static_cast<int>(port));
        else if (error == EADDRNOTAVAIL)
            kest::base::Logger::error("Interface for address %s:%d not available\n", any ? "0.0.0.0" : address,
                                      static_cast<int>(port));
        return false;
    }
    m_iLastErrorNumber = 0;
    if (m_bDatagram) StartReceiveThread();
    return true;
}

void CAsyncSocket::Close()
{
    CS_TRACE(0, "Socket: %i", m_hSocket);
    // The thread has to end first: once closed, the descriptor number could be given to another
    // file while the thread still polls it.
    StopReceiveThread();
    if (m_hSocket >= 0) ::close(m_hSocket);
    m_hSocket = -1;
}

int CAsyncSocket::GetLastError()
{
    const int error = m_iLastErrorNumber;
    if (error == EADDRINUSE)
        CS_TRACE(0, "m_iLastErrorNumber: 98 (EADDRINUSE: Address already in use)");
    else
        CS_TRACE(0, "m_iLastErrorNumber: %i (%s)", error, std::strerror(error));
    return error;
}

int CAsyncSocket::GetSockName(CString& address, unsigned int& port)
{
    if (m_hSocket < 0) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return 0;
    FormatIpAddress(ntohl(local.sin_addr.s_addr), 0, address);
    port = ntohs(local.sin_port);
    return 1;
}

bool CAsyncSocket::SetSockOpt(int option, const void* value, int length, int level)
{
    return ::setsockopt(m_hSocket, level, option, value, static_cast<socklen_t>(length)) == 0;
}

bool CAsyncSocket::GetSockOpt(int option, void* value, int* length, int level)
{
    socklen_t size = static_cast<socklen_t>(*length);
    const bool ok = ::getsockopt(m_hSocket, level, option, value, &size) == 0;
    *length = static_cast<int>(size);
    return ok;
}

int CAsyncSocket::SendTo(const void* bytes, int length, const sockaddr* address, int addressLength, int flags)
{
    // MSG_NOSIGNAL turns a broken connection into an error result instead of a SIGPIPE, which
    // would end the process by default.
    const ssize_t sent = ::sendto(m_hSocket, bytes, static_cast<size_t>(length), flags | MSG_NOSIGNAL, address,
                                  static_cast<socklen_t>(addressLength));
    m_iLastErrorNumber = sent < 0 ? errno : 0;
    return static_cast<int>(sent);
}

int CAsyncSocket::ReceiveFrom(void* buffer, int size, sockaddr* address, int* addressLength, int)
{
    std::unique_ptr<UdpPacket> packet = m_queue.pop();
    if (!packet || packet->length > size) return 0;
    std::memcpy(buffer, packet->data, static_cast<size_t>(packet->length));
    if (address != nullptr && addressLength != nullptr) {
        // The copy is cut to the room the caller stated, and the caller's length then tells how
        // much was written.
        const int n = *addressLength < packet->addressLength ? *addressLength : packet->addressLength;
        std::memcpy(address, &packet->from, static_cast<size_t>(n));
        *addressLength = n;
    }
    return packet->length;
}

void CAsyncSocket::StartReceiveThread()
{
    // A second Bind must join the old thread first, because assigning to a std::thread that is
    // still joinable terminates the process.
    StopReceiveThread();
    // If eventfd fails, m_wakeFd is -1: poll ignores a negative descriptor and StopReceiveThread
    // skips the write, so stopping then waits for traffic or the poll timeout.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set before the thread starts, or its loop could see false and end at once.
    m_bReceiveRunning = true;
    m_thread = std::thread([this] { UdpReceiveThread(); });
}

void CAsyncSocket::StopReceiveThread()
{
    m_bReceiveRunning = false;
    if (m_wakeFd >= 0) {
        // An eventfd takes writes of 8 bytes, which are added to its counter; a counter above 0
        // makes the descriptor readable and ends the poll.
        const uint64_t one = 1;
        if (::write(m_wakeFd, &one, sizeof one) < 0) {
            // The thread still sees the flag at its next wake-up.
        }
    }
    // The thread uses the queue and the socket: both live until it has ended.
    if (m_thread.joinable()) m_thread.join();
    // Closed after the join, since the thread polls this descriptor as well.
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
}

void CAsyncSocket::UdpReceiveThread()
{
    while (m_bReceiveRunning) {
        pollfd waits[2] = {{m_hSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, kReadableWaitMs);
        if (ready < 0) {
            // A signal is retried at once; for other errors the short sleep keeps a lasting
            // failure from spinning the loop.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A wake-up through the eventfd leaves the socket's POLLIN unset, so it goes back to the
        // loop condition, where the cleared flag ends the thread.
        if (ready == 0 || (waits[0].revents & POLLIN) == 0 || !m_bReceiveRunning) continue;
        std::unique_ptr<UdpPacket> packet(new (std::nothrow) UdpPacket());
        if (!packet) continue;
        socklen_t addressLength = sizeof packet->from;
        // With MSG_TRUNC the result is the datagram's real length, so a cut one shows.
        const ssize_t n = ::recvfrom(m_hSocket, packet->data, sizeof packet->data, MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&packet->from), &addressLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            CS_TRACE(0, "recvfrom error");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (n == 0) continue;
        // For a datagram of 3000 bytes n is 3000 although 2048 were copied, so it is counted and
        // dropped instead of being passed on cut.
        if (n > MAX_DATAGRAM) {
            ++m_u32Cut;
            continue;
        }
        packet->length = static_cast<int32_t>(n);
        packet->addressLength = static_cast<int32_t>(addressLength);
        // The packet belongs to the queue from here on. OnReceived runs when push reports success,
        // so a refused datagram does not count as pending.
        if (m_queue.push(std::move(packet))) OnReceived();
        const uint32_t waiting = static_cast<uint32_t>(m_queue.size());
        uint32_t high = m_u32HighWater.load();
        // A failed exchange loads the current mark into high, and the loop ends once the mark is
        // at least waiting; the mark therefore does not go down here.
        while (waiting > high && !m_u32HighWater.compare_exchange_weak(high, waiting)) {
        }
    }
}

void CServerSocket::AddPending(uint32_t n)
{
    m_pendingLock.Lock();
    m_u32Pending += n;
    m_pendingLock.Unlock();
}

uint32_t CServerSocket::TakePending(uint32_t n)
{
    m_pendingLock.Lock();
    uint32_t taken = m_u32Pending;
    // With 5 pending, n = 2 takes 2 and leaves 3, while n = 0 or n = 9 takes all 5. The result is
    // at most the count, so the subtraction cannot wrap.
    if (n >= 1 && m_u32Pending > n) taken = n;
    m_u32Pending -= taken;
    m_pendingLock.Unlock();
    return taken;
}

uint32_t CServerSocket::Pending()
{
    m_pendingLock.Lock();
    const uint32_t pending = m_u32Pending;
    m_pendingLock.Unlock();
    return pending;
}
