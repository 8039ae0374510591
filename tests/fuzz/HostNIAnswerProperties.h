#pragma once

// What must hold whatever the devices answer the host network interface: simulated devices
// answer its requests cut or padded to a length the input gives, or refused, and the stack
// hands it responses of any code and length under a caller's tag. A request that succeeds
// takes only what its answer held, one that fails leaves the caller's values as they were,
// and each response reaches exactly the callback its code names, with a value that lies
// inside it. The seeded fuzz test and the libFuzzer entry check the same. Needs the LON
// driver's code and the virtual network.

#include "OXA_driver/HostCallbacks.h"
#include "OXA_driver/HostNI.h"
#include "fuzz/FuzzSeeds.h"
#include "fuzz/LonFuzzRig.h"
#include "kest/base/Buffer.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/sim/SimFaults.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

// What the callbacks were given for the caller's tag, copied while the response lived.
struct AnswerRecord {
    std::mutex mutex;
    std::vector<std::string> calls;

    static AnswerRecord& get()
    {
        static AnswerRecord record;
        return record;
    }
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

inline std::string answerHex(const uint8_t* data, size_t length)
{
    return util::BinaryUtils::toString(base::Buffer(data, static_cast<uint32_t>(length)), "");
}

// A configured device with two variables and a router, and the host network interface in
// domain 11.
class HostNIAnswerRig : public LonFuzzRig {
public:
    static constexpr int kCallerTag = 42;

    HostNIAnswerRig() : LonFuzzRig("hostni_answer_fuzz", description())
    {
        const byte domainId[] = {0x11};
        lonstack::LtDomain own;
        own.setDomain(domainId, 1);
        ni->updateDomainConfiguration(0, lonstack::LtDomainConfiguration(0, &own, nullptr, 1, 126, 0), false, false);
        ni->goConfigured();
        ni->setOffline(false);
        // What whole answers hold, as the devices give them.
        CMutexLock guard;
        HostNI* host = HostNI::getHostNI(guard);
        if (!host) return;
        fullVersion.resize(5);
        host->queryFullVersion(&fcu1(), kTimer, 0, fullVersion.data(), false, false);
        host->queryVersion(&fcu1(), kTimer, 0, version, capabilities, false, false);
        lonstack::LtAddressConfiguration address(1);
        host->queryAddress(&fcu1(), kTimer, 0, address, false);
        addressBytes.resize(lonstack::LtAddressConfiguration::FORM1_SIZE);
        address.toLonTalk(addressBytes.data(), static_cast<int>(addressBytes.size()), 1);
        lonstack::LtNetworkVariableConfiguration nv(0, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
        host->queryNvConfig(&fcu1(), kTimer, 0, nv, false);
        nvSelector = nv.getSelector();
    }

    static const lonstack::LtUniqueId& fcu1()
    {
        static const lonstack::LtUniqueId id(reinterpret_cast<const byte*>("\x0A\x00\x00\x00\x00\x01"));
        return id;
    }
    static const lonstack::LtUniqueId& rtr1()
    {
        static const lonstack::LtUniqueId id(reinterpret_cast<const byte*>("\x0A\x00\x00\x00\x00\x10"));
        return id;
    }

    void clear()
    {
        for (const char* node : {"fcu1", "rtr1"}) network().clearFaults(node);
    }

    // The callbacks that record what reaches them under the caller's tag.
    static const lon_driver::HostNiCallbacks& recorder()
    {
        static const lon_driver::HostNiCallbacks callbacks = {
            [](int32_t tag, const uint8_t* data, int32_t length, int32_t, int32_t, bool success, bool update) {
                if (tag != kCallerTag) return;
                // Read every byte it is given: one past the response shows under the sanitizers.
                std::vector<uint8_t> copy(data && length > 0 ? data : nullptr, data && length > 0 ? data + length : nullptr);
                AnswerRecord::get().add("data " + answerHex(copy.data(), copy.size()) + " " + std::to_string(length) +
                                        (success ? " ok" : " fail") + (update ? " update" : ""));
            },
            [](int32_t tag) {
                if (tag == kCallerTag) AnswerRecord::get().add("refused");
            },
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        };
        return callbacks;
    }

    static constexpr int kTimer = 1000;
    std::vector<uint8_t> fullVersion;
    int version = -1;
    int capabilities = -1;
    std::vector<uint8_t> addressBytes;
    int nvSelector = -1;

private:
    static std::string description()
    {
        return R"({
            "segments": {"tp1": {}, "tp2": {}},
            "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
            "nodes": [
                {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501",
                 "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
                 "nvs": [{"index": 0, "name": "nviValue", "dir": "in", "len": 2, "value": "0000", "selector": "0010"},
                         {"index": 1, "name": "nvoValue", "dir": "out", "len": 2, "value": "00C8", "selector": "0011"}]},
                {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401",
                 "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}],
                 "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010402",
                                               "attach": {"segment": "tp2"}}}}
            ]})";
    }
};

