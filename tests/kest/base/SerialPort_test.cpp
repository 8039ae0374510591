/*
 * Runs SerialPort against real descriptors: a pseudo-terminal for line settings and data, and a
 * temporary file where a device without line settings is needed. The fixture keeps both ends of
 * the pair open, so a test can send and receive at the master and inspect or change the settings
 * at the slave behind the port's back. A port has to be opened and then given a speed with init()
 * before data tests make sense, which openAndInit() does. Refusals are checked through both the
 * return value and the captured log text.
 */
#include "kest/base/SerialPort.h"

#include "kest/base/Logger.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A private file that is no terminal: /dev/null would do, but the port's exclusive
// lock on it races other test processes.
struct PlainFile {
    char path[32] = "/tmp/kest-notty-XXXXXX";
    // mkstemp() replaces the X characters in place, so path has to be a writable array and holds
    // the real name afterwards. The descriptor is closed at once because only the name is needed,
    // and the file stays until the destructor unlinks it.
    PlainFile() { int fd = mkstemp(path); if (fd >= 0) ::close(fd); }
    ~PlainFile() { ::unlink(path); }
};

} // namespace

using kest::base::Buffer;
using kest::base::Logger;
using kest::base::SerialPort;
using kest::testing::LogCapture;

namespace {

// Runs f with the log level at DEBUG and returns what was logged.
template <typename F>
std::string logged(F f)
{
    // The capture lives only for this call, so the text has to be taken before returning.
    LogCapture log(Logger::DEBUG);
    f();
    return log.text();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

long elapsedMs(std::chrono::steady_clock::time_point since)
{
    // The steady clock is not moved by changes to the wall clock. Fractions are cut off, so 99.9
    // ms counts as 99.
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// A pseudo-terminal pair stands in for the device: the port opens the slave side,
// the test plays the far end on the master side.
class SerialPortTest : public testing::Test {
protected:
    void SetUp() override
    {
        char name[256] = {};
        // openpty() also fills in the path of the slave side, which is the name the port opens
        // later.
        ASSERT_EQ(openpty(&_master, &_slave, name, nullptr, nullptr), 0) << std::strerror(errno);
        _path = name;
        _port.setDeviceName(_path);
    }
    void TearDown() override
    {
        _port.close();
        // A test that closes the master itself sets it to -1, so that the descriptor is not closed
        // twice here.
        if (_master >= 0) ::close(_master);
        ::close(_slave);
    }

    termios deviceState() const
    {
        // Reads the settings through the test's own slave descriptor, so this works whether the
        // port is open or closed.
        termios state{};
        EXPECT_EQ(tcgetattr(_slave, &state), 0);
        return state;
    }
    void setDeviceSpeed(speed_t speed)
    {
        termios state = deviceState();
        cfsetispeed(&state, speed);
        cfsetospeed(&state, speed);
        ASSERT_EQ(tcsetattr(_slave, TCSANOW, &state), 0);
    }
    void sendFromFarEnd(const std::string& bytes)
    {
        ASSERT_EQ(::write(_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the port's side has the bytes queued.
    void waitForInput()
    {
        // A write to the master can return before the bytes are readable at the slave, hence the
        // wait. It relies on init() having turned canonical mode off, because otherwise input
        // without a line end would not be reported as readable.
        pollfd p{_slave, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1);
    }
    std::string receiveAtFarEnd(size_t n)
    {
        std::string got;
        // One read may deliver only part of the bytes, so reading goes on until n have come. Each
        // wait is limited to a second, and a timeout returns the short text so that the caller's
        // comparison fails instead of hanging.
        while (got.size() < n) {
            pollfd p{_master, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) break;
            char chunk[256];
            ssize_t k = ::read(_master, chunk, sizeof chunk);
            if (k <= 0) break;
            got.append(chunk, static_cast<size_t>(k));
        }
        return got;
    }
    bool farEndHasData()
    {
        pollfd p{_master, POLLIN, 0};
        // Silence for 50 ms counts as no data.
        return poll(&p, 1, 50) == 1;
    }
    void openAndInit()
    {
        ASSERT_TRUE(_port.open());
        ASSERT_TRUE(_port.init(9600));
    }

    int _master = -1;
    int _slave = -1;
    std::string _path;
    SerialPort _port;
};

} // namespace

TEST(SerialPortOpen, RefusalsAreLogged)
{
    // The three refusals come from different stages: no name at all, a name with no device behind
    // it, and an existing path that the system will not open as a port. The first is logged at
    // DEBUG only, which is why logged() lowers the level.
    struct Case { const char* name; const char* line; } cases[] = {
        {"", "DEBUG - [SerialPort::open] no interface device\n"},
        {"kest_no_such_tty", "ERROR - [SerialPort::open]Serial port does not exist kest_no_such_tty (ERROR_FILE_NOT_FOUND)\n"},
        {"/tmp", "ERROR - [SerialPort::open]Can't open port /tmp (error: Is a directory)\n"},
    };
    for (const auto& c : cases) {
        SerialPort port;
        port.setDeviceName(c.name);
        // Starts as true so that the false checked below can only come from open().
        bool opened = true;
        std::string out = logged([&] { opened = port.open(); });
        EXPECT_FALSE(opened) << c.name;
        EXPECT_FALSE(port.isOpened()) << c.name;
        EXPECT_TRUE(contains(out, c.line)) << out;
    }
}

TEST(SerialPortOpen, DefaultsBeforeUse)
{
    SerialPort port;
    EXPECT_FALSE(port.isOpened());
    EXPECT_EQ(port.getBaudrate(), 0u);
    EXPECT_EQ(port.getDefaultBaudrate(), 2400u);
    EXPECT_EQ(port.getReadTimeout(), 50u);
    EXPECT_FALSE(port.isRs485Mode());
    EXPECT_EQ(port.getConfig().dataBits, 8u);
    EXPECT_EQ(port.getConfig().stopBits, 1u);
    EXPECT_FALSE(port.getConfig().parity);
    // Without an open device init() is refused, and the speed must go on reading 0.
    EXPECT_FALSE(port.init(9600));  // closed
    EXPECT_EQ(port.getBaudrate(), 0u);
}

TEST_F(SerialPortTest, OpensByNameBelowDevOrByPathAndExclusively)
{
    ASSERT_EQ(_path.rfind("/dev/", 0), 0u);
    // Dropping the five characters of "/dev/" leaves a name that the port has to look up below
    // /dev itself.
    _port.setDeviceName(_path.substr(5));  // "pts/N"
    ASSERT_TRUE(_port.open());
    EXPECT_TRUE(_port.open());  // already open: nothing changes

    SerialPort second;
    second.setDeviceName(_path);
    // The second port uses the full path while the first used the short name, so the refusal comes
    // from the device being held and not from equal names.
    std::string out = logged([&] { EXPECT_FALSE(second.open()); });
    EXPECT_TRUE(contains(out, "[SerialPort::open]Can't open port " + _path + " (error: Device or resource busy)\n"))
        << out;

    _port.close();
    EXPECT_FALSE(_port.isOpened());
    // Succeeds only if close() gave up the exclusive hold.
    EXPECT_TRUE(second.open());
}

TEST_F(SerialPortTest, InitAppliesSpeedAndFormat)
{
    // The order of the cases matters, because they share one pseudo-terminal whose settings carry
    // over. Stop bits of 3 change nothing, so the two stop bits set by 7E2 remain. Likewise 5N1
    // leaves the odd flag set by 8O1, and 8E1 then clears it.
    struct Case {
        const char* what;
        SerialPort::Config config;
        uint32_t baud;
        speed_t speed;
        bool odd;
        bool twoStopBits;
    } cases[] = {
        // A pseudo-terminal forces CS8 without PARENB; of the parity only PARODD shows.
        {"8N1", {false, false, 8, 1, 0}, 9600, B9600, false, false},
        {"7E2", {true, false, 7, 2, 0}, 300, B300, false, true},
        {"other stop bits keep the port's", {false, false, 8, 3, 0}, 4800, B4800, false, true},
        {"8O1", {true, true, 8, 1, 0}, 57600, B57600, true, false},
        {"5N1 keeps the parity the port had", {false, false, 5, 1, 0}, 1800, B1800, true, false},
        {"8E1", {true, false, 8, 1, 0}, 2400, B2400, false, false},
    };
    for (const auto& c : cases) {
        SerialPort port(c.config);
        port.setDeviceName(_path);
        ASSERT_TRUE(port.open()) << c.what;
        EXPECT_TRUE(port.init(c.baud)) << c.what;
        EXPECT_EQ(port.getBaudrate(), c.baud) << c.what;
        termios s = deviceState();
        EXPECT_EQ(cfgetospeed(&s), c.speed) << c.what;
        // Input and output speed are separate fields in termios, so both have to match.
        EXPECT_EQ(cfgetispeed(&s), c.speed) << c.what;
        EXPECT_EQ((s.c_cflag & PARODD) != 0, c.odd) << c.what;
        EXPECT_EQ((s.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.what;
        // From here on the line has to be raw: no flow control by hardware or by characters, no
        // input parity check, no line editing, echo or signal characters, and no output
        // processing.
        EXPECT_EQ(s.c_cflag & CRTSCTS, 0u) << c.what;
        EXPECT_EQ(s.c_iflag & (IXON | IXOFF | INPCK), 0u) << c.what;
        EXPECT_EQ(s.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.what;
        EXPECT_EQ(s.c_oflag & OPOST, 0u) << c.what;
        port.close();
        EXPECT_EQ(port.getBaudrate(), 0u) << c.what;
    }
}

TEST_F(SerialPortTest, UnsupportedSpeedKeepsTheDeviceSpeed)
{
    // Gives the device a known speed first, so that the check below can tell whether init() left
    // it alone.
    setDeviceSpeed(B4800);
    ASSERT_TRUE(_port.open());
    for (uint32_t baud : {115200u, 14400u, 0u + 1u}) {
        bool ok = false;
        std::string out = logged([&] { ok = _port.init(baud); });
        EXPECT_TRUE(ok) << baud;
        // The port reports the speed that was asked for, not the one in use: after init(115200) it
        // says 115200 while the device still runs at 4800.
        EXPECT_EQ(_port.getBaudrate(), baud);
        EXPECT_TRUE(contains(out, "[SerialPort::SetSpeed] unsupported baudrate [" + std::to_string(baud) +
                                      "], using default for interface " + _path + "\n"))
            << out;
        termios s = deviceState();
        EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B4800));
        EXPECT_EQ(s.c_lflag & ICANON, 0u);  // the format is applied all the same
    }
}

TEST_F(SerialPortTest, SameSpeedTouchesTheDeviceOnceUntilClose)
{
    ASSERT_TRUE(_port.open());
    ASSERT_TRUE(_port.init(9600));
    setDeviceSpeed(B1200);  // changed behind the port's back
    // The port compares with the speed it remembers and not with the device. It already holds
    // 9600, so it returns true without writing, and the 1200 set from outside survives.
    EXPECT_TRUE(_port.init(9600));
    termios s = deviceState();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B1200));

    _port.close();
    ASSERT_TRUE(_port.open());
    EXPECT_TRUE(_port.init(9600));  // forgotten on close, so applied again
    s = deviceState();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B9600));
}

TEST_F(SerialPortTest, InitFailsAndKeepsTheSpeedWhenSettingsCannotBeWritten)
{
    ASSERT_TRUE(_port.open());
    ASSERT_TRUE(_port.init(9600));
    SerialPort::Config nine;
    nine.dataBits = 9;
    _port.setConfig(nine);
    bool ok = true;
    // The new speed has to differ from 9600, as init() with the remembered speed would return
    // early and never try the nine data bits.
    std::string out = logged([&] { ok = _port.init(19200); });
    EXPECT_FALSE(ok);
    // A failed write must not be remembered, or a later init(19200) would be skipped as already
    // done.
    EXPECT_EQ(_port.getBaudrate(), 9600u);
    EXPECT_TRUE(contains(out, "[SerialPort::SetSpeed] SetCommState() failed (error: Invalid argument)\n")) << out;
    termios s = deviceState();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B9600));

