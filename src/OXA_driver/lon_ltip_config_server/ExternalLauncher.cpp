#include "OXA_driver/lon_ltip_config_server/ExternalLauncher.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/EventMessage.h"
#include "kest/base/LogText.h"

namespace kest {
namespace lon_ltip_config_server {

ExternalLauncher::~ExternalLauncher() = default;

void ExternalLauncher::notify(int, int) {}

void ExternalLauncher::run(const std::string& command, const std::vector<std::string>& arguments, int, int)
{
    m_strCommand = command;
    m_arguments = arguments;
    ++m_nRuns;
    CS_TRACE(0, "Not started: %s\n", base::LogText::excerpt(command).c_str());
    // Nothing ran, so nothing is left to wait for: the end is reported now.
    std::unique_ptr<Event> event = createEvent();
    if (event) postEvent(*event);
}

} // namespace lon_ltip_config_server
} // namespace kest
