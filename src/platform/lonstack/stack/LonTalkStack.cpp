/*
 * Looks up a node's native link; a missing channel or a link of another type gives null.
 */
#include "platform/lonstack/stack/LonTalkStack.h"

#include "platform/lonstack/channel/LtLogicalChannel.h"

namespace lonstack {

LtLinkBase* LonTalkStack::getLink() const
{
    LtLogicalChannel* channel = getChannel();
    return channel != nullptr ? dynamic_cast<LtLinkBase*>(channel->getLink()) : nullptr;
}

} // namespace lonstack