    // a device that is no terminal cannot take line settings at all; a private
    // file, because the exclusive lock on a shared one races other test processes
    PlainFile file;
    SerialPort notTty;
    notTty.setDeviceName(file.path);
    // Opening a plain file works. The failure comes only when init() asks for its line settings.
    ASSERT_TRUE(notTty.open());
    out = logged([&] { ok = notTty.init(9600); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(notTty.getBaudrate(), 0u);
    EXPECT_TRUE(contains(out, "[SerialPort::SetSpeed] GetCommState() failed (error: ")) << out;
    EXPECT_FALSE(notTty.init(9600));  // still not configured, so tried again
}

TEST_F(SerialPortTest, ReadsWithinTwiceTheTimeout)
{
    // A read that stays short may take up to twice its timeout. The lower bounds are that sum less
    // 5 ms of slack: 2 * 50 gives 95, 2 * 40 gives 75, and the read timeout of 30 gives 55. The
    // upper bounds are wide to allow for a busy machine.
    struct Case {
        const char* what;
        std::string sent;
        int32_t size;
        int32_t timeout;
        int32_t count;
        long minMs;
        long maxMs;
    } cases[] = {
        {"all bytes there", "abc", 3, 1000, 3, 0, 500},
        {"fewer bytes than asked", "ab", 5, 50, 2, 95, 1000},
        {"nothing comes", "", 4, 40, 0, 75, 1000},
        {"negative timeout uses the read timeout", "", 1, -1, 0, 55, 1000},  // read timeout 30
        {"size 0", "xyz", 0, 1000, 0, 0, 100},
        {"negative size", "", -3, 1000, 0, 0, 100},
    };
    openAndInit();
    _port.setReadTimeout(30);
    for (const auto& c : cases) {
        // Removes what an earlier case left behind, such as the "xyz" that a read of size 0 does
        // not take.
        _port.clear();
        if (!c.sent.empty()) {
            sendFromFarEnd(c.sent);
            // Without this wait the first case could start its read before the bytes arrive and
            // measure the delivery as well.
            waitForInput();
        }
        uint8_t data[8] = {};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(_port.read(data, c.size, c.timeout), c.count) << c.what;
        long took = elapsedMs(start);
        EXPECT_GE(took, c.minMs) << c.what;
        EXPECT_LT(took, c.maxMs) << c.what;
        if (c.count > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(c.count)),
                      c.sent.substr(0, static_cast<size_t>(c.count)));
        }
    }
}

