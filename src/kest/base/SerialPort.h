#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Buffer.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {

// Blocking serial-line endpoint: opens a tty device, sets speed and character format
// (raw, no flow control), writes byte blocks and reads within a time budget.
// No thread of its own and no lock; one port is used by one thread at a time.
class KEST_API SerialPort {
public:
    typedef int Handle;
    // File descriptors start at 0, so the closed handle is -1.
    static const Handle InvalidHandle;

    struct Config {
        bool parity = false;     // a parity bit is used
        bool oddParity = false;  // odd when parity is used, else even
        uint32_t dataBits = 8;   // 5..8
        uint32_t stopBits = 1;   // 1 or 2; any other number keeps the port's own setting
        uint32_t reserved = 0;   // read by no operation
    };

    SerialPort();
    explicit SerialPort(const Config& config);
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // A name that is not an absolute path is taken below /dev ("ttyS0" -> "/dev/ttyS0").
    void setDeviceName(const std::string& name) { _deviceName = name; }
    const std::string& getDeviceName() const { return _deviceName; }
    // Applied by the next init that changes the speed.
    void setConfig(const Config& config) { _config = config; }
    const Config& getConfig() const { return _config; }
    void setDefaultBaudrate(uint32_t baud) { _defaultBaudrate = baud; }
    uint32_t getDefaultBaudrate() const { return _defaultBaudrate; }
    // Milliseconds, used by read when its timeout is negative.
    void setReadTimeout(uint32_t ms) { _readTimeout = ms; }
    uint32_t getReadTimeout() const { return _readTimeout; }
    void setRs485Mode(bool on) { _rs485Mode = on; }
    bool isRs485Mode() const { return _rs485Mode; }
    // Speed last applied by init; 0 before it and after close.
    uint32_t getBaudrate() const { return _baudrate; }
    bool isOpened() const { return _opened; }

    // Opens the device exclusively; true when the port is open.
    bool open();
    // Sets speed (300..57600; other values keep the device's speed) and format.
    // False when the port is closed or the settings cannot be written.
    bool init(uint32_t baud);
    // Up to size bytes within twice the timeout (readTimeout when negative);
    // the count read, or -1 on error.
    int32_t read(uint8_t* data, int32_t size, int32_t timeoutMs);
    // As many bytes as the buffer's current size.
    int32_t read(Buffer& buffer, int32_t timeoutMs);
    // True when all n bytes were written.
    bool write(const uint8_t* data, uint32_t n);
    bool write(const Buffer& buffer);
    // Discards received bytes not yet read.
    void clear();
    void close();

private:
    Handle _handle;
    std::string _deviceName;
    uint32_t _baudrate;
    uint32_t _defaultBaudrate;
    uint32_t _readTimeout;
    bool _rs485Mode;
    bool _opened;
    Config _config;
};

} // namespace base
} // namespace kest
