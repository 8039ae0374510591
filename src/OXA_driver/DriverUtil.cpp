/*
 * Translates between the forms in which LON data appears: codes and their texts, program ids and
 * device types, transceiver ids and names, stack structures and JSON, IPv4 numbers and dotted
 * text. Most of it rests on constant tables that are searched by exact value, with a number, an
 * empty text or "Unknown" where nothing matches. It also runs an external program that hands out
 * and frees Neuron IDs, and it confines resource paths that come from the host to their folder.
 * The functions keep no changing state between calls.
 */
#include "OXA_driver/DriverUtil.h"

#include "OXA_driver/ChildCommand.h"
#include "fileimport/Util.h"
#include "kest/base/AddressIp4.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/NetworkInterface.h"
#include "kest/json/JsonFileReader.h"
#include "kest/json/Value.h"
#include "kest/schema/Iface.h"
#include "kest/schema/fragment/IfaceUSB.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/DateTimeUtils.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/ip852/LtIpPktHeader.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

const std::string DriverUtil::str_typeRouterLt = "/~/type/dev/LON/RouterLt";
const std::string DriverUtil::str_typeRouterLtIp = "/~/type/dev/LON/RouterLtIp";
const std::string DriverUtil::str_typeRouterIp70 = "/~/type/dev/LON/RouterIp70";
const std::string DriverUtil::str_typeRni = "/~/type/dev/LON/RNI";
const std::string DriverUtil::str_typeLocalNi = "/~/type/dev/LON/NI/local.json";
const std::string DriverUtil::str_typeLon = "/~/type/dev/LON";
const std::string DriverUtil::str_unknown = "Unknown";
// An environment variable of this name can select another allocator program; findAllocator falls
// back to the default below.
const char* const DriverUtil::str_allocatorVariable = "MACS_PROGRAM";
const char* const DriverUtil::str_allocatorDefault = "macs";

