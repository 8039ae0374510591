/*
 * Reserves and releases Neuron IDs by device number in a small text file. run checks the
 * arguments, takes a lock, reads and parses the whole file into a map, changes one entry and
 * writes the map back. The lock spans all of this, so a run cannot overwrite a change made by
 * another between its read and its write. Helpers report failure as false with a text, which run
 * turns into messages and exit codes.
 */
#include "platform/macs/MacsStore.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace macs {

namespace {

const char* const kUsage = "usage: macs -g <device number> | -d <device number>";
constexpr size_t kIdDigits = 12;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The whole text must be one number within int32_t. "-5" passes; "12x", "+5", a leading space and
// an overflowing number fail.
bool parseNumber(const std::string& text, int32_t& number)
{
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(text.data(), end, number);
    return read.ec == std::errc() && read.ptr == end;
}

// Splits at the first space, so a second space or a trailing carriage return makes the digit part
// 13 characters long and fails the line. Twelve hex digits are 48 bits, so id cannot overflow.
bool parseLine(const std::string& line, int32_t& number, uint64_t& id)
{
    const size_t space = line.find(' ');
    if (space == std::string::npos || !parseNumber(line.substr(0, space), number)) return false;
    const std::string digits = line.substr(space + 1);
    if (digits.size() != kIdDigits) return false;
    id = 0;
    for (const char c : digits) {
        const int v = hexValue(c);
        if (v < 0) return false;
        id = id * 16 + static_cast<uint64_t>(v);
    }
    return id >= kFirstId && id <= kLastId;
}

std::string errnoText() { return std::strerror(errno); }

// The state file's text; a missing file is an empty state.
bool readFile(const std::string& path, std::string& text, std::string& error)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        error = path + ": " + errnoText();
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The message is built before close, which may change errno.
            error = path + ": " + errnoText();
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done. A result of 0
        // counts as failure, or the loop might not end.
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Through a temporary file beside it and a rename, so a reader sees the old or the new
// state, never a part.
bool writeState(const std::string& path, const Reservations& reservations, std::string& error)
{
    // The process id keeps the temporary files of different processes apart. The file sits in the
    // same directory because rename cannot cross file systems.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temporary + ": " + errnoText();
        return false;
    }
    // open applies its mode only to a file it creates, so fchmod also covers one left by an
    // earlier run. fsync comes before the rename so that the state's name does not point at data
    // still unwritten after a crash.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, formatState(reservations)) && ::fsync(fd) == 0;
    if (!written) error = temporary + ": " + errnoText();
    if (::close(fd) != 0 && written) error = temporary + ": " + errnoText();
    // A non-empty error counts as failure here, which is how a failed close is caught. The caller
    // must therefore pass error in empty.
    if (!written || !error.empty() || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error.empty()) error = path + ": " + errnoText();
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Held for the whole run: two runs at once take turns.
class StateLock {
public:
    // The lock needs its own file: writeState replaces the state file by rename, so a lock on that
    // file would stay with the old one.
    explicit StateLock(const std::string& statePath)
        : _fd(::open((statePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (_fd < 0) {
            _error = statePath + ".lock: " + errnoText();
            return;
        }
        // Waits while another run holds the lock; a signal just restarts the wait.
        while (::flock(_fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            _error = statePath + ".lock: " + errnoText();
            break;
        }
    }
    ~StateLock()
    {
        // Closing the descriptor also releases the lock.
        if (_fd >= 0) ::close(_fd);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    const std::string& error() const { return _error; }

private:
    int _fd;
    std::string _error;
};

} // namespace

std::string idText(uint64_t id)
{
    // Six pairs and five colons make 17 characters, plus the final zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>((id >> 40) & 0xFF),
                  static_cast<unsigned>((id >> 32) & 0xFF), static_cast<unsigned>((id >> 24) & 0xFF),
                  static_cast<unsigned>((id >> 16) & 0xFF), static_cast<unsigned>((id >> 8) & 0xFF),
                  static_cast<unsigned>(id & 0xFF));
    return text;
}

// Empty text gives an empty map, and the last line may lack its newline, but a blank line is an
// error. After a failure out holds the lines read so far.
bool parseState(const std::string& text, Reservations& out, std::string& error)
{
    out.clear();
    // The map finds only device numbers quickly, so a second set is kept to catch an id held by
    // two numbers.
    std::set<uint64_t> ids;
    size_t lineNumber = 0;
    for (size_t from = 0; from < text.size();) {
        ++lineNumber;
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        int32_t number = 0;
        uint64_t id = 0;
        if (!parseLine(line, number, id)) {
            error = "line " + std::to_string(lineNumber) + " is not '<device number> <12 hex digits>' in the block " +
                    idText(kFirstId) + " to " + idText(kLastId);
            return false;
        }
        if (out.count(number) > 0 || ids.count(id) > 0) {
            error = "line " + std::to_string(lineNumber) + " repeats a device number or a Neuron ID";
            return false;
        }
        out[number] = id;
        ids.insert(id);
    }
    return true;
}

std::string formatState(const Reservations& reservations)
{
    std::string text;
    for (const auto& entry : reservations) {
        char digits[kIdDigits + 1];
        // Pads to the 12 digits parseLine demands: 0x020000000001 becomes 020000000001. The map's
        // order puts the lines in ascending device number.
        std::snprintf(digits, sizeof digits, "%012llX", static_cast<unsigned long long>(entry.second));
        text += std::to_string(entry.first) + " " + digits + "\n";
    }
    return text;
}

bool nextFreeId(const Reservations& reservations, uint64_t& id)
{
    std::set<uint64_t> used;
    for (const auto& entry : reservations) used.insert(entry.second);
    uint64_t candidate = kFirstId;
    // The set is sorted, so the first gap ends the search. With ids ending in 01, 02 and 04 taken,
    // candidate moves to 03, then 04 is larger and 03 is returned. Released ids are reused this
    // way.
    for (const uint64_t taken : used) {
        if (taken > candidate) break;
        if (taken == candidate) ++candidate;
    }
    if (candidate > kLastId) return false;
    id = candidate;
    return true;
}

int run(const std::vector<std::string>& args, const std::string& statePath, std::ostream& out, std::ostream& err)
{
    int32_t number = 0;
    // Bad usage returns before StateLock, so it creates no lock file.
    if (args.size() != 2 || (args[0] != "-g" && args[0] != "-d") || !parseNumber(args[1], number)) {
        err << kUsage << "\n";
        return 2;
    }
    const bool reserve = args[0] == "-g";
    StateLock lock(statePath);
    if (!lock.error().empty()) {
        err << "macs: " << lock.error() << "\n";
        return 1;
    }
    std::string text;
    std::string error;
    Reservations reservations;
    if (!readFile(statePath, text, error)) {
        err << "macs: " << error << "\n";
        return 1;
    }
    // A file that does not parse stops the run before any write, so its reservations are not
    // replaced by a partial set.
    if (!parseState(text, reservations, error)) {
        err << "macs: " << statePath << ": " << error << "; the file is left as it is\n";
        return 1;
    }
    auto held = reservations.find(number);
    if (reserve) {
        // A number that already has an id gets the same one again, without a write.
        if (held == reservations.end()) {
            uint64_t id = 0;
            if (!nextFreeId(reservations, id)) {
                err << "macs: every Neuron ID from " << idText(kFirstId) << " to " << idText(kLastId)
                    << " is reserved\n";
                return 1;
            }
            reservations[number] = id;
            // The id is printed only after the state is written, so a failed write does not hand
            // out an id that a later run could give to another number.
            if (!writeState(statePath, reservations, error)) {
                err << "macs: " << error << "\n";
                return 1;
            }
            held = reservations.find(number);
        }
        out << idText(held->second) << "\n";
        return 0;
    }
    // Releasing a number that holds nothing succeeds and leaves the file untouched.
    if (held == reservations.end()) return 0;
    reservations.erase(held);
    if (!writeState(statePath, reservations, error)) {
        err << "macs: " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace macs
