#pragma once

// What must hold for any object reference in a host document or in a host's answer, with
// its seeds and tokens: the seeded fuzz test and the libFuzzer entry check the same. Needs
// the LON driver's code.

#include "OXA_driver/LonDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/RestClient.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

inline const FuzzInputs& hostReferenceInputs()
{
    static const FuzzInputs inputs{{"/~/7", "/~/0", "/~/", "/~", "/", "/~/12a", "/~/-3", "/~/2147483647", "/~/2147483648",
                                    "/~/99999999999999999999", "~/7", "/~/ 7", "/~/7/meta"},
                                   {"/~/", "0", "9", "2147483647", "-", "/", "~", " "},
                                   std::string("/~0123456789 -+x\x01\xc3\xa9")};
    return inputs;
}

// Decimal digits after "/~/" whose value fits an int: the id it must give; -1 for none.
inline int64_t expectedId(const std::string& text)
{
    if (text.size() < 4 || text.compare(0, 3, "/~/") != 0) return -1;
    int64_t value = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483647) return -1;
    }
    return value;
}

// Keeps what the driver sends to the host.
class KeepSent : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        sent.emplace_back(message);
        return true;
    }
    std::vector<std::unique_ptr<base::Message>> sent;
};

// The reference parsed, and given as the host's answer to each of the driver's two
// questions: a GET only for a reference, and for its id; the path only from a text.
inline std::string hostReferenceFault(std::string_view input)
{
    static KeepSent router;
    static lon_driver::LonDriver* driver = [] {
        auto* d = new lon_driver::LonDriver();
        d->setMessageRouter(&router);
        return d;
    }();
    const std::string text(input);
    const int64_t expected = expectedId(text);
    int32_t id = -5;
    const bool taken = lon_driver::LonDriver::parseObjectReference(text, id);
    if (taken != (expected >= 0)) return taken ? "taken though not a reference" : "refused a reference";
    if (taken && id != expected) return "id " + std::to_string(id);
    if (!taken && id != -5) return "a refused reference changed the id";

    router.sent.clear();
    rest::RestRequest reply;
    reply.setBody(json::Value(text));
    driver->getIfaceFromNiFaceHandler()->handleMsg(reply);
    const size_t gets = router.sent.size();
    if (gets != (taken ? 1u : 0u)) return std::to_string(gets) + " requests";
    if (taken) {
        auto* get = dynamic_cast<rest::RestRequest*>(router.sent[0].get());
        if (!get || get->getUri().toString() != "/~/" + std::to_string(expected) + "/meta/hardwarePath")
            return "wrong request";
    }
    driver->getNetworkNameInterfaceHandler()->handleMsg(reply);
    if (driver->getNiHardwarePath() != text) return "the hardware path is not the answer";
    // An answer that is no text changes nothing.
    rest::RestRequest other;
    other.setBody(json::Value(static_cast<int>(text.size())));
    driver->getNetworkNameInterfaceHandler()->handleMsg(other);
    if (driver->getNiHardwarePath() != text) return "a number changed the hardware path";
    router.sent.clear();
    return std::string();
}

} // namespace fuzz
} // namespace kest
