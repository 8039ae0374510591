/*
 * Holds the cause of a driver call as two plain pointers and a flag. Each setter overwrites all
 * three, so nothing of an earlier cause remains. The pointers are not owned and must not be
 * followed once their message is gone.
 */
#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace base {
class Message;
}
namespace rest {
class RestRequest;
}
namespace driver {

// What caused the current driver call: a message (possibly a REST request) or a timer.
class KEST_API CallContext {
public:
    void setMessage(base::Message* message)
    {
        _message = message;
        _request = nullptr;
        _timer = false;
    }
    void setRestRequest(rest::RestRequest* request);
    void setTimer(bool timer)
    {
        _message = nullptr;
        _request = nullptr;
        _timer = timer;
    }
    void clear()
    {
        _message = nullptr;
        _request = nullptr;
        _timer = false;
    }

    // Also true for a REST request, so ask isRestRequest first to tell the two apart.
    bool isMessage() const { return _message != nullptr; }
    bool isRestRequest() const { return _request != nullptr; }
    bool isTimer() const { return _timer; }
    base::Message* getMessage() const { return _message; }
    rest::RestRequest* getRestRequest() const { return _request; }

private:
    base::Message* _message = nullptr;
    rest::RestRequest* _request = nullptr;
    bool _timer = false;
};

} // namespace driver
} // namespace kest
