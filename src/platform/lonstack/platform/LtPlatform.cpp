/*
 * Keeps the process-wide settings of the stack and does its file and address work. The persistence
 * path, Neuron IDs and local address share one registry under one mutex, while the listeners have
 * a mutex of their own and the clock is an atomic pointer. Setting a Neuron ID stores it first and
 * then calls the listeners; setting a clock stores it first and then wakes whoever waits on the
 * old one. File writes go through a temporary file, so that a reader finds the old content or the
 * new and never a part.
 */
#include "platform/lonstack/platform/LtPlatform.h"

#include "platform/lonstack/platform/ClockWait.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lonstack {

namespace {

struct Registry {
    std::mutex mutex;
    std::string persistPath;
    std::map<int, LtUniqueId> uniqueIds;
    uint32_t localAddress = 0;
};

// Made on first use, so that it is ready even for a call from another file's static initializer.
Registry& registry()
{
    static Registry instance;
    return instance;
}

// Apart from the registry, so that a listener may read it.
struct Listeners {
    std::mutex mutex;
    std::map<uint64_t, LtPlatform::UniqueIdListener> byHandle;
    // Starts at 1, so 0 is never a valid handle.
    uint64_t next = 1;
};

Listeners& listeners()
{
    static Listeners instance;
    return instance;
}

RealClock& realClock()
{
    static RealClock clock;
    return clock;
}

// Null stands for the real clock. Being atomic, it lets getClock read it without a lock.
std::atomic<Clock*>& clockSlot()
{
    static std::atomic<Clock*> slot{nullptr};
    return slot;
}

// Host order; 0 when the list cannot be read or holds only loopback or non-IPv4 entries. An
// interface may come without an address, hence the null check.
uint32_t firstHostAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t found = 0;
    for (ifaddrs* entry = list; entry != nullptr && found == 0; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in in{};
        std::memcpy(&in, entry->ifa_addr, sizeof(in));
        const uint32_t address = ntohl(in.sin_addr.s_addr);
        if ((address >> 24) != 127) found = address;
    }
    freeifaddrs(list);
    return found;
}

// Makes each missing level in turn: for /var/lib/x it tries /var, /var/lib and /var/lib/x. The
// test i > 0 skips the empty name before a leading slash. An empty path fails.
bool makeFolders(const std::string& path)
{
    if (path.empty()) return false;
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat info{};
    // mkdir also answers EEXIST when the name belongs to a plain file, so being a folder is
    // checked apart.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // The folder holds keys: one that others may enter is made private.
    const mode_t mode = info.st_mode & 07777;
    if ((mode & 077) == 0) return true;
    // Only the group and other bits go: 0755 becomes 0700. When that fails the result is false,
    // though the folder exists.
    const bool tightened = chmod(path.c_str(), mode & ~static_cast<mode_t>(077)) == 0;
    // The "Urgent:" at the start gets the report through even at event level 1.
    vxlReportEvent("Urgent: persistence folder %s was open to others (mode %03o)%s", path.c_str(),
                   static_cast<unsigned>(mode & 0777), tightened ? ": made private" : " and cannot be made private");
    return tightened;
}

} // namespace

// Null counts as empty. With an empty path, ensurePersistPath fails and getPersistFile gives a
// bare file name, relative to the working directory.
void LtPlatform::setPersistPath(const char* path)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().persistPath = path != nullptr ? path : "";
}

std::string LtPlatform::getPersistPath()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().persistPath;
}

// The format must take exactly one int, as the file name constants do; the name is cut at 63
// characters. With the folder /data, ROUTER_CONFIG_FILE and index 2 give
// /data/LTIP_routerConfig2.dat, with or without a slash at the end of the folder.
std::string LtPlatform::getPersistFile(const char* format, int index)
{
    char name[64];
    std::snprintf(name, sizeof(name), format, index);
    std::string folder = getPersistPath();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + name;
}

bool LtPlatform::ensurePersistPath() { return makeFolders(getPersistPath()); }

