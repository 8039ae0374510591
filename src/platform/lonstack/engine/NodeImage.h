#pragma once

#include "platform/lonstack/engine/NodeTables.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace lonstack {

// When and where a node's tables are kept across restarts: IMG%d.dat (the
// tables) and nodedef%d.dat (the dynamic variables) of its index in the
// persistence folder, written once changes have been quiet for SAVE_DELAY_MS
// and at stop, read at start. [D]
// Its state is under its own mutex. The node's tables are read through the
// snapshot the node gives, under the node's state mutex, taken inside this
// one: the order is image, then state, and no caller holds the state mutex.
class NodeImage {
public:
    static constexpr int SAVE_DELAY_MS = 200;

    // What is written: the image and the node definition.
    struct Files {
        std::vector<byte> image;
        std::vector<byte> nodeDefinition;
    };
    using Snapshot = std::function<Files()>;

    NodeImage() = default;
    // A save still due is dropped.
    ~NodeImage();
    NodeImage(const NodeImage&) = delete;
    NodeImage& operator=(const NodeImage&) = delete;

    // The index the files belong to; a node that is not persistent keeps none.
    void configure(int index, bool persistent);
    // Reads the stored image and hands it to take (read false: the file was
    // there but could not be read), which parses it. What take gives; no
    // file loses nothing.
    bool load(const std::function<bool(bool read, const std::vector<byte>& bytes)>& take) const;
    // The dynamic variables the node-definition file holds (none when it is
    // missing or damaged).
    std::vector<NodeTables::DynamicNv> storedDynamicNvs() const;

    // From here on changes are saved: due is called on the timer thread once
    // a save is due, and is to have save run where the node runs.
    void begin(std::function<void()> due);
    // The tables changed: a save follows SAVE_DELAY_MS after the first change
    // not saved yet.
    void changed();
    // Writes the files when something changed since the last save.
    void save(const Snapshot& snapshot);
    // No more saves later: a pending one is made now.
    void end(const Snapshot& snapshot);
    // Forgets what was not saved yet and deletes the index's files.
    void deleteFiles();

private:
    mutable std::mutex _mutex;
    int _index = -1;
    bool _persistent = true;
    bool _running = false;
    bool _dirty = false;
    bool _scheduled = false;
    uint64_t _timer = 0;
    std::function<void()> _due;
};

} // namespace lonstack
