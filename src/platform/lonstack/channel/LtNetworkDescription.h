#pragma once

#include "platform/lonstack/values/LtCommParams.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// What a description sets in the stack itself: the transceiver table, the
// segments with their faults, the interfaces and the host address.
struct LtNetworkSettings {
    struct Xcvr {
        int id = 0;
        std::string name;
        bool hasParams = false;
        LtCommParams params;
    };
    struct Segment {
        std::string name;
        int latencyMs = 0;
        int lossPercent = 0;
        int duplicatePercent = 0;
        bool down = false;
    };
    bool hasLocalAddress = false;
    uint32_t localAddress = 0; // host order
    std::vector<Xcvr> xcvrs;
    std::vector<Segment> segments;
    std::map<std::string, std::shared_ptr<LtInterfaceState>> interfaces;
    // IP-852 endpoints by "address:port": a static member list, a
    // configuration server and a key.
    struct IpEndpoint {
        std::vector<std::string> members; // "address:port"
        std::string cs;                   // empty: none
        bool hasAuthKey = false;
        byte authKey[16] = {};
    };
    std::map<std::string, IpEndpoint> ipEndpoints;
    // Peers that are simulated: the only ones that get the project's own
    // LonTalk forms unless the description allows them everywhere.
    std::vector<std::string> simPeers;
    bool allowUnverifiedForms = false;
};

// A description as it was read: its text, where it came from, and whether
// the keys it holds may be used (a file readable by others may not).
struct LtDescriptionSource {
    std::string text;
    std::string path; // empty for a text given in the process
    bool keysAllowed = true;
};

// The network the stack runs on when there is no hardware: segments, the
// interfaces that open them and the transceiver table. Read from the file in
// LONSTACK_NET, else from lonstack.json in the persistence folder, on first
// use; a test loads its own text instead. The description is JSON, read by
// the simulator library: a program that uses descriptions installs its reader
// with lonstack::sim::install() (platform/lonstack/sim/Install.h) before it
// opens a channel. Without a reader, or a description, every native
// interface fails to open (start error 4), and the first failure is reported.
class LtNetworkDescription {
public:
    static constexpr const char* ENV_PATH = "LONSTACK_NET";
    static constexpr const char* DEFAULT_FILE = "lonstack.json";
    // Larger files are refused unread.
    static constexpr size_t MAX_FILE_BYTES = 16 * 1024 * 1024;

    // Reads a description and applies it (through apply), or leaves
    // everything as it was and says why.
    using Reader = bool (*)(const LtDescriptionSource& source, std::string& error);
    // Returns the reader it replaces; null removes it.
    static Reader setReader(Reader reader);

    // Replaces the description. False with a reason, and nothing changed, on
    // a syntax error, a member of the wrong kind, or without a reader.
    static bool loadText(const std::string& json, std::string& error);
    static bool loadFile(const std::string& path, std::string& error);
    // Reads a description file; keys are allowed only for a file of mode 0600
    // or stricter.
    static bool readSource(const std::string& path, LtDescriptionSource& out, std::string& error);
    // Puts settings in force: all of them, or (false) none.
    static bool apply(LtNetworkSettings& settings, std::string& error);
    // No interfaces, and no reading of the default file.
    static void clear();

    // Reads the default description unless one was read or loaded already.
    static void ensureLoaded();
    // Null when the description has no such interface.
    static std::shared_ptr<LtInterfaceState> findInterface(const std::string& name);
    // Knobs of a running interface; false for an unknown name.
    static bool setSelfTest(const std::string& name, int status);
    static bool setLinkOpen(const std::string& name, bool open);
    static bool setStartError(const std::string& name, int error);

    // The description's entry for an IP-852 endpoint "address:port".
    static bool findIpEndpoint(const std::string& endpoint, LtNetworkSettings::IpEndpoint& out);
    // Whether a peer "address:port" may receive the project's own forms.
    static bool mayReceiveUnverifiedForms(const std::string& peer);
};

} // namespace lonstack
