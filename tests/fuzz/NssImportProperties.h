#pragma once

// The LON driver's NSS import over random network databases: the bytes choose names,
// handles, domain and Neuron-ID texts, keys, routers and the subsystem tree (deep ones and
// cycles too). What the import makes must hold whatever the database.

#include "fuzz/FuzzDriver.h"
#include "fuzz/FuzzSeeds.h"

#include "OXA_driver/DriverNetwork.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/NssDbManager.h"
#include "kest/json/Value.h"
#include "platform/nss/NssDatabase.h"
#include "platform/nss/NssStandIn.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

// The input as a stream of choices; zeros once it is used up.
class Choices {
public:
    explicit Choices(std::string_view bytes) : _bytes(bytes) {}
    unsigned next() { return _at < _bytes.size() ? static_cast<unsigned char>(_bytes[_at++]) : 0u; }
    int upTo(int count) { return count <= 0 ? 0 : static_cast<int>(next() % static_cast<unsigned>(count)); }
    std::string text(const char* alphabet, int maxLength)
    {
        const std::string letters(alphabet);
        std::string out;
        const int length = upTo(maxLength + 1);
        for (int i = 0; i < length; ++i) out += letters[static_cast<size_t>(upTo(static_cast<int>(letters.size())))];
        return out;
    }

private:
    std::string_view _bytes;
    size_t _at = 0;
};

// Keys of the databases all begin so; none may reach a document.
inline const std::string kFuzzKeyMark = "K3Y";

inline std::string fuzzName(Choices& c)
{
    static const char* const fixed[] = {"N0", "ALL", "Discovered", "", "a/b", "/", "x"};
    return c.upTo(3) == 0 ? c.text("ab/.AL ", 4) : fixed[c.upTo(7)];
}

inline nss::NssSubsystem fuzzSubsystem(Choices& c, int depth)
{
    nss::NssSubsystem s(fuzzName(c));
    for (int i = c.upTo(3); i > 0; --i) s.withDevice("m", c.upTo(12) - 1);
    if (c.upTo(3) == 0) s.withRouter("r", static_cast<int16_t>(c.upTo(5) - 1));
    // Now and then a long chain, or an entry that is an ancestor again.
    if (depth < 40 && c.upTo(4) == 0) s.withSubsystem(fuzzSubsystem(c, depth + 1));
    if (depth < 3)
        for (int i = c.upTo(3); i > 0; --i) s.withSubsystem(fuzzSubsystem(c, depth + 1));
    if (c.upTo(6) == 0) s.withSubsystem(nss::NssSubsystem::reference(fuzzName(c)));
    return s;
}

inline nss::NssDatabase fuzzDatabase(std::string_view bytes)
{
    Choices c(bytes);
    nss::NssDatabase db;
    db.withLonWorksPath("C:\\LonWorks");
    const int networks = 1 + c.upTo(3);
    for (int n = 0; n < networks; ++n) {
        nss::NssNetwork network(n == 0 ? std::string("N0") : fuzzName(c));
        network.withDomain(c.text("0123456789abcdefABCDEF :-x", 16), c.upTo(20) - 1);
        std::vector<int16_t> channelHandles;
        const int channels = c.upTo(4);
        for (int k = 0; k < channels; ++k) {
            const auto channelHandle = static_cast<int16_t>(c.upTo(6) - 1);
            channelHandles.push_back(channelHandle);
            nss::NssChannel channel(fuzzName(c), static_cast<int16_t>(c.upTo(40) - 1), channelHandle);
            for (int d = c.upTo(5); d > 0; --d) {
                nss::NssDevice device(fuzzName(c), c.upTo(12) - 1);
                device.withNeuronId(c.text("0123456789abcdefABCDEF :", 14)).withAddress(
                    static_cast<int16_t>(c.upTo(256)), static_cast<int16_t>(c.upTo(128)));
                if (c.upTo(2) == 0) device.withKey(kFuzzKeyMark + c.text("0123456789ABCDEF", 12));
                if (c.upTo(5) == 0) network.withNiDevice(device.handle);
                channel.withDevice(device);
            }
            network.withChannel(channel);
        }
        // Routers between two of the channels, reported on each; a handle is one router's.
        for (int r = channels >= 2 ? c.upTo(3) : 0; r > 0; --r) {
            const int a = c.upTo(channels);
            const int b = c.upTo(channels);
            nss::NssRouter router(fuzzName(c), static_cast<int16_t>(c.upTo(4) == 0 ? c.upTo(2) - 1 : r));
            router.withClass(static_cast<int16_t>(c.upTo(7))).withSides(
                nss::NssRouterSide(channelHandles[static_cast<size_t>(a)], c.text("0123456789ABCDEF", 12), ""),
                nss::NssRouterSide(channelHandles[static_cast<size_t>(b)], c.text("0123456789ABCDEF", 12), ""));
            if (c.upTo(2) == 0) router.withKey(kFuzzKeyMark + "R" + c.text("0123456789ABCDEF", 8));
            network.channels->at(static_cast<size_t>(a)).withRouter(router);
            if (b != a) network.channels->at(static_cast<size_t>(b)).withRouter(router);
        }
        for (int s = c.upTo(4); s > 0; --s) network.withSubsystem(fuzzSubsystem(c, 1));
        db.withNetwork(network);
    }
    return db;
}