TEST_F(SerialPortTest, ReadWaitsForBytesThatComeLater)
{
    openAndInit();
    // Timed from before the far end starts its pause, however late this thread runs again.
    const auto start = std::chrono::steady_clock::now();
    std::thread farEnd([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        sendFromFarEnd("k");
    });
    Buffer buffer(static_cast<uint32_t>(1));
    // The timeout of 500 ms is well above the far end's pause of 40 ms, so the byte has to arrive
    // within this one call.
    EXPECT_EQ(_port.read(buffer, 500), 1);
    farEnd.join();
    // The read cannot end before the pause does. The bound is 5 ms lower to leave some slack.
    EXPECT_GE(elapsedMs(start), 35);
    EXPECT_EQ(buffer[0], 'k');
}

TEST_F(SerialPortTest, HugeTimeoutStaysABoundedWait)
{
    openAndInit();
    sendFromFarEnd("q");
    waitForInput();
    uint8_t data[1] = {};
    int32_t got = 0;
    // Twice INT32_MAX is 4294967294, which does not fit a signed 32-bit value, so the total wait
    // must not be computed in one. The byte is already queued, which lets the read finish without
    // using the timeout.
    std::string out = logged([&] { got = _port.read(data, 1, INT32_MAX); });
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(contains(out, "[SerialPort::read]ReadFile(Size: 1, Timeout: 2147483647; Timeout per character: "
                              "2147483647)\n"))
        << out;
}

