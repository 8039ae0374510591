/*
 * Keeps a node's image and node definition on disk, holding writes back so that a burst of changes
 * costs one save. Reading happens through load and storedDynamicNvs; after begin, changed marks
 * the tables dirty and arms a timer whose callback is to lead back to save, while end cancels that
 * timer and saves at once. The flags, the index and the timer id are shared under _mutex, and the
 * files are read and written with it released. Call configure first, since the index picks the
 * files.
 */
#include "platform/lonstack/engine/NodeImage.h"

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"

namespace lonstack {

NodeImage::~NodeImage() { TimerService::instance().cancel(_timer); }

void NodeImage::configure(int index, bool persistent)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _index = index;
    _persistent = persistent;
}

bool NodeImage::load(const std::function<bool(bool read, const std::vector<byte>& bytes)>& take) const
{
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_persistent) return true;
        index = _index;
    }
    if (LtPlatform::getPersistPath().empty()) return true;
    const std::string path = LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, index);
    if (!LtIpFileExists(path.c_str())) return true; // a first start loses nothing
    std::vector<byte> bytes;
    const bool read = LtPlatform::readFile(path, bytes);
    return take(read, bytes);
}

std::vector<NodeTables::DynamicNv> NodeImage::storedDynamicNvs() const
{
    std::vector<NodeTables::DynamicNv> out;
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_persistent) return out;
        index = _index;
    }
    if (LtPlatform::getPersistPath().empty()) return out;
    std::vector<byte> bytes;
    if (!LtPlatform::readFile(LtPlatform::getPersistFile(LtPlatform::NODEDEF_FILE, index), bytes)) return out;
    NodeTables::fromNodeDefinition(bytes.data(), static_cast<int>(bytes.size()), out);
    return out;
}

void NodeImage::begin(std::function<void()> due)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _due = std::move(due);
    _running = true;
}

void NodeImage::changed()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_persistent || !_running) return;
    _dirty = true;
    // The timer runs from the first unsaved change and later ones do not push it back: with
    // changes at 0 ms and 150 ms, one save falls due at 200 ms and covers both.
    if (_scheduled) return;
    _scheduled = true;
    std::function<void()> due = _due;
    _timer = TimerService::instance().schedule(LtPlatform::getClock().monotonicMs() + SAVE_DELAY_MS,
                                               [due] { due(); });
}

void NodeImage::save(const Snapshot& snapshot)
{
    Files files;
    int index = 0;
    uint64_t timer = 0;
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Cleared even when nothing gets written; left set, it would make changed return early and
        // no further timer would be armed.
        _scheduled = false;
        timer = _timer;
        _timer = 0;
        write = _dirty && _persistent;
        if (write) {
            // Cleared in the same locked step as the snapshot, so a change reported while the
            // files are being written marks the tables dirty again and arms a new timer.
            _dirty = false;
            index = _index;
            files = snapshot();
        }
    }
    // Due already when the save comes from the timer; else it is not needed.
    TimerService::instance().cancel(timer);
    if (!write) return;
    if (LtPlatform::getPersistPath().empty() || !LtPlatform::ensurePersistPath()) return;
    if (!LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, index), files.image) ||
        !LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::NODEDEF_FILE, index), files.nodeDefinition))
        vxlReportEvent("Urgent: tables of index %d could not be saved", index);
}

void NodeImage::end(const Snapshot& snapshot)
{
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Keeps changed from arming a new timer between the cancel below and the final save.
        _running = false;
        timer = _timer;
        _timer = 0;
    }
    TimerService::instance().cancel(timer);
    save(snapshot);
}

void NodeImage::deleteFiles()
{
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A timer already armed may still fire; its save then finds nothing dirty and does not
        // bring the files back.
        _dirty = false;
        index = _index;
    }
    if (index < 0 || LtPlatform::getPersistPath().empty()) return;
    for (const char* format : {LtPlatform::IMAGE_FILE, LtPlatform::NODEDEF_FILE, LtPlatform::ROUTER_CONFIG_FILE}) {
        const std::string path = LtPlatform::getPersistFile(format, index);
        LtIpDeleteFile(path.c_str());
    }
}

} // namespace lonstack
