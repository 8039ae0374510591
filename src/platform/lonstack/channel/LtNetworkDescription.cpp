/*
 * Keeps the process-wide network description and answers lookups in it. Text or a file goes to the
 * installed reader, which hands its settings to apply(); that updates transceivers, host address
 * and segments, then swaps the tables in under one mutex. Lookups first trigger a single attempt
 * at the default file. The mutex is released before the reader runs, since apply() takes it again.
 */
#include "platform/lonstack/channel/LtNetworkDescription.h"

#include "platform/lonstack/channel/LtSegment.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace lonstack {

namespace {

constexpr const char* kNoReader = "no reader of network descriptions is installed";

// The mutex guards every other member. loaded means that the default file is no longer to be read:
// it was tried, settings were applied, or clear() was called.
struct State {
    std::mutex mutex;
    bool loaded = false;
    bool toldNoReader = false;
    LtNetworkDescription::Reader reader = nullptr;
    std::map<std::string, std::shared_ptr<LtInterfaceState>> interfaces;
    std::map<std::string, LtNetworkSettings::IpEndpoint> ipEndpoints;
    std::vector<std::string> simPeers;
    bool allowUnverifiedForms = false;
};

// A function-local static is built on first use, so code running during static initialisation
// elsewhere can already call in here.
State& state()
{
    static State instance;
    return instance;
}

LtNetworkDescription::Reader currentReader()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().reader;
}

// Calls a copy of the reader pointer with no lock held; a reader that calls apply() under the lock
// would deadlock on the non-recursive mutex.
bool readWith(const LtDescriptionSource& source, std::string& error)
{
    const LtNetworkDescription::Reader reader = currentReader();
    if (reader == nullptr) {
        error = kNoReader;
        return false;
    }
    return reader(source, error);
}

// Names are unique over the ids of the list and the ids it leaves as they
// are; checked before anything changes.
bool checkXcvrs(const std::vector<LtNetworkSettings::Xcvr>& xcvrs, std::string& error)
{
    // Builds the table as it would look afterwards, so a list may move a name. If id 4 is "A" now
    // and the list sets 4 to "B" and 7 to "A", the names stay unique and the check passes.
    std::map<int, std::string> names;
    for (int id = 0; id <= LtXcvrId::MAX_ID; ++id)
        if (LtXcvrId::getXcvrIdData(id) != nullptr) names[id] = LtXcvrId::getXcvrName(id);
    for (const LtNetworkSettings::Xcvr& x : xcvrs) names[x.id] = x.name;
    std::map<std::string, int> seen;
    for (const auto& entry : names) {
        if (entry.second.empty() || entry.second.find('_') != std::string::npos) {
            error = "transceiver " + std::to_string(entry.first) + ": name empty or with '_'";
            return false;
        }
        if (!seen.emplace(entry.second, entry.first).second) {
            error = "transceiver name '" + entry.second + "' used twice";
            return false;
        }
    }
    return true;
}

// A non-empty environment variable wins, even if its file does not exist. Otherwise the file name
// is joined to the persistence folder with exactly one added slash where none ends it; an empty
// result means there is no default.
std::string defaultPath()
{
    const char* env = std::getenv(LtNetworkDescription::ENV_PATH);
    if (env != nullptr && env[0] != 0) return env;
    const std::string folder = LtPlatform::getPersistPath();
    if (folder.empty()) return "";
    return folder + (folder.back() == '/' ? "" : "/") + LtNetworkDescription::DEFAULT_FILE;
}

void loadDefaultOnce()
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().loaded) return;
        // Set before the file is read, so a lookup made by the reader does not start a second
        // load. A missing or refused file is therefore not tried again.
        state().loaded = true;
    }
    const std::string path = defaultPath();
    if (path.empty() || !LtIpFileExists(path.c_str())) return;
    std::string error;
    if (!LtNetworkDescription::loadFile(path, error))
        vxlReportEvent("Urgent: network description %s not used: %s", path.c_str(), error.c_str());
}

} // namespace

LtNetworkDescription::Reader LtNetworkDescription::setReader(Reader reader)
{
    // Installing a reader does not repeat a default load that already ran without one, so it has
    // to be in place before the first lookup.
    std::lock_guard<std::mutex> lock(state().mutex);
    const Reader previous = state().reader;
    state().reader = reader;
    return previous;
}

// The source keeps its defaults: an empty path, and keys allowed because no file mode applies.
bool LtNetworkDescription::loadText(const std::string& json, std::string& error)
{
    LtDescriptionSource source;
    source.text = json;
    return readWith(source, error);
}

