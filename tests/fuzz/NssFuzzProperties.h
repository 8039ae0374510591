#pragma once

// What the fuzzing of the NSS reader checks, shared by the seeded tests and the libFuzzer
// entries: the network-database loader, the walk over whatever it accepts, and the
// conversion of the object server's UTF-16 texts.

#include "fuzz/FuzzSeeds.h"
#include "OXA_driver/NssDbManager.h"
#include "OXA_driver/NssString.h"
#include "kest/base/CharEncoder.h"
#include "platform/nss/NssDatabaseReader.h"
#include "platform/nss/NssStandIn.h"

#include <set>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

// The first list holds whole databases, the second fragments of their syntax and of fault paths,
// and the last string single characters, among them the byte \xff, which is never valid in UTF-8.
inline const FuzzInputs& nssDatabaseInputs()
{
    // The seeds are raw strings, so a doubled backslash reaches the loader as a JSON escape:
    // "C:\\L" is read as C:\L.
    static const FuzzInputs inputs{
        {R"({"platform": {"lcaRegistered": true, "registry": {"HKLM\\SOFTWARE\\LonWorks": {"LonWorks Path": "C:\\L"}}},
            "objectServer": {"version": "3.20", "locales": [{"name": "a"}, {"name": "b"}, {"name": "c"},
                             {"name": "d", "settings": {"8": "x", "40": 3}}]},
            "catalog": {"expectFolder": "C:\\L\\types", "handle": 5,
                        "files": [{"programId": "9000010000000000", "scope": 6, "index": 0, "name": "std.fpt"}]},
            "networks": [{"name": "Plant"}, {"name": "Office", "handle": 12, "systems": [{"domainId": "2A",
                "subsystems": [{"name": "ALL"}, {"name": "B", "appDevices": [{"name": "d", "handle": 10}],
                                "routers": [{"name": "r", "handle": 7}], "subsystems": [{"name": "F"}]}]}],
              "niDevices": [{"deviceHandle": 10}, {"otherKind": true}],
              "channels": [{"name": "TP1", "transceiverId": 4, "handle": 1,
                "devices": [{"name": "d", "handle": 10, "node": 3, "subnet": 1, "neuronId": "05001A2B3C4D",
                             "programId": "9000010000000000", "template": {"first": "T", "second": "E"},
                             "authenticationKey": "00"}],
                "routers": [{"name": "r", "handle": 7, "routerClass": 4, "sides": [
                  {"channel": 1, "neuronId": "01", "programId": "80"}, {"channel": 2, "neuronId": "02"}]}]},
                {"name": "TP2", "handle": 2, "devices": null}]}],
            "faults": [{"at": "networks[Office].channels[2].devices", "code": "80004003", "call": 1}]})",
         R"({"objectServer": {"alreadyOpen": true, "offersNetworks": true},
             "networks": [{"name": "N", "systems": [{}], "channels": [{"routers": [{"sides": [{}, null]}]}]}]})",
         R"({"networks": [{"name": "N", "systems": [{"subsystems": [{"name": "a", "subsystems": [{"name": "b",
             "subsystems": [{"name": "c"}]}]}]}]}], "faults": [{"at": "networks.systems.item", "code": 5}]})"},
        {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-1", "32768", "2147483648", "\"name\":",
         "\"handle\":", "\"channels\":", "\"devices\":", "\"routers\":", "\"sides\":", "\"subsystems\":",
         "\"systems\":", "\"niDevices\":", "\"faults\":", "\"at\":", "\"code\":", "\"call\":", "\"version\":",
         "\"locales\":", "\"settings\":", "\"Office\"", "\\ud800", "networks[Office]", ".channels[2]", ".devices"},
        std::string("{}[]\":,.-0123456789 ABCDEFabcdefnrstul\\[]\x01\xc3\xa9\xff")};
    return inputs;
}

inline const FuzzInputs& nssTextInputs()
{
    // Each text gives its length because it holds NUL bytes, at which a plain literal would end.
    // The second seed is split before "b", since b is a hexadecimal digit and would otherwise be
    // taken into the escape \xd8.
    static const FuzzInputs inputs{
        {std::string("O\0f\0f\0i\0c\0e\0", 12), std::string("a\0\x00\xd8" "b\0", 6),
         std::string("\x3d\xd8\x00\xde", 4), std::string("\x00\xdc\x00\xd8\x00\xd8\x00\xdc", 8),
         std::string("\xfc\0r\0", 4)},
        {std::string("\x00\xd8", 2), std::string("\x00\xdc", 2), std::string("\xff\xdb", 2), std::string("\xff\xdf", 2),
         std::string("\0\0", 2), std::string("a\0", 2)},
        std::string("\x00\xd8\xdc\xdb\xdf\x41\x61\xff\x20", 9)};
    return inputs;
}