namespace {

// A code and its text; the tables below are looked up by exact value.
struct CodeText {
    int32_t code;
    const char* text;
};

// The table size is deduced from the array, so a table needs no end mark and can grow freely. The
// first match wins; null means that the code is not listed.
template <size_t N>
const char* findText(const CodeText (&table)[N], int32_t code)
{
    for (const CodeText& entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

// Node state 6 gives "Configured Hard Offline", while 8, which is not in that table, gives "8". An
// unlisted code thus stays readable to the caller.
template <size_t N>
std::string textOrNumber(const CodeText (&table)[N], int32_t code)
{
    const char* text = findText(table, code);
    return text ? std::string(text) : std::to_string(code);
}

const CodeText kNodeStates[] = {
    {1, "Invalid"},
    {2, "Unconfigured"},
    {3, "Applicationless"},
    {4, "Configured Online"},
    {5, "Invalid"},
    {6, "Configured Hard Offline"},
    {7, "Invalid"},
    {10, "Unconfigured Offline"},
    {11, "Applicationless Offline"},
    {12, "Configured Soft Offline"},
    {140, "Configured ByPass"},
};

// These codes also serve as results of the masks in resetCauseToString: 12 is 0x0C and 20 is 0x14.
// A changed code here needs a look at the masks there.
const CodeText kResetCauses[] = {{0, "Cleared"}, {1, "PowerUp"}, {2, "External"}, {12, "Watchdog"}, {20, "Software"}};

const CodeText kModels[] = {
    {0, "3150"},      {1, "PL3150"},     {2, "3150L"},    {8, "3120"},       {9, "3120E1"},   {10, "3120E2"},
    {11, "3120E3"},   {12, "3120A20"},   {13, "3120E5"},  {14, "3120E4"},    {15, "Pl3120E4"}, {16, "3120L8"},
    {17, "Pl3170"},   {32, "FT5000"},    {33, "Neuron5000"}, {36, "FT6050"}, {37, "Neuron6050"}, {128, "Generic"},
};

const CodeText kErrors[] = {
    {0, "NoError"},
    {129, "BadEvent"},
    {130, "NvLengthMismatch"},
    {131, "NvMsgTooShort"},
    {132, "EepromWriteFail"},
    {133, "BadAddressType"},
    {134, "PreemptionModeTimeout"},
    {135, "AlreadyPreempted"},
    {136, "SyncNvUpdateLost"},
    {137, "InvalidRespAlloc"},
    {138, "InvalidDomain"},
    {139, "ReadPastEndOfMsg"},
    {140, "WritePastEndOfMsg"},
    {141, "InvalidAddrTableIndex"},
    {142, "IncompleteMsg"},
    {143, "NvUpdateOnOutputNv"},
    {144, "NoMsgAvail"},
    {145, "IllegalSend"},
    {146, "UnknownPdu"},
    {147, "InvalidNvIndex"},
    {148, "DivideByZero"},
    {149, "InvalidApplError"},
    {150, "MemoryAllocFailure"},
    {151, "WritePastEndOfNetBuffer"},
    {152, "ApplCheckSumError"},
    {153, "CnfgCheckSumError"},
    {154, "InvalidXcvrRegAddr"},
    {155, "XcvrRegTimeout"},
    {156, "WritePastEndOfApplBuffer"},
    {157, "IoReady"},
    {158, "SelfTestFailed"},
    {159, "SubnetRouter"},
    {160, "AuthenticationMismatch"},
    {161, "SeltInstSemaphoreSet"},
    {162, "ReadWriteSemaphoreSet"},
    {163, "ApplSignatureBad"},
    {164, "RouterFirmwareVersionMismatch"},
};

// Several ids share one medium, so the table can be read only from id to medium and not back.
const CodeText kMedia[] = {
    {0, "Ethernet"},   {25, "Ethernet"},  {133, "Ethernet"}, {154, "Ethernet"}, {1, "TP-XF78"},   {3, "TP-XF1250"},
    {4, "FTT"},        {30, "FTT"},       {5, "TP-RS485"},   {10, "TP-RS485"},  {11, "TP-RS485"}, {12, "TP-RS485"},
    {7, "RF-10"},      {9, "PL"},         {14, "PLA"},       {15, "PLA"},       {207, "PLA"},     {222, "PLA"},
    {223, "PLA"},      {16, "PLC"},       {17, "PLC"},       {19, "PLC"},       {20, "PLC"},      {21, "RF"},
    {22, "IR"},        {23, "IR"},        {24, "FO"},        {146, "Custom"},
};

// The position is the code: 0 is "Configured" and 3 is "Repeater". Reordering would change the
// conversion in both directions.
const std::string kRouterTypes[] = {"Configured", "Learning", "Bridge", "Repeater"};
const std::string kRouterSides[] = {"Near", "Far"};
// Lies outside the codes 0 to 3, so routerTypeToString turns it into an empty text.
constexpr int32_t kUnknownRouterType = 5;
constexpr int32_t kUnknownRouterSide = -1;

// Holds the address of the type string instead of a copy; the strings are static members and
// outlive each lookup.
struct DeviceTypeProgId {
    const std::string* type;
    const char* progId;
};
const DeviceTypeProgId kOwnDeviceTypes[] = {
    {&DriverUtil::str_typeRouterLt, "80:00:01:01:01:00:04:01"},
    {&DriverUtil::str_typeRouterLtIp, "80:00:01:01:01:00:9A:01"},
    {&DriverUtil::str_typeRouterIp70, "80:00:01:01:01:00:85:01"},
    {&DriverUtil::str_typeRni, "4C:35:4D:69:70:00:00:00"},
};

// The IP-852 statistics labels, by the index of their value in the block.
struct StatisticLabel {
    const char* label;
    // Counts 32-bit words, not bytes: index 4 stands for the bytes 16 to 19 of the block.
    int index;
};
const StatisticLabel kIpStatistics[] = {
    {"Seconds since cleared", 0},    {"Date/Time of clear", 1},        {"No. of members", 2},
    {"No. of active members", 3},    {"LT Packets received", 4},       {"LT Packets discarded", 5},
    {"LT Bytes received", 6},        {"LT Packets sent", 7},           {"LT Bytes sent", 8},
    {"IP Packets sent", 9},          {"IP Bytes sent", 10},            {"IP Packets received", 11},
    {"IP Bytes received", 12},       {"IP Packets data sent", 13},     {"IP Packets data received", 14},
    {"IP Avg. agg. sent", 15},       {"IP Avg. agg. received", 16},    {"UDP Packets sent", 17},
    {"TCP Packets sent", 18},        {"MC Packets sent", 19},          {"LT Stale packets", 20},
    {"TCP Connect failures", 21},    {"TCP Members failures", 22},     {"RFC Packets sent", 23},
    {"RFC Packets received", 24},    {"RFC Configuration changes", 25},
};
// Both sets of averages start at word 26, and the layout decides what a word means: word 27 is the
// TCP average here but the received UDP average in the split set. Only one set may be applied to a
// block.
const StatisticLabel kCombinedAverages[] = {{"UDP Avg. packets/sec.", 26}, {"TCP Avg. packets/sec.", 27}};
const StatisticLabel kSplitAverages[] = {{"UDP Avg. packets/sec. sent", 26},
                                         {"UDP Avg. packets/sec. received", 27},
                                         {"TCP Avg. packets/sec. sent", 28},
                                         {"TCP Avg. packets/sec. received", 29}};
constexpr int kClearDateTimeIndex = 1;
// The two highest values are marks and not counts; writeStatistic tests for them before it treats
// the word as a number.
constexpr uint32_t kStatisticAbsent = 0xFFFFFFFFu; // -1
constexpr uint32_t kStatisticSet = 0xFFFFFFFEu;    // -2

// The link counters in the order they are written.
struct LinkLabel {
    const char* label;
    lonstack::LtLinkStats::Counter counter;
};
const LinkLabel kLinkStatistics[] = {
    {"Transmitted Packets", lonstack::LtLinkStats::TRANSMITTED},
    {"Received Packets", lonstack::LtLinkStats::RECEIVED},
    {"Received Priority Packets", lonstack::LtLinkStats::RECEIVED_PRIORITY},
    {"Transmission Errors", lonstack::LtLinkStats::TRANSMISSION_ERRORS},
    {"Missed Packets", lonstack::LtLinkStats::MISSED},
    {"Collisions", lonstack::LtLinkStats::COLLISIONS},
    {"Backlog Overflows", lonstack::LtLinkStats::BACKLOG_OVERFLOWS},
    {"Backoffs", lonstack::LtLinkStats::BACKOFFS},
};

constexpr int32_t kPowerLineSwitchA = 16;
constexpr int32_t kPowerLineSwitchB = 17;

// Counters go into the JSON as decimal text, not as numbers. The unsigned overload keeps large
// counts positive.
std::string decimal(uint32_t value) { return std::to_string(value); }
std::string decimal(int value) { return std::to_string(value); }

// Writes one value in one of four ways: nothing for an absent one, true for a set one, a local
// time for the clear time, and decimal text for the rest. The caller has to make sure that the
// block reaches the word.
void writeStatistic(const StatisticLabel& entry, const uint8_t* words, json::Value& out)
{
    uint32_t value = 0;
    // Copied instead of read through a cast pointer, since the bytes need not be aligned for a
    // 32-bit access. The word is taken in the byte order of the host.
    std::memcpy(&value, words + 4 * entry.index, sizeof value);
    if (value == kStatisticAbsent) return;
    if (value == kStatisticSet) {
        out[entry.label] = true;
        return;
    }
    const uint32_t td1970 = lonstack::LtIpPktHeader::getTd1970();
    // The clear time counts seconds from 1900; one before 1970 has no local time to show.
    if (entry.index == kClearDateTimeIndex && value >= td1970) {
        // The difference is the time in seconds since 1970: a value 60 above td1970 stands for one
        // minute after the start of that year. The test above keeps the unsigned subtraction from
        // wrapping.
        timespec time{};
        time.tv_sec = static_cast<time_t>(value - td1970);
        out[entry.label] = util::DateTimeUtils::toIsoLocalTimeString(time);
        return;
    }
    // A clear time before 1970 also ends here and is shown as its plain number.
    out[entry.label] = decimal(value);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSeparator(char c) { return c == ':' || c == '-' || c == ' '; }

// Works on its own copy, so the text of the caller stays as it was.
std::string slashesAs(std::string text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// The pointer leads to a constant table or a static string, so nobody has to free it.
const char* mediaOf(int32_t id)
{
    const char* media = findText(kMedia, id);
    return media ? media : DriverUtil::str_unknown.c_str();
}

const schema::Iface::Meta* metaOf(const schema::Iface& iface) { return iface.getMeta(); }

// A network interface with a hardware path, and whether that path names LON hardware.
bool isNetIface(const schema::Iface& iface, bool& lon)
{
    // The flag is set only when the result is true; callers must look at the result first.
    const schema::Iface::Meta* meta = metaOf(iface);
    if (!meta || meta->getClass() != schema::Iface::Meta::C_Net || !meta->getHardwarePath()) return false;
    // The text may stand anywhere in the path, and only in lower case.
    lon = meta->getHardwarePath()->find("lon") != std::string::npos;
    return true;
}

// The Neuron-ID allocator's command line as it is logged, and its arguments.
std::string allocatorCall(const char* option, int32_t deviceNumber)
{
    // For the log only: it shows the default program name even when findAllocator chose another
    // one.
    return std::string(DriverUtil::str_allocatorDefault) + " " + option + " " + std::to_string(deviceNumber);
}

} // namespace

// ---------------------------------------------------------------- the Neuron-ID allocator

std::string DriverUtil::findAllocator()
{
    // A variable that is set but empty counts as not set. Callers take an empty result as "no
    // program" and start nothing.
    const char* setting = std::getenv(str_allocatorVariable);
    return ChildCommand::findProgram(setting && *setting ? setting : str_allocatorDefault);
}

// Reads an id written as pairs of hexadecimal digits, with at most one separator between two
// pairs. "01:02", "01-02" and "0102" all begin with the bytes 1 and 2. The output is assigned only
// after the whole line has been read, so a failure leaves it unchanged.
bool DriverUtil::parseAllocatorAnswer(const std::string& line, NeuronId& id)
{
    size_t end = line.size();
    // Takes off one line end, first the newline and then the carriage return, so that both "\n"
    // and "\r\n" are covered.
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    size_t at = 0;
    while (at < end && isBlank(line[at])) ++at;
    while (end > at && isBlank(line[end - 1])) --end;
    uint8_t bytes[NeuronId::LENGTH];
    for (unsigned i = 0; i < NeuronId::LENGTH; ++i) {
        // One separator is skipped, and not before the first pair. In "01::02" the second colon is
        // then read as a digit and the line is refused.
        if (i > 0 && at < end && isSeparator(line[at])) ++at;
        // The position never passes the end, so this unsigned difference cannot wrap.
        if (end - at < 2) return false;
        const int high = util::BinaryUtils::hexValue(static_cast<unsigned char>(line[at]));
        const int low = util::BinaryUtils::hexValue(static_cast<unsigned char>(line[at + 1]));
        if (high < 0 || low < 0) return false;
        // The first digit is the high half of the byte: "AF" gives 10 * 16 + 15 = 175.
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
        at += 2;
    }
    // Text left over after the last byte makes the whole answer invalid, so a longer number is not
    // cut down to an id.
    if (at != end) return false;
    id = NeuronId(lonstack::LtUniqueId(bytes));
    return true;
}

// Asks the allocator for the id of a device number and reads the first line of its answer. A
// missing program, a failed run, a cut line or an unreadable answer gives a default NeuronId.
NeuronId DriverUtil::getNeuronId(int32_t deviceNumber)
{
    const std::string call = allocatorCall("-g", deviceNumber);
    if (Logger::debugOn()) Logger::debug("[DriverUtil::getNeuronId] Call '%s'\n", call.c_str());
    ChildCommand::Result result;
    // The program and its arguments are passed on as separate items, so the text built for the log
    // is never run.
    const std::string program = findAllocator();
    if (!program.empty())
        result = ChildCommand::run({program, "-g", std::to_string(deviceNumber)}, true, allocatorTimeoutMs);
    if (Logger::debugOn())
        Logger::debug("[DriverUtil::getNeuronId] Call '%s' returns '%s'\n", call.c_str(),
                      LogText::excerpt(result.firstLine).c_str());
    NeuronId id;
    // Only a whole answer of a run that succeeded counts.
    if (result.exitStatus != 0 || result.lineCut || !parseAllocatorAnswer(result.firstLine, id)) {
        if (Logger::debugOn() && result.started)
            Logger::debug("[DriverUtil::getNeuronId] Call '%s' not taken (exit status %d%s)\n", call.c_str(),
                          result.exitStatus, result.timedOut ? ", killed after its time" : "");
        return NeuronId();
    }
    return id;
}

// The counterpart of getNeuronId, called with the same device number. The outcome is not reported,
// so a caller cannot tell whether the id was freed.
void DriverUtil::freeNeuronId(int32_t deviceNumber)
{
    const std::string call = allocatorCall("-d", deviceNumber);
    if (Logger::debugOn()) Logger::debug("[DriverUtil::freeNeuronId] Call '%s'\n", call.c_str());
    const std::string program = findAllocator();
    if (!program.empty()) ChildCommand::run({program, "-d", std::to_string(deviceNumber)}, false, allocatorTimeoutMs);
}

std::string DriverUtil::getMacAddress(const std::string&) { return std::string(); }

// ---------------------------------------------------------------- program ids and device types

base::ProgId DriverUtil::getProgIdForDeviceType(const std::string& typeUri)
{
    // The type must match exactly. A type outside the table gives a default ProgId.
    for (const DeviceTypeProgId& entry : kOwnDeviceTypes)
        if (*entry.type == typeUri) return base::ProgId(entry.progId);
    return base::ProgId();
}

std::string DriverUtil::getDeviceTypeFromProgId(const base::ProgId& progId)
{
    static const base::ProgId rni("4C:35:4D:69:70:00:00:00");
    static const base::ProgId localNi("80:00:01:01:02:81:04:01");
    // The bytes at 3 and 4 are tested first and are enough for a router. The two fixed ids below
    // do not fall under this test: the first has 0x69 and 0x70 there, the second 0x01 and 0x02.
    const uint8_t* data = progId.getData();
    if (data[3] == 0x01 && data[4] == 0x01) {
        const uint8_t channel = data[base::ProgId::ChannelIdPos];
        return channel == 0x9A || channel == 0x19 ? str_typeRouterLtIp : str_typeRouterLt;
    }
    if (progId == rni) return str_typeRni;
    if (progId == localNi) return str_typeLocalNi;
    // An id that matches nothing still gets the general LON type, so the result is never empty.
    return str_typeLon;
}

std::string DriverUtil::resourcePathOfType(const std::string& resDir, const std::string& typeUri)
{
    static const std::string prefix = "/~/";
    // The "/~/" alone is refused too, as it leaves no name behind it.
    if (typeUri.size() <= prefix.size() || typeUri.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string rest = typeUri.substr(prefix.size());
    // The type comes from the host: only plain names.
    for (const char c : rest)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '/') return "";
    // "/~/type/dev/LON/RNI" is passed on as "type/dev/LON/RNI". The character test above lets ".."
    // through; the next method refuses it.
    return resourcePathBelow(resDir, rest);
}

// Joins a relative name to the folder, or gives an empty text when the result would leave it. The
// text is checked first, segment by segment, and then the resolved path, because a link can lead
// outside without any ".." in the name.
std::string DriverUtil::resourcePathBelow(const std::string& resDir, const std::string& relative)
{
    if (resDir.empty() || relative.empty() || relative.front() == '/') return "";
    // A name from the host cannot climb out of the folder.
    size_t start = 0;
    // The loop also runs with start at the very end, so "a/" yields an empty last segment and is
    // refused, just like "a//b".
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string segment = relative.substr(start, end - start);
        if (segment.empty() || segment == "..") return "";
        start = end + 1;
    }
    // Control characters are refused, among them a zero byte, at which a C string would end early.
    for (const char c : relative)
        if (static_cast<unsigned char>(c) < 0x20) return "";
    std::string root = resDir;
    if (root.back() != '/') root += '/';
    // Links inside the folder may still point outside it.
    std::error_code error;
    // weakly_canonical resolves the links of the part that exists and accepts a rest that does
    // not, so a file still to be written can be checked as well.
    const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
    if (error) return "";
    const std::filesystem::path target = std::filesystem::weakly_canonical(root + relative, error);
    if (error) return "";
    const std::string baseText = base.string();
    const std::string targetText = target.string();
    // The closing slash keeps a neighbour out: without it "/data/res2/x" would count as lying
    // below "/data/res".
    const std::string below = baseText.back() == '/' ? baseText : baseText + '/';
    if (targetText.compare(0, below.size(), below) != 0 || targetText.size() <= below.size()) return "";
    // The joined text is returned, not the resolved path that was used for the check.
    return root + relative;
}

// Finds the XIF file of a program id and turns its path into a type URI by replacing the folder
// with "/~/". With the folder "/res", the path "/res//type/a.xif" gives "/~/type/a.xif".
std::string DriverUtil::getDeviceTypeFromXif(const base::ProgId& progId, const std::string& resDir)
{
    std::string path;
    if (!progId.isValid() || !fileimport::Util::findXifFile(progId, path, resDir.c_str())) return std::string();
    // The search runs in "." for an empty folder: that is the part to cut then. What is left
    // starts with "type/", with one slash or two before it.
    const std::string folder = resDir.empty() ? std::string(".") : resDir;
    if (path.compare(0, folder.size(), folder) != 0) return std::string();
    // Starting right after the folder skips one slash or several and also works when the folder
    // itself ends in a slash.
    const size_t from = path.find_first_not_of('/', folder.size());
    return from == std::string::npos ? std::string() : "/~/" + path.substr(from);
}

// ---------------------------------------------------------------- JSON forms

void DriverUtil::domainToJson(const lonstack::LtDomainConfiguration* domain, json::Value& out)
{
    // Without a domain the output keeps what it held before; no empty members are written.
    if (!domain) return;
    const lonstack::LtDomain& id = domain->getDomain();
    std::string hex;
    util::BinaryUtils::bufferToString(hex, id.getData(), static_cast<uint32_t>(id.getLength()), " ");
    // The key is written as the host has always read it.
    out["DoaminId"] = hex;
    out["DomainLength"] = decimal(id.getLength());
    out["Subnet"] = decimal(domain->getSubnet());
    out["NodeId"] = decimal(domain->getNode());
}

void DriverUtil::nodeStatusToJson(const lonstack::LtStatus* status, json::Value& out)
{
    // The counters become decimal text, while cause, state, error and model go through the text
    // tables and fall back to their numbers.
    if (!status) return;
    out["transmissionErrors"] = decimal(status->getTransmitErrors());
    out["transmitTimeouts"] = decimal(status->getTransmitTimeouts());
    out["receiveTransactionFulls"] = decimal(status->getReceiveTransactionFulls());
    out["lostMessages"] = decimal(status->getLostMessages());
    out["missedMessages"] = decimal(status->getMissedMessages());
    out["resetCause"] = resetCauseToString(status->getResetCause());
    out["state"] = nodeStateToString(status->getNodeState());
    out["error"] = errorToString(status->getErrorLog());
    out["model"] = modelToString(status->getModelNumber());
}

void DriverUtil::linkStatisticsToJson(lonstack::LtLink* link, json::Value& out)
{
    // The statistics come from LtLinkBase; for a null link or one of another kind the output stays
    // unchanged.
    auto* base = dynamic_cast<lonstack::LtLinkBase*>(link);
    if (!base) return;
    lonstack::LtLinkStats stats(false);
    base->getStatistics(stats);
    for (const LinkLabel& entry : kLinkStatistics) out[entry.label] = decimal(stats.get(entry.counter));
}

void DriverUtil::ipChannelStatisticsToJson(const base::Buffer& block, bool combinedAverages, json::Value& out)
{
    // This one test stands for all the reads below, which go up to index 29, the bytes 116 to 119.
    // A block that is too short yields just the "error" member.
    if (block.getSize() < static_cast<uint32_t>(lonstack::LtIpLogicalChannel::STATISTICS_SIZE)) {
        out["error"] = true;
        return;
    }
    const uint8_t* words = block.getData();
    for (const StatisticLabel& entry : kIpStatistics) writeStatistic(entry, words, out);
    if (combinedAverages) {
        for (const StatisticLabel& entry : kCombinedAverages) writeStatistic(entry, words, out);
    } else {
        for (const StatisticLabel& entry : kSplitAverages) writeStatistic(entry, words, out);
    }
}

bool DriverUtil::readJsonFile(const std::string& fileName, json::Value& value)
{
    return json::JsonFileReader().load(fileName.c_str(), value);
}

// ---------------------------------------------------------------- texts of codes

std::string DriverUtil::errorToString(int32_t code) { return textOrNumber(kErrors, code); }

std::string DriverUtil::modelToString(int32_t code) { return textOrNumber(kModels, code); }

std::string DriverUtil::nodeStateToString(int32_t code) { return textOrNumber(kNodeStates, code); }

// An exact match comes first. After that the masks are tried in order: 28 leaves 0 with the first
// two and 12 with 0x0C, hence "Watchdog"; 52 leaves the unlisted 4 with 0x0C but 20 with 0x14,
// hence "Software".
std::string DriverUtil::resetCauseToString(int32_t cause)
{
    if (const char* exact = findText(kResetCauses, cause)) return exact;
    // A cause with more bits set: the first of these masks that leaves a known cause names it.
    for (const int32_t mask : {0x01, 0x02, 0x0C, 0x14}) {
        const int32_t masked = cause & mask;
        // Without this test a mask that leaves 0 would be reported as "Cleared".
        if (masked > 0)
            if (const char* text = findText(kResetCauses, masked)) return text;
    }
    return std::to_string(cause);
}

const std::string& DriverUtil::routerTypeToString(int32_t type)
{
    // A static empty text, because the method returns a reference that must stay valid after the
    // call.
    static const std::string none;
    return type >= 0 && type < 4 ? kRouterTypes[type] : none;
}

const std::string& DriverUtil::routerSideToString(int32_t side)
{
    static const std::string none;
    return side >= 0 && side < 2 ? kRouterSides[side] : none;
}

// The text must match exactly, including upper and lower case. Anything else gives 5, which is
// none of the valid codes.
int32_t DriverUtil::routerTypeFromString(const std::string& text)
{
    for (int32_t i = 0; i < 4; ++i)
        if (kRouterTypes[i] == text) return i;
    return kUnknownRouterType;
}

int32_t DriverUtil::routerSideFromString(const std::string& text)
{
    for (int32_t i = 0; i < 2; ++i)
        if (kRouterSides[i] == text) return i;
    return kUnknownRouterSide;
}

// ---------------------------------------------------------------- transceivers

void DriverUtil::getTransceiverNamesById(int32_t id, std::string& media, std::string& transceiver)
{
    // Both outputs are set before the first return, so callers never keep old texts.
    media = str_unknown;
    transceiver = str_unknown;
    if (id == -1) return;
    media = mediaOf(id);
    const std::string name = lonstack::LtXcvrId::getXcvrName(id);
    // An id without a name of its own takes its medium as the name. Slashes become underscores, so
    // "TP/FT-10" reads "TP_FT-10"; getTransceiverIdByName turns them back.
    transceiver = slashesAs(name == lonstack::LtXcvrId::NOT_DEFINED ? media : name, '/', '_');
}

int32_t DriverUtil::getTransceiverIdByName(const std::string& transceiver)
{
    const std::string name = slashesAs(transceiver, '_', '/');
    for (int id = 0; id <= lonstack::LtXcvrId::MAX_ID; ++id) {
        // Not each id up to MAX_ID needs to have data or a name, so both are tested before the
        // comparison.
        const lonstack::LtXcvrIdData* data = lonstack::LtXcvrId::getXcvrIdData(id);
        if (data && data->name && name == data->name) return data->id;
    }
    return -1;
}

std::string DriverUtil::getMediaFromTransceiverName(const std::string& transceiver)
{
    const int32_t id = getTransceiverIdByName(transceiver);
    // An unknown name gives an empty text, whereas a known id without a listed medium gives
    // "Unknown".
    return id < 0 ? std::string() : std::string(mediaOf(id));
}

void DriverUtil::getTransceiverNamesByProgId(const base::ProgId& progId, std::string& media, std::string& transceiver)
{
    // The id is a single byte of the program id and so lies between 0 and 255; the -1 for "no id"
    // cannot occur here.
    getTransceiverNamesById(progId.getData()[base::ProgId::ChannelIdPos], media, transceiver);
}

void DriverUtil::getTransceiverNames(lonstack::LtLogicalChannel* channel, std::string& media,
                                     std::string& transceiver)
{
    media = str_unknown;
    transceiver = str_unknown;
    if (channel) getTransceiverNamesById(channel->getXcvrId(), media, transceiver);
}

// On false both outputs are left as they were, unlike the methods above, which set them to
// "Unknown".
bool DriverUtil::getTransceiverNamesOfIface(const schema::Iface& iface, std::string& media, std::string& transceiver)
{
    const schema::Iface::Meta* meta = metaOf(iface);
    if (!meta || !meta->getHardwareSubType()) return false;
    const int32_t id = getTransceiverIdByName(*meta->getHardwareSubType());
    if (id < 0) return false;
    getTransceiverNamesById(id, media, transceiver);
    return true;
}

int32_t DriverUtil::getTransceiverIdFromCommParams(const lonstack::LtCommParams& params)
{
    int32_t found = -1;
    for (int id = 0; id <= lonstack::LtXcvrId::MAX_ID; ++id) {
        lonstack::LtCommParams candidate;
        // The search goes on after a match, so of several ids with equal parameters the highest is
        // returned.
        if (lonstack::LtXcvrId::getCommParams(id, candidate) && candidate == params) found = id;
    }
    return found;
}

// An IP channel takes any known id at once. An LT channel changes only with force or between the
// two power-line ids, and then its link gets the matching communication parameters as well.
bool DriverUtil::setTransceiverType(lonstack::LtLogicalChannel* channel, const std::string& transceiver, bool force)
{
    if (!channel) return false;
    const int32_t id = getTransceiverIdByName(transceiver);
    if (id < 0) return false;
    if (auto* ip = dynamic_cast<lonstack::LtIpLogicalChannel*>(channel)) {
        ip->setXcvrId(id);
        return true;
    }
    auto* lt = dynamic_cast<lonstack::LtLtLogicalChannel*>(channel);
    if (!lt) return false;
    const int32_t current = lt->getXcvrId();
    // Power-line channels switch between their two bands on their own; any other change
    // needs force.
    const bool bandSwitch = (current == kPowerLineSwitchA && id == kPowerLineSwitchB) ||
                            (current == kPowerLineSwitchB && id == kPowerLineSwitchA);
    // A refused change is still a success when the channel already has the wanted id.
    if (!force && !bandSwitch) return current == id;
    lt->setXcvrId(id);
    lonstack::LtCommParams params;
    auto* link = dynamic_cast<lonstack::LtLinkBase*>(lt->getLink());
    // A channel without such a link, or an id without parameters, keeps the new id and skips only
    // this write.
    if (link && lonstack::LtXcvrId::getCommParams(id, params)) {
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("[DriverUtil::setTransceiverType] Write comm params for type: %s\n",
                         LogText::excerpt(transceiver).c_str());
        link->setCommParams(params);
    }
    return true;
}

// ---------------------------------------------------------------- host interfaces

bool DriverUtil::isNetIfaceWithoutLon(const schema::Iface& iface)
{
    bool lon = false;
    // An interface that is no network interface, or has no hardware path, gives false here and in
    // isNetIfaceWithLon; the two are not opposites.
    return isNetIface(iface, lon) && !lon;
}

bool DriverUtil::isNetIfaceWithLon(const schema::Iface& iface)
{
    bool lon = false;
    return isNetIface(iface, lon) && lon;
}

bool DriverUtil::isNotLonUsbIface(const schema::Iface& iface)
{
    static constexpr int32_t lonVendor = 0x0920;
    static constexpr int32_t lonProduct = 0x7500;
    const schema::Iface::Meta* meta = metaOf(iface);
    // Anything but a serial interface with USB data counts as not LON.
    if (!meta || meta->getClass() != schema::Iface::Meta::C_Tty || !meta->getUsb()) return true;
    const schema::fragment::IfaceUSB* usb = meta->getUsb();
    // Both ids must be present and equal; an interface that lacks one of them is not taken for LON
    // hardware.
    const bool lonUsb = meta->hasVendorId() && meta->getVendorId() == lonVendor && usb->hasProductId() &&
                        usb->getProductId() == lonProduct;
    return !lonUsb;
}

// ---------------------------------------------------------------- IPv4

uint32_t DriverUtil::fromDottedAddress(const std::string& text)
{
    in_addr parsed{};
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
}

std::string DriverUtil::toDottedAddress(uint32_t address)
{
    in_addr value{};
    value.s_addr = htonl(address);
    // INET_ADDRSTRLEN covers the longest dotted address together with its closing zero.
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &value, text, sizeof text) ? std::string(text) : std::string();
}

bool DriverUtil::isValidIpAddress(uint32_t address)
{
    return address != 0 && address != 0x7F000001u && address != 0xFFFFFFFFu;
}

uint32_t DriverUtil::getIpAddressFromInterface(const std::string& text)
{
    // The text may be an address or the name of an interface. For a name inet_addr returns
    // 0xFFFFFFFF, which isValidIpAddress rejects, so the lookup by name follows.
    const uint32_t read = ntohl(::inet_addr(text.c_str()));
    if (isValidIpAddress(read)) return read;
    std::vector<base::AddressIp4> addresses;
    if (base::NetworkInterface::getAddresses(text, addresses) && !addresses.empty()) {
        if (Logger::debugOn())
            Logger::debug("DriverUtil::getIpAddressFromInterface, Get far IP addresses from %s\n",
                          LogText::excerpt(text).c_str());
        // An interface with several addresses is represented by the first one.
        return ntohl(::inet_addr(addresses.front().toString().c_str()));
    }
    return read;
}

} // namespace lon_driver
} // namespace kest