bool LtPlatform::writeFileAtomic(const std::string& path, const std::vector<byte>& data)
{
    // A name of this write's own, made new (O_EXCL) with owner-only access:
    // nothing left behind by another write, or placed there, is reused.
    std::string temporary = path + ".tmp.XXXXXX";
    // mkostemp replaces the six X in place, so temporary holds the real name from here on. It lies
    // in the same folder as path because rename cannot cross file systems.
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    size_t written = 0;
    while (written < data.size()) {
        // write may take only part of the data or be interrupted by a signal, so the loop goes on
        // from what was written.
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename; otherwise a crash could leave path naming a
    // file whose content never arrived.
    const bool complete = written == data.size() && fsync(fd) == 0;
    close(fd);
    if (!complete || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// data changes only when the whole file was read; on failure it keeps its former content.
bool LtPlatform::readFile(const std::string& path, std::vector<byte>& data)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<byte> content;
    byte buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        content.insert(content.end(), buffer, buffer + n);
    }
    close(fd);
    data.swap(content);
    return true;
}

// The registry lock is released before the listeners run, so a listener can call getUniqueId and
// finds the new ID. The listeners' lock stays held during the calls, which is what makes a removal
// wait, so a listener must not add or remove listeners itself.
void LtPlatform::setUniqueId(const LtUniqueId& id, int index)
{
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().uniqueIds[index] = id;
    }
    std::lock_guard<std::mutex> lock(listeners().mutex);
    for (const auto& entry : listeners().byHandle) entry.second(index);
}

// IDs set earlier are not announced to a new listener; the caller has to ask getUniqueId for
// those.
uint64_t LtPlatform::addUniqueIdListener(UniqueIdListener listener)
{
    std::lock_guard<std::mutex> lock(listeners().mutex);
    const uint64_t handle = listeners().next++;
    listeners().byHandle.emplace(handle, std::move(listener));
    return handle;
}

void LtPlatform::removeUniqueIdListener(uint64_t handle)
{
    std::lock_guard<std::mutex> lock(listeners().mutex);
    listeners().byHandle.erase(handle);
}

// Listeners hear nothing of a cleared ID.
void LtPlatform::clearUniqueId(int index)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().uniqueIds.erase(index);
}

bool LtPlatform::getUniqueId(int index, LtUniqueId& out)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().uniqueIds.find(index);
    if (it == registry().uniqueIds.end()) return false;
    out = it->second;
    return true;
}

// The new clock must be in the slot before the waits are woken, or a wait could pick up the old
// one again. The caller must not hold the mutex of any ClockWait, because ClockWait::clockChanged
// locks each of them.
void LtPlatform::setClock(Clock* clock)
{
    clockSlot().store(clock);
    TimerService::instance().clockChanged();
    ClockWait::clockChanged();
}

// Fetch the clock anew for each use: a kept reference misses a later setClock and may outlive the
// clock it names.
Clock& LtPlatform::getClock()
{
    // The real clock is made on the first call whatever is set, so that it
    // outlives at exit whatever was made after it and reads it.
    Clock& real = realClock();
    Clock* clock = clockSlot().load();
    return clock != nullptr ? *clock : real;
}

void LtPlatform::setLocalAddress(uint32_t address)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().localAddress = address;
}

// Without a set address the interfaces are searched on every call, outside the lock, so the answer
// can change with the network.
uint32_t LtPlatform::getLocalAddress()
{
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (registry().localAddress != 0) return registry().localAddress;
    }
    return firstHostAddress();
}

bool LtIpFileExists(const char* path)
{
    struct stat info{};
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool LtIpDeleteFile(const char* path) { return path != nullptr && unlink(path) == 0; }

void vxsAddrDotted(char* out)
{
    if (out == nullptr) return;
    const uint32_t address = LtPlatform::getLocalAddress();
    std::snprintf(out, 16, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu, (address >> 8) & 0xFFu,
                  address & 0xFFu);
}

uint32_t vxsAddrGetAddr(const char* text)
{
    in_addr address{};
    if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) return 0;
    return ntohl(address.s_addr);
}

} // namespace lonstack

namespace lonstack {

// The system refuses a longer name outright and the thread would keep its old one, hence the cut.
void LtPlatform::nameThisThread(const std::string& name)
{
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

} // namespace lonstack
