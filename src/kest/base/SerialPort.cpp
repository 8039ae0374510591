/*
 * Drives a tty device: open takes it for exclusive use, init writes the line settings, and read
 * and write move bytes over the descriptor. The expected order is open, init, then transfers.
 * init, read and write refuse a port that is not open, but the transfers do not check that init
 * has run. _opened and _handle change together in open and close, while _baudrate remembers the
 * last speed given to a successful init, so that repeating it costs nothing. read limits its
 * waiting with poll and a deadline, whereas write blocks until the bytes are accepted or an error
 * occurs.
 */
#include "kest/base/SerialPort.h"

#include "kest/base/Logger.h"
#include "kest/base/SourceLog.h"
#include "kest/util/DateTimeUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace kest {
namespace base {

const SerialPort::Handle SerialPort::InvalidHandle = -1;

namespace {

// Shared by all ports: the RS-485 message is printed once per process.
std::atomic<bool> rs485Reported{false};

unsigned threadId() { return SourceLog::threadId(); }

// The text of an errno value; strerror may share one buffer between threads.
std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Maps a baud number to its termios constant, which need not have the same numeric value. For a
// number outside the list, speed is left untouched and init skips setting it.
bool speedOf(uint32_t baud, speed_t& speed)
{
    switch (baud) {
    case 300: speed = B300; return true;
    case 600: speed = B600; return true;
    case 1200: speed = B1200; return true;
    case 1800: speed = B1800; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    default: return false;
    }
}

bool sizeOf(uint32_t dataBits, tcflag_t& size)
{
    switch (dataBits) {
    case 5: size = CS5; return true;
    case 6: size = CS6; return true;
    case 7: size = CS7; return true;
    case 8: size = CS8; return true;
    default: return false;
    }
}


} // namespace

SerialPort::SerialPort()
    : _handle(InvalidHandle), _baudrate(0), _defaultBaudrate(2400), _readTimeout(50), _rs485Mode(false),
      _opened(false)
{
}

SerialPort::SerialPort(const Config& config) : SerialPort() { _config = config; }

SerialPort::~SerialPort() { close(); }

bool SerialPort::open()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[SerialPort::open]Enter\n");
    if (_deviceName.empty()) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[SerialPort::open] no interface device\n");
        return false;
    }
    // A port that is already open reports success without touching the device, so a device name
    // set in the meantime takes effect only after close.
    if (!_opened) {
        const std::string path = _deviceName[0] == '/' ? _deviceName : "/dev/" + _deviceName;
        // O_NONBLOCK only for the open itself, so that it does not wait for carrier.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            // TIOCEXCL keeps out other processes (except privileged ones); the lock
            // also keeps out a second open of this process and privileged users.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // A lock held elsewhere shows up as EWOULDBLOCK; EBUSY makes the logged text speak
                // of a busy device. The value is saved before ::close, which may overwrite errno.
                error = errno == EWOULDBLOCK ? EBUSY : errno;
                ::close(fd);
                fd = -1;
            } else {
                ioctl(fd, TIOCEXCL);  // not every device supports it
                // Back to blocking mode, because write relies on ::write waiting for room: it
                // retries only after EINTR and would treat EAGAIN as a failure.
                int flags = fcntl(fd, F_GETFL);
                if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            }
        }
        if (fd < 0) {
            if (error == ENOENT) {
                Logger::error("[SerialPort::open]Serial port does not exist %s (ERROR_FILE_NOT_FOUND)\n",
                              _deviceName.c_str());
            } else {
                Logger::error("[SerialPort::open]Can't open port %s (error: %s)\n", _deviceName.c_str(),
                              errorText(error).c_str());
            }
            return false;
        }
        _handle = fd;
        _opened = true;
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[SerialPort::open]Handle: %d\n", _handle);
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[SerialPort::open]Leave (%s)\n", _opened ? "opened" : "closed");
    return _opened;
}

