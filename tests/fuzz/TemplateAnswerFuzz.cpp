// libFuzzer entry for the host's answers to a device's template and type requests; not
// part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/TemplateAnswerFuzz.cpp -Lbuild/<dir>/src/kest -lkest -o template_answer_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/kest ./template_answer_fuzz -max_len=4096
// The first byte picks the request (template or type name); the rest is the answer's
// body, sent back with the request's message id.
#include "fuzz/FuzzDriver.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Remembers the message id of the last GET the driver sent.
class LastGet : public kest::base::MessageRouter {
public:
    bool send(kest::base::Message* message) override
    {
        auto* request = dynamic_cast<kest::rest::RestRequest*>(message);
        if (request && request->getMethod() == kest::rest::GET) lastId = request->getMsgId();
        delete message;
        return true;
    }
    int64_t lastId = -1;
};

using kest::fuzz::FuzzDriver;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LastGet router;
    static FuzzDriver* driver = [] {
        auto* d = new FuzzDriver();
        d->setMessageRouter(&router);
        kest::rest::RestRequest put;
        put.parse(R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/x/y","programId":"9FFFFF0500000000"}}})");
        d->process(put);
        return d;
    }();
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    kest::driver::Device* device = driver->getDevice("5");
    if (size == 0 || !device) return 0;
    if (data[0] & 1)
        device->requestTemplate();
    else
        device->requestTypeForProgId();
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    kest::rest::RestRequest answer;
    if (answer.parse("{\"msgID\":" + std::to_string(router.lastId) + ",\"body\":" + body + "}")) driver->process(answer);
    return 0;
}
