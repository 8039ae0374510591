#pragma once

#include "platform/lonstack/platform/Clock.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <functional>
#include <string>
#include <vector>

namespace lonstack {

// Process-wide settings of the stack: where it keeps its files, the Neuron ID
// of each application index, the clock and the host address.
class LtPlatform {
public:
    // File names by application index, below the persistence folder.
    static constexpr const char* ROUTER_CONFIG_FILE = "LTIP_routerConfig%d.dat";
    static constexpr const char* IMAGE_FILE = "IMG%d.dat";
    static constexpr const char* NODEDEF_FILE = "nodedef%d.dat";

    static void setPersistPath(const char* path);
    static std::string getPersistPath();
    // The folder followed by the name made from format and index.
    static std::string getPersistFile(const char* format, int index);
    // Creates the folder (mode 0700) when it is missing; one that exists and
    // is open to others is made private, with a report.
    static bool ensurePersistPath();
    // Writes a new temporary file of mode 0600 and renames it over path.
    static bool writeFileAtomic(const std::string& path, const std::vector<byte>& data);
    static bool readFile(const std::string& path, std::vector<byte>& data);

    static void setUniqueId(const LtUniqueId& id, int index);
    static void clearUniqueId(int index);
    // False when the index has no Neuron ID.
    static bool getUniqueId(int index, LtUniqueId& out);
    // Told of every index that gets a Neuron ID, on the thread that set it.
    // A listener must not block. Removing one waits for a call in flight.
    using UniqueIdListener = std::function<void(int index)>;
    static uint64_t addUniqueIdListener(UniqueIdListener listener);
    static void removeUniqueIdListener(uint64_t handle);

    // Null goes back to the real clock. The clock must outlive its use.
    static void setClock(Clock* clock);
    static Clock& getClock();

    // Host order; 0 goes back to the first non-loopback address of the host.
    static void setLocalAddress(uint32_t address);
    static uint32_t getLocalAddress();

    // Names the calling thread (cut to the system's 15 characters), so that
    // per-thread figures and debuggers tell the stack's threads apart.
    static void nameThisThread(const std::string& name);
};

bool LtIpFileExists(const char* path);
bool LtIpDeleteFile(const char* path);
// The host's address as dotted text (at least 16 bytes).
void vxsAddrDotted(char* out);
// A dotted address in host order; 0 when the text is not one.
uint32_t vxsAddrGetAddr(const char* text);

} // namespace lonstack
