#include "kest/connector/OutBase.h"

#include "kest/base/Logger.h"
#include "kest/connector/OutFence.h"
#include "kest/rest/RestRequest.h"

namespace kest {
namespace connector {

using base::Logger;

void OutBase::process(base::Message& message)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[OutBase::process]\n");
    if (auto* request = dynamic_cast<rest::RestRequest*>(&message))
        processRest(*request);
    else if (auto* fence = dynamic_cast<OutFence*>(&message))
        fence->reached();
}

} // namespace connector
} // namespace kest