TEST_F(SerialPortTest, ReadErrors)
{
    uint8_t data[4];
    // An error is -1, while a timeout without data is 0, so callers can tell a dead line from a
    // quiet one.
    EXPECT_EQ(_port.read(data, 4, 10), -1);  // not open

    openAndInit();
    ::close(_master);  // the far end hangs up
    // Keeps TearDown() from closing a descriptor number that is no longer ours.
    _master = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_port.read(data, 4, 1000), -1);
    // The hang-up has to end the read at once rather than after the timeout.
    EXPECT_LT(elapsedMs(start), 1000);
}

TEST_F(SerialPortTest, ClearDiscardsPendingInput)
{
    openAndInit();
    sendFromFarEnd("stale");
    waitForInput();
    _port.clear();
    sendFromFarEnd("new");
    waitForInput();
    uint8_t data[8] = {};
    // Eight bytes are asked for because "stale" and "new" together make 5 + 3 = 8. Anything left
    // from before clear() would therefore show in the count.
    EXPECT_EQ(_port.read(data, 8, 30), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "new");
}

TEST_F(SerialPortTest, WritesReachTheLine)
{
    // Holds a zero byte, 0xFF and a newline, which text handling or output processing could cut
    // short or change.
    const uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o', 0x00, 0xFF, '\n'};
    EXPECT_FALSE(_port.write(bytes, sizeof bytes));  // closed; see the test below for stderr

    openAndInit();
    // An empty write is refused even on an open port and must put nothing on the line.
    EXPECT_FALSE(_port.write(bytes, 0));
    EXPECT_FALSE(farEndHasData());

    EXPECT_TRUE(_port.write(bytes, sizeof bytes));
    // raw output: no newline translation, every byte as it was
    EXPECT_EQ(receiveAtFarEnd(sizeof bytes), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));

    Buffer buffer(reinterpret_cast<const uint8_t*>("\x01\x02\x03"), 3);
    EXPECT_TRUE(_port.write(buffer));
    EXPECT_EQ(receiveAtFarEnd(3), "\x01\x02\x03");
    EXPECT_FALSE(_port.write(Buffer()));
}

