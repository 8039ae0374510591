#pragma once

#include "OXA_driver/NeuronId.h"
#include "kest/base/ProgId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class Buffer;
}
namespace json {
class Value;
}
namespace schema {
class Iface;
}
} // namespace kest

namespace lonstack {
class LtCommParams;
class LtDomainConfiguration;
class LtLink;
class LtLogicalChannel;
class LtStatus;
} // namespace lonstack

namespace kest {
namespace lon_driver {

// What the LON driver's parts share without state: the outside Neuron-ID allocator, the
// driver's own device types, the JSON forms of the stack's status and statistics records,
// transceiver names, host interfaces, router texts and IPv4 addresses.
class DriverUtil {
public:
    DriverUtil() = delete;

    static const std::string str_typeRouterLt;   // "/~/type/dev/LON/RouterLt"
    static const std::string str_typeRouterLtIp; // "/~/type/dev/LON/RouterLtIp"
    static const std::string str_typeRouterIp70; // "/~/type/dev/LON/RouterIp70"
    static const std::string str_typeRni;        // "/~/type/dev/LON/RNI"
    static const std::string str_typeLocalNi;    // "/~/type/dev/LON/NI/local.json"
    static const std::string str_typeLon;        // "/~/type/dev/LON"
    static const std::string str_unknown;        // "Unknown"

    // --- the outside Neuron-ID allocator ---
    // The program is named by the environment variable MACS_PROGRAM, "macs" when unset. A
    // name without '/' is looked up in the absolute folders of PATH only, never in the
    // working folder; it runs without a shell and is killed after allocatorTimeoutMs.
    static const char* const str_allocatorVariable; // "MACS_PROGRAM"
    static const char* const str_allocatorDefault;  // "macs"
    static constexpr int allocatorTimeoutMs = 2000;

    // "macs -g <n>": the id its first line names when it exits with 0, else all zero.
    static NeuronId getNeuronId(int32_t deviceNumber);
    // "macs -d <n>"; its outcome is not looked at.
    static void freeNeuronId(int32_t deviceNumber);
    // An allocator's first line (its line end may follow): six hexadecimal pairs, each
    // pair apart from the next by at most one ':', '-' or ' ', blanks before and after.
    // Anything else is refused and leaves id unchanged.
    static bool parseAllocatorAnswer(const std::string& line, NeuronId& id);
    // The allocator program's path; empty when it cannot be found.
    static std::string findAllocator();
    // Always empty: new Neuron IDs come from the driver's fixed base.
    static std::string getMacAddress(const std::string& interfaceName);

    // --- program ids and device types ---
    // The program id of one of the driver's own device types; all zero for any other URI.
    static base::ProgId getProgIdForDeviceType(const std::string& typeUri);
    static std::string getDeviceTypeFromProgId(const base::ProgId& progId);
    // "/~" and the path of the program id's interface file below the resource folder;
    // empty when there is none.
    static std::string getDeviceTypeFromXif(const base::ProgId& progId, const std::string& resDir);
    // The file below the resource folder that a "/~/" type names ("/~/type/dev/LON/Foo" is
    // "<resDir>type/dev/LON/Foo"); empty for any other type, and for one whose segments are
    // not plain names or that would lead outside the folder.
    static std::string resourcePathOfType(const std::string& resDir, const std::string& typeUri);
    // The file of a relative path below the resource folder ("<resDir>a/b"); empty for an
    // absolute path, an empty or ".." segment, or one whose canonical form lies elsewhere.
    static std::string resourcePathBelow(const std::string& resDir, const std::string& relative);

    // --- JSON forms; every number as its decimal text. A null record writes nothing. ---
    static void domainToJson(const lonstack::LtDomainConfiguration* domain, json::Value& out);
    static void nodeStatusToJson(const lonstack::LtStatus* status, json::Value& out);
    static void linkStatisticsToJson(lonstack::LtLink* link, json::Value& out);
    // The 30 counters of an IP-852 channel (host-order 32-bit words); a shorter block
    // gives {"error": true}.
    static void ipChannelStatisticsToJson(const base::Buffer& block, bool combinedAverages, json::Value& out);
    static bool readJsonFile(const std::string& fileName, json::Value& value);

    // --- texts of codes: unknown ones give their decimal text ---
    static std::string errorToString(int32_t code);
    static std::string modelToString(int32_t code);
    static std::string nodeStateToString(int32_t code);
    static std::string resetCauseToString(int32_t cause);
    // Router modes 0..3 and sides 0 (Near) and 1 (Far); the empty text for others.
    static const std::string& routerTypeToString(int32_t type);
    static const std::string& routerSideToString(int32_t side);
    // Exact texts; 5 (mode) and -1 (side) for any other.
    static int32_t routerTypeFromString(const std::string& text);
    static int32_t routerSideFromString(const std::string& text);

    // --- transceivers: names with '/' are written with '_' ---
    static void getTransceiverNamesById(int32_t id, std::string& media, std::string& transceiver);
    // Either form of the name; -1 when no transceiver has it.
    static int32_t getTransceiverIdByName(const std::string& transceiver);
    static std::string getMediaFromTransceiverName(const std::string& transceiver);
    static void getTransceiverNamesByProgId(const base::ProgId& progId, std::string& media, std::string& transceiver);
    static void getTransceiverNames(lonstack::LtLogicalChannel* channel, std::string& media, std::string& transceiver);
    // From the interface's "hardwareSubType"; false (names unchanged) when it names none.
    static bool getTransceiverNamesOfIface(const schema::Iface& iface, std::string& media, std::string& transceiver);
    // The last transceiver with exactly these parameters; -1 when none.
    static int32_t getTransceiverIdFromCommParams(const lonstack::LtCommParams& params);
    // An LT channel changes only between 16 and 17 unless forced, and then takes the
    // new transceiver's parameters on its link.
    static bool setTransceiverType(lonstack::LtLogicalChannel* channel, const std::string& transceiver, bool force);

    // --- host interfaces ---
    static bool isNetIfaceWithoutLon(const schema::Iface& iface);
    static bool isNetIfaceWithLon(const schema::Iface& iface);
    static bool isNotLonUsbIface(const schema::Iface& iface);

    // --- texts ---
    static bool endsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // --- IPv4, host order ---
    // Not 0.0.0.0, 127.0.0.1 or 255.255.255.255.
    static bool isValidIpAddress(uint32_t address);
    // Strict dotted text only (no host names); 0 for anything else.
    static uint32_t fromDottedAddress(const std::string& text);
    static std::string toDottedAddress(uint32_t address);
    // A dotted address, else the first address of the host interface of that name, else
    // what the text read as.
    static uint32_t getIpAddressFromInterface(const std::string& text);
};

} // namespace lon_driver
} // namespace kest
