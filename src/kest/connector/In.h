#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"
#include "kest/connector/StopSignal.h"

#include <string>

namespace kest {
namespace connector {

class Socket;

// The in task of a socket connection: reads framed REST messages and sends them
// through its router to the driver. When the connection is lost and cannot be
// re-established it asks the driver to terminate, then drops whatever still arrives.
class KEST_API In : public base::Task {
public:
    ~In() override;

    // The read loop; it ends only when the task is stopped.
    void run() override;
    void process(base::Message& message) override;
    // Also wakes a read blocked on the socket.
    void stop() override;
    // Ends the read loop (the thread ends) and leaves the connection open for what the
    // out task still writes.
    void stopReading();

    // Not owned; set before the task starts.
    void setSocket(Socket* socket) { _socket = socket; }
    Socket* getSocket() const { return _socket; }

private:
    void handleText(const std::string& text);
    void sendTerminate();

    Socket* _socket = nullptr;
    StopSignal _stop;
};

} // namespace connector
} // namespace kest
