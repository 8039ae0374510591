#pragma once

#include "kest/driver/RestClient.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kest {
namespace json {
class Value;
}
namespace schema {
class Device;
}
namespace driver {

class Device;

namespace app {

class ScannerApp;

// The scanner's requests to the host: device types asked for by program id and devices
// created and waiting for the host's confirmation. A completion or error that the bus
// code reports is held back until every request made before it has been answered.
class ScannerRequestHandler : public RestResponseHandler {
public:
    class PendingMsg {
    public:
        PendingMsg() = default;
        virtual ~PendingMsg();
        PendingMsg(const PendingMsg&) = delete;
        PendingMsg& operator=(const PendingMsg&) = delete;
    };
    class PendingTypeMsg : public PendingMsg {
    public:
        PendingTypeMsg(const std::string& identifier, schema::Device* device);
        ~PendingTypeMsg() override;
        std::string _identifier;
        schema::Device* _device; // owned until handed on
    };
    class PendingCreateMsg : public PendingMsg {
    public:
        PendingCreateMsg(int64_t deviceRid, const std::string& identifier)
            : _deviceRid(deviceRid), _identifier(identifier)
        {
        }
        int64_t _deviceRid;
        std::string _identifier;
    };

    enum EventKind { EV_Request, EV_Complete, EV_Error };

    ScannerRequestHandler() = default;
    // Drops every pending entry; answers still on their way reach nobody.
    ~ScannerRequestHandler() override;
    ScannerRequestHandler(const ScannerRequestHandler&) = delete;
    ScannerRequestHandler& operator=(const ScannerRequestHandler&) = delete;

    void setApp(ScannerApp* app) { _app = app; }

    // Takes the document.
    void requestType(const std::string& identifier, schema::Device* device);
    void handleMsg(rest::RestRequest& answer) override;
    // Takes the device when the result is true; otherwise it stays the caller's.
    bool requestCreate(const std::string& identifier, Device* device);
    // The host confirmed the device; true when this handler was waiting for it.
    bool handleDeviceCreated(Device* device);

    void queueScanComplete();
    void queueScanError(const std::string& text);
    void clearScanEvents() { _events.clear(); }
    void processScanEvents();

    size_t getPendingTypeCount() const { return _pendingTypes.size(); }
    size_t getPendingCreateCount() const { return _pendingCreates.size(); }
    size_t getEventCount() const { return _events.size(); }
    bool hasPending() const { return !_pendingTypes.empty() || !_pendingCreates.empty(); }

private:
    // The type answer (or none, when the request could not be sent) applied to the
    // document, which then goes on to detection.
    void applyType(const std::string& identifier, std::unique_ptr<schema::Device> device, const json::Value* body);
    void popRequestMarker();

    ScannerApp* _app = nullptr;
    RestClient* _client = nullptr;
    std::map<int64_t, std::unique_ptr<PendingTypeMsg>> _pendingTypes;
    std::map<int64_t, std::unique_ptr<PendingCreateMsg>> _pendingCreates;
    std::deque<std::pair<EventKind, std::string>> _events;
};

} // namespace app
} // namespace driver
} // namespace kest