bool LtNetworkDescription::readSource(const std::string& path, LtDescriptionSource& out, std::string& error)
{
    // The mode is taken from the file that is read, not from its name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the file";
        return false;
    }
    struct stat info {};
    // Opening a directory for reading can succeed, so the type is checked here. The size is
    // checked before the buffer of that size is allocated.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > MAX_FILE_BYTES) {
        ::close(fd);
        error = "not a regular file of at most " + std::to_string(MAX_FILE_BYTES) + " bytes";
        return false;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    // read() may return fewer bytes than asked, so each round continues at done; a call
    // interrupted by a signal is repeated.
    while (done < text.size()) {
        const ssize_t n = ::read(fd, &text[done], text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts the unread tail if the file shrank after fstat, so no zero bytes follow the text.
    text.resize(done);
    out.text = std::move(text);
    out.path = path;
    // Any group or other permission bit forbids the keys: 0600 leaves nothing under the mask 077,
    // while 0640 leaves 040.
    out.keysAllowed = (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    return true;
}

bool LtNetworkDescription::loadFile(const std::string& path, std::string& error)
{
    LtDescriptionSource source;
    if (!readSource(path, source, error)) return false;
    return readWith(source, error);
}

bool LtNetworkDescription::apply(LtNetworkSettings& settings, std::string& error)
{
    // Names are checked against the final table first, because the records below are set one at a
    // time.
    if (!checkXcvrs(settings.xcvrs, error)) return false;
    for (const LtNetworkSettings::Xcvr& x : settings.xcvrs)
        if (!LtXcvrId::setRecord(x.id, x.name, x.hasParams ? &x.params : nullptr, error)) {
            error = "transceiver " + std::to_string(x.id) + ": " + error;
            return false;
        }
    if (settings.hasLocalAddress) LtPlatform::setLocalAddress(settings.localAddress);
    for (const LtNetworkSettings::Segment& s : settings.segments) {
        // Creates the segment or changes the existing one, whose attached ports meet the new
        // faults at once. Segments that the settings do not name keep theirs.
        auto segment = LtSegment::obtain(s.name);
        segment->setLatency(s.latencyMs);
        segment->setLossPercent(s.lossPercent);
        segment->setDuplicatePercent(s.duplicatePercent);
        segment->setDown(s.down);
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    // Swapping leaves the previous tables in settings. Channels already open keep the
    // LtInterfaceState they were opened with, so knobs turned by name afterwards reach the objects
    // of the new table.
    state().interfaces.swap(settings.interfaces);
    state().ipEndpoints.swap(settings.ipEndpoints);
    state().simPeers.swap(settings.simPeers);
    state().allowUnverifiedForms = settings.allowUnverifiedForms;
    state().loaded = true;
    return true;
}

void LtNetworkDescription::clear()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().interfaces.clear();
    state().ipEndpoints.clear();
    state().simPeers.clear();
    state().allowUnverifiedForms = false;
    // Keeps the next lookup from bringing the default file back in.
    state().loaded = true;
}

void LtNetworkDescription::ensureLoaded() { loadDefaultOnce(); }

std::shared_ptr<LtInterfaceState> LtNetworkDescription::findInterface(const std::string& name)
{
    loadDefaultOnce();
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto it = state().interfaces.find(name);
        if (it != state().interfaces.end()) return it->second;
        // Without a reader no interface can exist: say why, once.
        tell = state().reader == nullptr && !state().toldNoReader;
        // Marked under the lock so that only one thread reports; the report itself is made after
        // the lock is released.
        if (tell) state().toldNoReader = true;
    }
    if (tell) vxlReportEvent("Urgent: interface %s not opened: %s", name.c_str(), kNoReader);
    return nullptr;
}

bool LtNetworkDescription::setSelfTest(const std::string& name, int status)
{
    auto found = findInterface(name);
    if (!found) return false;
    // An open channel shares this object, so its link's selfTest() returns the new status from the
    // next call on.
    found->selfTest.store(status);
    return true;
}

bool LtNetworkDescription::setLinkOpen(const std::string& name, bool open)
{
    auto found = findInterface(name);
    if (!found) return false;
    // exchange() yields the old value, so only the change from open to closed is reported; closing
    // a closed link says nothing.
    if (found->linkOpen.exchange(open) && !open) vxlReportEvent("Urgent: interface %s link down", name.c_str());
    return true;
}

bool LtNetworkDescription::setStartError(const std::string& name, int error)
{
    auto found = findInterface(name);
    if (!found) return false;
    found->startError.store(error);
    return true;
}

bool LtNetworkDescription::findIpEndpoint(const std::string& endpoint, LtNetworkSettings::IpEndpoint& out)
{
    loadDefaultOnce();
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().ipEndpoints.find(endpoint);
    if (it == state().ipEndpoints.end()) return false;
    // Copied under the lock, so the caller's entry outlives a later apply() or clear(). When
    // nothing is found, out is left untouched.
    out = it->second;
    return true;
}

bool LtNetworkDescription::mayReceiveUnverifiedForms(const std::string& peer)
{
    loadDefaultOnce();
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().allowUnverifiedForms) return true;
    // Compares the whole "address:port" text, so a peer listed with one port does not match with
    // another.
    for (const std::string& p : state().simPeers)
        if (p == peer) return true;
    return false;
}

} // namespace lonstack
