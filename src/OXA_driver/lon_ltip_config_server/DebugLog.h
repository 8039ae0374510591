#pragma once

#include "OXA_driver/lon_ltip_config_server/TMessageQueue.h"

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>

// The process's ten debug-log channels. On when the file "UseDebugLog" is in the working
// folder when the configuration server is loaded, off for the life of the process otherwise.
class DebugLogStarter {
public:
    static constexpr int CHANNELS = 10;

    // One channel of the configuration server's debug log: while the log is on, its lines go
    // to one TCP client on port 6820 plus the channel number. Writers only format and queue;
    // the channel's sender thread does all socket work. Without a client the lines wait, up to
    // 10000 of them; a client that goes away is closed and the next one taken.
    class DebugLog {
    public:
        static constexpr uint32_t MODE_OFF = 0;
        static constexpr uint32_t MODE_TCP = 4;
        static constexpr int BASE_PORT = 6820;
        static constexpr size_t QUEUE_CAPACITY = 10000;

        DebugLog();
        virtual ~DebugLog();
        DebugLog(const DebugLog&) = delete;
        DebugLog& operator=(const DebugLog&) = delete;

        // Turns the channel on and starts its sender thread.
        void start(uint32_t channel);
        // Ends the sender thread and closes the sockets.
        void stop();

        bool isOn() const { return m_nMode.load(std::memory_order_relaxed) != MODE_OFF; }
        bool isListening() const { return m_listenSocket.load() >= 0; }
        // Queues one line; dropped when the channel is off or could not listen.
        void write(const char* text);

        int port() const { return BASE_PORT + static_cast<int>(m_nChannel); }
        const std::string& name() const { return m_strName; }
        MessageQueueStatistic::Counters statistics() { return m_queue.statistics(); }
        size_t queued() { return m_queue.size(); }

    private:
        void senderThread();
        void openListener();
        // Waits for a client at most waitMs (-1: until one comes or the channel stops).
        bool acceptClient(int waitMs);
        bool clientHasGone() const;
        void closeClient();
        bool sendToClient(const char* bytes, size_t length);

        std::atomic<uint32_t> m_nMode{MODE_OFF};
        std::atomic<int> m_listenSocket{-1};
        std::string m_strName;
        TMessageQueue<std::string> m_queue{QUEUE_CAPACITY};
        std::thread m_thread;
        uint32_t m_nChannel = 0;
        int m_clientSocket = -1;
        sockaddr_in m_clientAddress{};
        std::atomic<bool> m_bStop{false};
    };

    DebugLogStarter();
    virtual ~DebugLogStarter();
    DebugLogStarter(const DebugLogStarter&) = delete;
    DebugLogStarter& operator=(const DebugLogStarter&) = delete;

    static DebugLogStarter& instance();

    // Sees every formatted line of every channel, on or off, as it is written (before the
    // time and thread are put in front); for tests. Null removes it; once that returns, the
    // old tap is no longer called.
    class Tap {
    public:
        virtual ~Tap() = default;
        virtual void line(int channel, const char* text) = 0;
    };
    static void setTap(Tap* tap);

    // Whether any line goes anywhere: a channel is on or a tap is set. Read before anything
    // is formatted, so that a trace costs next to nothing while the log is off.
    static bool active() { return s_active.load(std::memory_order_relaxed); }

    bool isOn() const { return m_bOn; }
    // Null for a number outside 0 to 9.
    DebugLog* channel(int number);

private:
    DebugLog m_channels[CHANNELS];
    bool m_bOn = false;
    static std::atomic<bool> s_active;
};

// Formats and queues a line on a debug channel (0 to 9; callers use 0 to 3). The text is cut
// at the format's length plus 2048 bytes; nothing is formatted while the channel is off.
void DebugLog(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with the source location in front: "[File.cpp 0042][void Class::Op()]".
void DebugLogAt(int channel, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// A debug line that names where it was written.
#define CS_TRACE(channel, ...)                                                                  \
    do {                                                                                        \
        if (DebugLogStarter::active())                                                          \
            DebugLogAt((channel), __FILE_NAME__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__);   \
    } while (false)