bool SerialPort::init(uint32_t baud)
{
    if (!_opened) return false;
    // _baudrate is 0 until an init succeeds and again after close, so a newly opened port is
    // configured for any nonzero baud. After init(9600), a setConfig followed by another
    // init(9600) returns here and leaves the old format on the line.
    if (baud == _baudrate) return true;
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[SerialPort::init]Handle: %d\n", _handle);

    termios state;
    std::memset(&state, 0, sizeof state);
    speed_t speed = B0;
    bool haveSpeed = false;
    if (tcgetattr(_handle, &state) == 0) {
        if (speedOf(baud, speed)) {
            haveSpeed = true;
        } else if (Logger::_logLevel >= Logger::DEBUG) {
            Logger::debug("[SerialPort::SetSpeed] unsupported baudrate [%d], using default for interface %s\n",
                          static_cast<int>(baud), _deviceName.c_str());
        }
    } else {
        int error = errno;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[SerialPort::SetSpeed] GetCommState() failed (error: %s)\n", errorText(error).c_str());
        std::memset(&state, 0, sizeof state);
    }

    // Raw binary line without flow control; parity is generated but not checked.
    const tcflag_t reportedParity = state.c_cflag & (PARENB | PARODD);
    cfmakeraw(&state);
    state.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    state.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | PARENB | PARODD);
    // CLOCAL ignores the modem status lines, so a missing carrier does not block or end the
    // connection; CREAD enables the receiver.
    state.c_cflag |= CLOCAL | CREAD;
    // ::read returns as soon as one byte is there, with no timer of its own. Time limits come from
    // poll in read, which also depends on this setting when it takes a result of zero bytes as a
    // hang-up.
    state.c_cc[VMIN] = 1;
    state.c_cc[VTIME] = 0;
    if (_config.parity) {
        state.c_cflag |= _config.oddParity ? (PARENB | PARODD) : PARENB;
    } else {
        state.c_cflag |= reportedParity;
    }
    if (_config.stopBits == 1) state.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (_config.stopBits == 2) state.c_cflag |= CSTOPB;
    // These calls change only the local structure; the device sees speed and format together in
    // the single tcsetattr below.
    if (haveSpeed) {
        cfsetispeed(&state, speed);
        cfsetospeed(&state, speed);
    }

    tcflag_t size = 0;
    int result = -1;
    if (sizeOf(_config.dataBits, size)) {
        // CSIZE covers several bits and cfmakeraw has already put CS8 there, so the field must be
        // cleared before another size is or-ed in.
        state.c_cflag = (state.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
        result = tcsetattr(_handle, TCSANOW, &state);
    } else {
        // No system call failed here, so errno is set by hand; otherwise the shared failure branch
        // would log a leftover value.
        errno = EINVAL;
    }
    if (result != 0) {
        int error = errno;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[SerialPort::SetSpeed] SetCommState() failed (error: %s)\n", errorText(error).c_str());
        // the port is not configured: keep the previous speed so a later init tries again
        return false;
    }

    // DTR and RTS stay low until a write raises DTR.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(_handle, TIOCMBIC, &lines);  // unsupported on pseudo-terminals

    _baudrate = baud;
    return true;
}

int32_t SerialPort::read(uint8_t* data, int32_t size, int32_t timeoutMs)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("%08x[SerialPort::read]Enter (Device: %s, Size: %d, Timeout: %d)\n", threadId(),
                      _deviceName.c_str(), size, timeoutMs);
    if (!_opened) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("%08x[SerialPort::read] interface not open: %s\n", threadId(), _deviceName.c_str());
        return -1;
    }
    if (_handle == InvalidHandle) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("%08x[SerialPort::read] invalid handle\n", threadId());
        return -1;
    }
    const int64_t timeout = timeoutMs < 0 ? static_cast<int64_t>(_readTimeout) : timeoutMs;
    // The budget covers the whole call, not each byte: a timeoutMs of -1 with a _readTimeout of 50
    // gives 100 ms in total. The 64-bit type keeps the doubling from overflowing.
    const int64_t deadline = util::DateTimeUtils::nowMs() + 2 * timeout;
    if (size < 1 || data == nullptr) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("%08x[SerialPort::read]Leave (Read bytes: %d)\n", threadId(), 0);
        return 0;
    }

    int32_t count = 0;
    for (;;) {
        const int64_t now = util::DateTimeUtils::nowMs();
        if (now > deadline) {
            if (Logger::_logLevel >= Logger::TRACE2)
                Logger::log(Logger::TRACE2, "%08x[SerialPort::read]Error: timeout\n", threadId());
            return count;
        }
        int64_t remaining = deadline - now;
        // When now equals the deadline, one last poll of 1 ms is made instead of one that returns
        // at once. The next pass then normally finds the deadline exceeded and returns the bytes
        // collected so far.
        if (remaining < 1) remaining = 1;
        // twice a large timeout exceeds an int, and a negative poll timeout waits forever
        if (remaining > INT32_MAX) remaining = INT32_MAX;
        const int32_t wanted = size - count;
        if (Logger::_logLevel >= Logger::DEBUG) {
            // Used for the log line only; 100 ms left for 8 bytes is shown as 12.
            int64_t perChar = remaining / wanted;
            Logger::debug("%08x[SerialPort::read]ReadFile(Size: %d, Timeout: %d; Timeout per character: %d)\n",
                          threadId(), wanted, static_cast<int>(remaining), static_cast<int>(perChar < 1 ? 1 : perChar));
        }

        pollfd waiting{_handle, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(remaining));
        ssize_t got = 0;
        if (ready < 0) {
            // The remaining time is computed afresh on the next pass, so repeated signals cannot
            // stretch the deadline.
            if (errno == EINTR) continue;
            got = -1;
        } else if (ready > 0) {
            // POLLIN is tested before the error bits because a hang-up can be reported together
            // with buffered input. Those bytes are still delivered one per pass, and the hang-up
            // is returned once they are used up.
            if (waiting.revents & POLLIN) {
                got = ::read(_handle, data + count, 1);
                if (got == 0) {
                    // readable but no byte: with VMIN 1 that is a hang-up
                    errno = EIO;
                    got = -1;
                } else if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    // Nothing was received, but the line is still usable, so the loop goes on
                    // until the deadline.
                    got = 0;
                }
            } else {
                // hang-up or error without data: the line is gone
                errno = (waiting.revents & POLLNVAL) ? EBADF : EIO;
                got = -1;
            }
        }
        // An error returns -1 even when earlier passes have already stored bytes in data, while a
        // timeout returns their count.
        if (got < 0) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("%08x[SerialPort::read]Error (%ld)\n", threadId(), static_cast<long>(errno));
            return -1;
        }
        if (got > 0) {
            if (Logger::_logLevel >= Logger::TRACE2)
                Logger::log(Logger::TRACE2, "%08x[SerialPort::read]Read bytes: %d\n", threadId(), 1);
            ++count;
            if (count == size) {
                if (Logger::_logLevel >= Logger::DEBUG)
                    Logger::debug("%08x[SerialPort::read]Leave (Read bytes: %d)\n", threadId(), count);
                return count;
            }
        }
    }
}

