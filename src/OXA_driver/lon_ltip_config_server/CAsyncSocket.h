#pragma once

#include "OXA_driver/lon_ltip_config_server/CString.h"
#include "OXA_driver/lon_ltip_config_server/CsLocks.h"
#include "OXA_driver/lon_ltip_config_server/TMessageQueue.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <thread>

// A UDP socket with a receive thread of its own: the thread only copies datagrams into a
// bounded queue, from which the listener takes them in its own rhythm.
class CAsyncSocket {
public:
    static constexpr int MAX_DATAGRAM = 2048;
    static constexpr size_t QUEUE_CAPACITY = 10000;

    // One received datagram.
    struct UdpPacket {
        int32_t length = 0;
        int32_t addressLength = sizeof(sockaddr_in);
        uint8_t data[MAX_DATAGRAM];
        sockaddr_in from;
    };

    CAsyncSocket() = default;
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Stops the receive thread, waiting until it has ended, and closes the socket.
    virtual void Close();

    // The event mask is not used.
    bool Socket(int socketType = SOCK_DGRAM, long eventMask = 0, int protocol = 0, int addressFamily = AF_INET);
    // Binds to the port at the dotted address (null or empty: every address); a datagram
    // socket then (re)starts its receive thread. Port 0 lets the system choose.
    bool Bind(unsigned int port, const char* address = nullptr);
    int GetLastError();
    // The bound address and port; 0 when the socket is not bound.
    int GetSockName(CString& address, unsigned int& port);
    bool SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
    bool GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET);
    int SendTo(const void* bytes, int length, const sockaddr* address, int addressLength, int flags = 0);
    // The oldest waiting datagram: its length, or 0 when none waits or it does not fit the
    // buffer (it is then lost).
    int ReceiveFrom(void* buffer, int size, sockaddr* address, int* addressLength, int flags = 0);

    // Frees every waiting datagram and zeroes the counters.
    void EmptyQueue() { m_queue.clear(); }
    // Waiting datagrams per mille of the queue's capacity.
    uint32_t FillPerMille() { return m_queue.fillPerMille(); }
    MessageQueueStatistic::Counters QueueStatistics() { return m_queue.statistics(); }
    size_t Waiting() { return m_queue.size(); }
    uint32_t HighWaterMark() const { return m_u32HighWater.load(); }
    // Datagrams larger than a record, dropped by the receive thread.
    uint32_t CutDatagrams() const { return m_u32Cut.load(); }
    bool IsOpen() const { return m_hSocket >= 0; }
    bool IsReceiving() const { return m_thread.joinable(); }

protected:
    // On the receive thread, after a datagram was queued.
    virtual void OnReceived() {}

private:
    void StartReceiveThread();
    void StopReceiveThread();
    void UdpReceiveThread();

    bool m_bDatagram = false;
    std::atomic<bool> m_bReceiveRunning{false};
    int m_hSocket = -1;
    std::atomic<int> m_iLastErrorNumber{0};
    std::atomic<uint32_t> m_u32HighWater{0};
    std::thread m_thread;
    TMessageQueue<UdpPacket> m_queue{QUEUE_CAPACITY};
    // Wakes the receive thread when the socket closes.
    int m_wakeFd = -1;
    std::atomic<uint32_t> m_u32Cut{0};
};

class CSocket : public CAsyncSocket {};

// The listener's socket: its event wakes the listener.
class CServerSocket : public CAsyncSocket {
public:
    CServerSocket() = default;
    // The receive thread ends before the event and the count go.
    ~CServerSocket() override { Close(); }

    CEvent& Event() { return m_event; }
    void AddPending(uint32_t n);
    // Takes n from the pending count when n is at least 1 and the count is larger, else the
    // whole count; gives what it took.
    uint32_t TakePending(uint32_t n);
    uint32_t Pending();

protected:
    // Every queued datagram counts as pending and wakes the listener.
    void OnReceived() override
    {
        AddPending(1);
        m_event.Unlock();
    }

private:
    CEvent m_event;
    uint32_t m_u32Pending = 0;
    CCriticalSection m_pendingLock;
};