// What a response of the code and data must give the callbacks under the caller's tag.
inline std::vector<std::string> expectedRouting(int code, const std::vector<uint8_t>& data)
{
    const int length = static_cast<int>(data.size());
    if ((code & 0x80) != 0) {
        const int n = std::max(0, length - 1);
        return {"data " + answerHex(data.data() + (n > 0 ? 1 : 0), static_cast<size_t>(n)) + " " + std::to_string(n) +
                " ok"};
    }
    if ((code & 0x20) != 0) {
        const int skip = length > 0 && data[0] == 255 ? 3 : 1;
        const int n = std::max(0, length - skip);
        return {"data " + (n > 0 ? answerHex(data.data() + skip, static_cast<size_t>(n)) : std::string()) + " " +
                std::to_string(n) + " ok"};
    }
    if (code == 0) return {"refused"};
    return {};
}

// One input: up to 12 steps, each a request whose answer its bytes shape, or a response of
// their code and length handed to the node.
inline std::string hostNiAnswerFault(HostNIAnswerRig& rig, std::string_view input)
{
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < input.size() ? static_cast<uint8_t>(input[at++]) : 0; };
    const auto* savedDevice = lon_driver::hostDeviceCallbacks();
    const auto* savedNi = lon_driver::hostNiCallbacks();
    lon_driver::installHostCallbacks(savedDevice, &HostNIAnswerRig::recorder());
    std::string report;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        if (!ni) report = "no host node";
        for (int step = 0; ni && report.empty() && step < 12 && at < input.size(); ++step) {
            const int op = next() % 8;
            const uint8_t how = next();
            const int length = how >= 0xF8 ? -1 : (how >= 0xF0 ? -2 : how % 24);
            const bool refused = length == -1;
            const bool cut = length >= 0;
            const std::string where = "step " + std::to_string(step) + " op " + std::to_string(op) + " length " +
                                      std::to_string(length) + ": ";
            uint8_t mark[16];
            std::memset(mark, 0x5A, sizeof(mark));
            uint8_t out[16];
            std::memcpy(out, mark, sizeof(out));
            // The answer as the device sent it: its whole form cut or padded with zeros.
            auto shaped = [&](const std::vector<uint8_t>& whole) {
                std::vector<uint8_t> bytes = whole;
                if (cut) bytes.resize(static_cast<size_t>(length), 0);
                return bytes;
            };
            switch (op) {
            case 0: { // a value after its index echo, into a buffer of 0 to 3 bytes
                const int capacity = next() % 4;
                rig.answer("fcu1", 0x73, length);
                const int copied = ni->fetchNvValue(&rig.fcu1(), 1, rig.kTimer, 0, out, capacity, false);
                const std::vector<uint8_t> answer = shaped({0x01, 0x00, 0xC8});
                const int held = static_cast<int>(answer.size()) - 1;
                if (refused || held < 0) {
                    if (copied != -1) report = where + "a value without answer";
                } else if (copied != std::min(capacity, held)) {
                    report = where + "copied " + std::to_string(copied);
                } else if (copied > 0 && std::memcmp(out, answer.data() + 1, static_cast<size_t>(copied)) != 0) {
                    report = where + "the value " + answerHex(out, static_cast<size_t>(copied));
                }
                if (report.empty() && std::memcmp(out + std::max(copied, 0), mark, sizeof(out) - static_cast<size_t>(std::max(copied, 0))) != 0)
                    report = where + "written past what was copied";
                break;
            }
            case 1: { // the full version: at most 5 bytes
                rig.answer("fcu1", 0x59, length);
                const bool ok = ni->queryFullVersion(&rig.fcu1(), rig.kTimer, 0, out, false, false);
                const std::vector<uint8_t> answer = shaped(rig.fullVersion);
                const size_t copied = std::min<size_t>(5, answer.size());
                if (ok == refused) report = where + (ok ? "a refused request succeeded" : "an answer failed");
                else if (ok && std::memcmp(out, answer.data(), copied) != 0) report = where + "the version";
                if (report.empty() && std::memcmp(out + (ok ? copied : 0), mark, sizeof(out) - (ok ? copied : 0)) != 0)
                    report = where + "written past the answer";
                break;
            }
            case 2: { // the management version
                rig.answer("fcu1", 0x60, length);
                int version = 0x5A;
                int capabilities = 0x5A;
                const bool ok = ni->queryVersion(&rig.fcu1(), rig.kTimer, 0, version, capabilities, false, false);
                // A refusal comes with code 0: a device of the first version.
                const bool whole = !cut || length >= 4;
                if (!ok) report = where + "the request failed";
                else if (refused && (version != 1 || capabilities != 0)) report = where + "a refusal is no version 1";
                else if (!refused && whole && (version != rig.version || capabilities != rig.capabilities))
                    report = where + "version " + std::to_string(version);
                else if (!refused && !whole && (version != 0x5A || capabilities != 0x5A))
                    report = where + "a short answer was taken";
                break;
            }
            case 3: { // an address entry: five bytes
                rig.answer("fcu1", 0x67, length);
                lonstack::LtAddressConfiguration entry(1);
                entry.setNode(77);
                const bool ok = ni->queryAddress(&rig.fcu1(), rig.kTimer, 0, entry, false);
                const bool whole = !refused && (!cut || length >= 5);
                uint8_t bytes[5] = {};
                entry.toLonTalk(bytes, 5, 1);
                if (ok && !whole) report = where + "a short entry was taken";
                else if (!ok && entry.getNode() != 77) report = where + "a failure changed the entry";
                else if (ok && std::memcmp(bytes, rig.addressBytes.data(), 5) != 0) report = where + "the entry";
                break;
            }
            case 4: { // a variable's configuration: three bytes, more for an alias
                rig.answer("fcu1", 0x68, length);
                lonstack::LtNetworkVariableConfiguration entry(0, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
                entry.setSelector(0x0777);
                const bool ok = ni->queryNvConfig(&rig.fcu1(), rig.kTimer, 0, entry, false);
                if (ok && (refused || (cut && length < 3))) report = where + "a short entry was taken";
                else if (!ok && entry.getSelector() != 0x0777) report = where + "a failure changed the entry";
                else if (ok && entry.isAlias() != (cut && length > 3)) report = where + "alias as its length says";
                else if (ok && entry.getSelector() != rig.nvSelector) report = where + "the selector";
                else if (ok && entry.getIndex() != 0) report = where + "the index";
                break;
            }
            case 5: { // a router table segment: exactly 8 bytes
                rig.answer("rtr1", 0x7B, length);
                const bool ok = ni->queryRouterTable(&rig.rtr1(), rig.kTimer, 0, {}, out, false, false);
                if (ok && (refused || (cut && length != 8))) report = where + "a table of another size was taken";
                else if (!ok && !refused && (!cut || length == 8)) report = where + "a whole table failed";
                else if (!ok && std::memcmp(out, mark, sizeof(out)) != 0) report = where + "a failure changed the table";
                break;
            }
            default: { // a response of any code and length handed to the node under the caller's tag
                const int code = next();
                std::vector<uint8_t> data(static_cast<size_t>(how % 12));
                for (uint8_t& b : data) b = next();
                auto* response = new lonstack::LtRespIn();
                response->setCode(code);
                response->setData(data.data(), static_cast<int>(data.size()));
                lonstack::LtMsgTag tag(HostNIAnswerRig::kCallerTag);
                AnswerRecord::get().take();
                ni->respArrives(&tag, response);
                const std::vector<std::string> got = AnswerRecord::get().take();
                if (got != expectedRouting(code, data)) {
                    report = where + "code " + std::to_string(code) + " data " + answerHex(data.data(), data.size()) +
                             " gave";
                    for (const std::string& g : got) report += " [" + g + "]";
                }
                break;
            }
            }
            rig.clear();
        }
    }
    lon_driver::installHostCallbacks(savedDevice, savedNi);
    return report;
}