int32_t SerialPort::read(Buffer& buffer, int32_t timeoutMs)
{
    const uint32_t size = buffer.getSize();
    // Without the cap, a size above INT32_MAX would turn negative in the cast and read would
    // return 0 without waiting.
    return read(buffer.getData(), size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size), timeoutMs);
}

bool SerialPort::write(const uint8_t* data, uint32_t n)
{
    if (n == 0 || data == nullptr) return false;
    if (!_opened) {
        std::fprintf(stderr, "[SerialPort::write] Interface not open: %s\n", _deviceName.c_str());
        return false;
    }
    // exchange returns the previous value, so just one thread sees false and prints. The mode is
    // tested first, so ports without RS-485 do not use up the message.
    if (_rs485Mode && !rs485Reported.exchange(true))
        Logger::error("[SerialPort::write] RS485 not supported (error displayed only once)\n");

    int lines = TIOCM_DTR;
    ioctl(_handle, TIOCMBIS, &lines);  // unsupported on pseudo-terminals
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("%08x[SerialPort::write]Write bytes: %d\n", threadId(), static_cast<int>(n));

    // A blocking write may still be cut short by a signal; carry on with the rest.
    uint32_t written = 0;
    while (written < n) {
        // After a partial write the next call starts behind the accepted bytes: with n = 10 and k
        // = 4, it sends 6 bytes from data + 4.
        ssize_t k = ::write(_handle, data + written, n - written);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            Logger::error("[SerialPort::write] error on '%s'\n", _deviceName.c_str());
            // n is at least 1 here, so a zero count makes the final comparison false, even if part
            // of the block has already gone out.
            written = 0;
            break;
        }
        written += static_cast<uint32_t>(k);
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[SerialPort::write] wrote to interface '%s' %d bytes\n", _deviceName.c_str(),
                      static_cast<int>(written));
    return written == n;
}

bool SerialPort::write(const Buffer& buffer) { return write(buffer.getData(), buffer.getSize()); }

void SerialPort::clear()
{
    // TCIFLUSH drops received input only; output still queued for sending is kept.
    if (_opened) tcflush(_handle, TCIFLUSH);
}

void SerialPort::close()
{
    // Forgetting the speed makes the next init write the settings again, since the device may have
    // been changed while it was closed. The _opened test lets close run repeatedly, as when the
    // destructor follows an explicit call.
    _baudrate = 0;
    if (_opened) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("Closing serial connection on %s\n", _deviceName.c_str());
        ::close(_handle);
        _handle = InvalidHandle;
        _opened = false;
    }
}

} // namespace base
} // namespace kest