// A tag tree has no empty level.
inline bool hasEmptyLevel(const json::Value& tree)
{
    if (!tree.isObject()) return false;
    for (const auto& member : tree.getPropertyMap()) {
        if (member.first.empty() || hasEmptyLevel(member.second)) return true;
    }
    return false;
}

// What the documents must show: no key, decoded domains, tags without empty levels.
template <class Document>
std::string nssDocumentFault(const Document& document)
{
    if (!document.getCfg()) return "";
    json::Value whole;
    document.getCfg()->toJson(whole);
    const std::string text = whole.stringify(0);
    if (text.find(kFuzzKeyMark) != std::string::npos) return "a key in a document: " + text;
    const json::Value* meta = whole.getProperty("meta");
    if (!meta) return "";
    if (const json::Value* tag = meta->getProperty("tag"); tag && hasEmptyLevel(*tag)) return "an empty tag level: " + text;
    const json::Value* address = meta->getProperty("address");
    const json::Value* domain = address ? address->getProperty("domain") : nullptr;
    const json::Value* entry = domain && domain->isObject() ? domain->getProperty("0") : nullptr;
    if (entry && entry->isObject()) {
        const json::Value* id = entry->getProperty("domainId");
        const json::Value* length = entry->getProperty("domainLength");
        if (!id || !length || !id->isString() || !length->isInteger()) return "a domain entry without its values: " + text;
        if (id->asString().size() != 2 * static_cast<size_t>(length->asInt32()) || length->asInt32() > 6)
            return "a domain length that is not the id's: " + text;
    }
    return "";
}

inline size_t documentCount(const lon_driver::LonDriver& driver)
{
    return driver.getNetworks().size() + driver.getChannels().size() + driver.getDevices().size();
}

// The records of the networks named N0 that have no handle: each import makes them anew.
inline size_t withoutHandle(const nss::NssDatabase& db)
{
    size_t count = 0;
    for (const nss::NssNetwork& network : db.networks) {
        if (network.name != nss::nssText("N0") || !network.channels) continue;
        for (const nss::NssChannel& channel : *network.channels) {
            count += channel.handle <= 0 ? 1u : 0u;
            for (const nss::NssDevice& device : *channel.devices) count += device.handle <= 0 ? 1u : 0u;
            // A side is found by its router and its channel: a new channel has new sides.
            for (const nss::NssRouter& router : *channel.routers)
                count += router.handle <= 0 || channel.handle <= 0 ? 1u : 0u;
        }
    }
    return count;
}

// The start's import and two imports of N0: the second finds everything the first made that
// has a handle.
inline std::string nssImportFault(std::string_view bytes)
{
    const nss::NssDatabase db = fuzzDatabase(bytes);
    nss::NssStandIn standIn(db);
    lon_driver::NssDbManager reader(&standIn);
    Discard discard;
    lon_driver::LonDriver driver;
    driver.setMessageRouter(&discard);
    driver.setDriverMode("nss");
    driver.setNssDbManager(&reader);
    driver.importNssDatabase();
    driver.importNssDatabase("N0");
    const size_t made = documentCount(driver);
    driver.importNssDatabase("N0");
    if (documentCount(driver) != made + withoutHandle(db))
        return "a second import made " + std::to_string(documentCount(driver) - made) + " more documents, not " +
               std::to_string(withoutHandle(db));
    for (const auto& entry : driver.getNetworks())
        if (std::string fault = nssDocumentFault(*entry.second); !fault.empty()) return fault;
    for (const auto& entry : driver.getChannels())
        if (std::string fault = nssDocumentFault(*entry.second); !fault.empty()) return fault;
    for (const auto& entry : driver.getDevices())
        if (std::string fault = nssDocumentFault(*entry.second); !fault.empty()) return fault;
    return "";
}

inline const FuzzInputs& nssImportInputs()
{
    static const FuzzInputs inputs = {
        {std::string(64, '\x01'), std::string(256, '\x07'), std::string("\x02\x03\x04\x05\x06\x07\x08\x09", 8)},
        {},
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x10\x20\x30\x40\xff"};
    return inputs;
}

} // namespace fuzz
} // namespace kest
