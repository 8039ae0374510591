#include "kest/driver/Channel.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/FieldRest.h"

#include <set>
#include <string>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

namespace {
const std::string sNoLabel = "No Label";

std::string labelOf(const schema::Object::Meta* meta)
{
    const std::string* label = meta ? meta->getLabel() : nullptr;
    return LogText::excerpt(label ? *label : sNoLabel);
}
} // namespace

Channel::Channel() = default;
Channel::~Channel() = default;

void Channel::processRestGet(rest::RestRequest& request) { FieldRest::get(*this, request); }

void Channel::processRestPutFragment(rest::RestRequest& request)
{
    FieldRest::putFragment(*this, request, DT_Channel, "Channel");
}

void Channel::processRestDeleteFragment(rest::RestRequest& request)
{
    FieldRest::deleteFragment(*this, request, "Channel");
}

void Channel::keysUpdated() {}

void Channel::beforeDelete()
{
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    if (debug) Logger::debug("[Channel::beforeDelete] channel: %s\n", labelOf(getMeta()).c_str());
    if (Driver* driver = getDriver()) {
        for (auto& entry : driver->getDevices()) {
            Device* device = entry.second;
            if (device->getChannel() != this) continue;
            if (debug)
                Logger::debug("[Channel::beforeDelete] channel: %s, Dev: %s\n", labelOf(getMeta()).c_str(),
                              labelOf(device->getMeta()).c_str());
            device->setChannel(nullptr);
            device->setChannelLink(std::string());
        }
    }
    Document::beforeDelete();
}

void Channel::handleDriverInited()
{
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    if (debug) Logger::debug("[Channel::handleDriverInited]\n");
    CommandTable& commands = getCommandTable();
    if (commands.getMasterDoc() != this) Logger::error("[Channel::handleDriverInited] not master doc of cmdTable\n");
    if (debug)
        Logger::debug("[Channel::handleDriverInited] cmdMap.size=%ld\n", static_cast<long>(commands.getCommands().size()));
    std::set<std::string> names;
    commands.getCommandNameSet(names);
    for (const std::string& name : names) {
        if (debug) Logger::debug("[Channel::handleDriverInited] -> %s\n", LogText::excerpt(name).c_str());
        if (Command* command = commands.getCommandChangeable(name)) beforeCommandUpdate(*command, nullptr);
    }
}

} // namespace driver
} // namespace kest