TEST(SerialPortWrite, ClosedPortRefusesOnStandardError)
{
    SerialPort port;
    port.setDeviceName("ttyS7");
    const uint8_t byte = 1;
    testing::internal::CaptureStderr();
    // This refusal goes straight to standard error, so it is caught there and not with LogCapture.
    // No device is opened; the name only appears in the message.
    EXPECT_FALSE(port.write(&byte, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SerialPort::write] Interface not open: ttyS7\n");
}

TEST_F(SerialPortTest, Rs485WarningOncePerProcess)
{
    openAndInit();
    _port.setRs485Mode(true);
    // A second port shows that the warning is limited per process and not per port.
    SerialPort other;
    other.setRs485Mode(true);
    PlainFile file;
    other.setDeviceName(file.path);
    // The file takes written bytes without any line settings, so this port needs no init().
    ASSERT_TRUE(other.open());
    const uint8_t byte = 'r';
    std::string out = logged([&] {
        EXPECT_TRUE(_port.write(&byte, 1));
        EXPECT_TRUE(_port.write(&byte, 1));
        EXPECT_TRUE(other.write(&byte, 1));
    });
    const std::string line = "ERROR - [SerialPort::write] RS485 not supported (error displayed only once)\n";
    // The line must be found once and not again after that position. An earlier RS485 write in the
    // same process would already have used up the warning, so no other test here may make one.
    size_t first = out.find(line);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << out;
    // Only the first port's two bytes arrive here, as the third went to the file.
    EXPECT_EQ(receiveAtFarEnd(2), "rr");  // written as on a plain line
}