inline const FuzzInputs& hostNiAnswerInputs()
{
    static const FuzzInputs inputs{
        {
            // every request with its whole answer
            std::string("\x00\xF0\x02\x01\xF0\x02\xF0\x03\xF0\x04\xF0\x05\xF0", 13),
            // cut one byte short, or refused
            std::string("\x00\x02\x03\x01\x04\x02\x03\x03\x04\x04\x02\x05\x07", 13),
            std::string("\x00\xF8\x01\x01\xF8\x02\xF8\x03\xF8\x04\xF8\x05\xF8", 13),
            // padded
            std::string("\x00\x09\x03\x01\x09\x02\x09\x03\x09\x04\x09\x05\x09", 13),
            // responses: a variable's value, a fetch with an escaped echo, a refusal, another failure
            std::string("\x06\x03\x85\x07\xAA\xBB\x07\x04\x33\xFF\x00\x10\x55\x06\x00\x00\x07\x00\x13", 19),
            // an escaped echo cut short, and a success without data
            std::string("\x06\x02\x33\xFF\x00\x07\x01\x33\x10", 9),
        },
        {std::string("\xF0", 1), std::string("\xF8", 1), std::string("\x85", 1), std::string("\x33", 1),
         std::string("\xFF", 1), std::string("\x08", 1), std::string("\x05", 1)},
        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x20\x33\x80\x85\xF0\xF8\xFF", 17)};
    return inputs;
}

} // namespace fuzz
} // namespace kest
