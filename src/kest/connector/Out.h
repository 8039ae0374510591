#pragma once

#include "kest/base/KestApi.h"
#include "kest/connector/OutBase.h"

namespace kest {
namespace connector {

class Socket;

// The out task of a socket connection: writes each message as its JSON text followed
// by one NUL byte.
class KEST_API Out : public OutBase {
public:
    ~Out() override;

    void processRest(rest::RestRequest& request) override;

    // Not owned; set before the task starts.
    void setSocket(Socket* socket) { _socket = socket; }
    Socket* getSocket() const { return _socket; }

private:
    Socket* _socket = nullptr;
    // Since the host was disconnected for not reading: the messages lost with it; -1 when
    // a host is connected again (or never was dropped).
    long long _dropped = -1;
};

} // namespace connector
} // namespace kest
