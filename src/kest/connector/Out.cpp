#include "kest/connector/Out.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/connector/Socket.h"
#include "kest/rest/RestRequest.h"

#include <string>

namespace kest {
namespace connector {

using base::Logger;

Out::~Out() { stop(); }

void Out::processRest(rest::RestRequest& request)
{
    std::string text = request.toString();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Out::processRest] write [%s]\n", base::LogText::excerpt(text).c_str());
    if (!_socket) return;
    text.push_back('\0');
    if (_socket->write(text)) return;
    text.pop_back();
    Logger::warning("[Out::processRest] cannot write to the host - message lost: %s\n",
                    base::LogText::excerpt(text).c_str());
}

} // namespace connector
} // namespace kest