// Counts what a walk hands on.
struct NssWalkCounts {
    int networks = 0;
    // Ids given out so far. They are kept from one walk to the next, so no id is given twice.
    std::set<int> channelIds;
    // Adds up over all walks: a channel whose network id is not 1, or a device or router whose
    // channel id is not in the set.
    int badChannelIds = 0;

    // The callbacks capture nothing and reach this object only through the context pointer, so it
    // must stay alive and in place while the reader can still call back.
    void attach(lon_driver::NssDbManager& reader)
    {
        reader.setCallbackContext(this);
        reader.setNetworkCallback([](void* c, lon_driver::NetworkParameter*) {
            ++static_cast<NssWalkCounts*>(c)->networks;
            return 1;
        });
        // The id grows with the set: the first channel gets 1000, the next 1001. Starting at 1000
        // keeps channel ids apart from the network id 1, so a device or router that carries the
        // network's id is noticed.
        reader.setChannelCallback([](void* c, lon_driver::ChannelParameter* r) {
            auto* self = static_cast<NssWalkCounts*>(c);
            const int id = 1000 + static_cast<int>(self->channelIds.size());
            self->channelIds.insert(id);
            if (r->networkId != 1) ++self->badChannelIds;
            return id;
        });
        // The id must already be in the set, so this also requires that a channel is reported
        // before its devices.
        reader.setDeviceCallback([](void* c, lon_driver::DeviceParameter* r) {
            auto* self = static_cast<NssWalkCounts*>(c);
            if (self->channelIds.count(r->channelId) == 0) ++self->badChannelIds;
            return 0;
        });
        reader.setRouterCallback([](void* c, lon_driver::RouterParameter* r) {
            auto* self = static_cast<NssWalkCounts*>(c);
            if (self->channelIds.count(r->channelId) == 0) ++self->badChannelIds;
            return 0;
        });
        reader.setUpdateSubsystemCallback([](void*, lon_driver::UpdateSubsystemParameter*) { return 0; });
    }
};

// A text is taken or refused with a reason, never both; what is taken can be walked by every
// network name, and without faults every network is reported by name.
inline std::string nssDatabaseFault(std::string_view text)
{
    nss::NssDatabase db;
    const nss::NssDatabaseReader::Result read = nss::NssDatabaseReader::readText(std::string(text), db);
    // Both values are equal in the two valid cases: taken with an empty error, or refused with a
    // reason.
    if (read.ok != read.error.empty()) return "result and reason disagree: " + read.error;
    if (!read.ok) return db.networks.empty() ? "" : "a refused text left networks behind";
    nss::NssStandIn standIn(db);
    lon_driver::NssDbManager reader(&standIn);
    NssWalkCounts counts;
    counts.attach(reader);
    // The walk goes on even when the start does not end in INIT_DONE; only the count of networks
    // depends on it.
    const int started = reader.init();
    reader.getNetworks(nullptr);
    // Compared before the walks by name below, because the same counter goes on growing there. A
    // database with faults is left out, since a fault may keep a network from being reported.
    if (started == lon_driver::NssDbManager::INIT_DONE && db.faults.empty() &&
        counts.networks != static_cast<int>(db.networks.size()))
        return "networks reported by name: " + std::to_string(counts.networks) + " of " +
               std::to_string(db.networks.size());
    // The stored names are UTF-16, so each is converted first. The temporary string lives until
    // the call returns, which is as long as its c_str() is needed here.
    for (const nss::NssNetwork& network : db.networks) reader.getNetworks(lon_driver::NssString::toNarrow(network.name).c_str());
    if (counts.badChannelIds != 0) return "a record carries an id no callback gave";
    return "";
}

// Little-endian UTF-16 units: the narrow text is valid UTF-8 with one character for every
// unit outside a surrogate and every whole surrogate pair.
inline std::string nssTextFault(std::string_view bytes)
{
    std::u16string units;
    // An odd last byte is dropped, and fewer than two bytes give no unit. The casts to unsigned
    // char prevent sign extension: the bytes FC 00 must give 0x00FC, not 0xFFFC.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    uint32_t expected = 0;
    // Lone surrogates add nothing. The units DC00 D800 D800 DC00 give 1: the first is a low one
    // alone, the second has no low one after it, and the last two form a pair. A zero unit counts
    // as a character, so the converter may not stop at it.
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                ++expected;
                // Steps over the low half, which belongs to the character just counted.
                ++i;
            }
        } else if (u < 0xDC00 || u > 0xDFFF) {
            ++expected;
        }
    }
    const std::string narrow = lon_driver::NssString::toNarrow(units);
    // Checked before the length, so that characters are counted only in well-formed text.
    if (!base::isValidUtf8(narrow)) return "not UTF-8";
    const uint32_t length = base::utf8strlen(narrow);
    if (length != expected)
        return "characters: " + std::to_string(length) + ", expected " + std::to_string(expected);
    return "";
}

} // namespace fuzz
} // namespace kest
