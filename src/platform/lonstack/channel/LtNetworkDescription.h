#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace lonstack {

// One interface of the description: the segment its channel opens, its
// transceiver and the knobs a running test may turn.
struct LtInterfaceState {
    std::string name;
    std::string segment;
    int xcvrId = 4;
    std::atomic<int> startError{0};
    std::atomic<bool> linkOpen{true};
    std::atomic<int> selfTest{1};
};

// The network the stack runs on when there is no hardware: segments, the
// interfaces that open them and the transceiver table. Read from the file in
// LONSTACK_NET, else from lonstack.json in the persistence folder, on first
// use; a test loads its own text instead. Without a description every native
// interface fails to open.
class LtNetworkDescription {
public:
    static constexpr const char* ENV_PATH = "LONSTACK_NET";
    static constexpr const char* DEFAULT_FILE = "lonstack.json";

    // Replaces the description. False with a reason, and nothing changed, on
    // a syntax error or a member of the wrong kind.
    static bool loadText(const std::string& json, std::string& error);
    static bool loadFile(const std::string& path, std::string& error);
    // No interfaces, and no reading of the default file.
    static void clear();

    // Null when the description has no such interface.
    static std::shared_ptr<LtInterfaceState> findInterface(const std::string& name);
    // Knobs of a running interface; false for an unknown name.
    static bool setSelfTest(const std::string& name, int status);
    static bool setLinkOpen(const std::string& name, bool open);
    static bool setStartError(const std::string& name, int error);
};

} // namespace lonstack
