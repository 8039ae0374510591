/*
 * Carries frames between the clients of a channel and its medium. The member list is shared state:
 * attach and detach build a new list under the mutex and publish it, while transmit and receive
 * walk the list they took at their start, with the mutex free. Each delivery ends in a client's
 * handler, either as a copy posted to its strand or, for a batch, directly on the calling thread.
 */
#include "platform/lonstack/engine/LtLre.h"

#include "platform/lonstack/engine/Strand.h"

namespace lonstack {

void LtLreClient::deliver(const LtPacket& packet)
{
    // The closure owns its copy: one copy per receiving client.
    auto copy = std::make_shared<LtPacket>(packet);
    Handler* handler = &_handler;
    _strand->post([handler, copy] { (*handler)(*copy); });
}

void LtLreClient::deliverHere(const std::vector<LtPacket>& packets)
{
    // One turn for them all spares the copies and the thread switch of a
    // post, and the application hears of them with one wake.
    if (!_strand->runHereIfIdle([this, &packets] {
            for (const LtPacket& packet : packets) _handler(packet);
        }))
        for (const LtPacket& packet : packets) deliver(packet);
}

void LtLre::attach(const std::shared_ptr<LtMedium>& medium, const std::shared_ptr<LtLreClient>& client)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Copied rather than extended, because a delivery may still be walking the published list.
    auto next = std::make_shared<Members>(*_members);
    next->push_back({medium, client});
    _members = next;
}

void LtLre::detach(const LtLreClient* client)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Every entry of the client is left out; an unknown client changes nothing. A delivery that
    // took its snapshot earlier can still reach the detached client.
    auto next = std::make_shared<Members>();
    for (const Member& member : *_members)
        if (member.client.get() != client) next->push_back(member);
    _members = next;
}

std::shared_ptr<const LtLre::Members> LtLre::snapshot() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _members;
}

int LtLre::clientCount() const { return static_cast<int>(snapshot()->size()); }

int LtLre::clientCount(const LtMedium* medium) const
{
    int count = 0;
    for (const Member& member : *snapshot())
        if (member.medium.get() == medium) ++count;
    return count;
}

bool LtLre::transmit(const LtLreClient* from, const LtPacket& packet)
{
    const auto members = snapshot();
    const LtMedium* medium = nullptr;
    std::shared_ptr<LtMedium> owner;
    // No early exit: for a client attached more than once, the last entry picks the medium.
    for (const Member& member : *members)
        if (member.client.get() == from) {
            owner = member.medium;
            medium = owner.get();
        }
    if (medium == nullptr) return false;
    // The other clients get the frame before the medium does, so a false result from the medium
    // does not mean that nobody received it.
    for (const Member& member : *members)
        if (member.medium.get() == medium && member.client.get() != from) member.client->deliver(packet);
    return owner->transmit(packet);
}

void LtLre::receive(const LtMedium* from, const LtPacket& packet)
{
    const auto members = snapshot();
    for (const Member& member : *members)
        if (member.medium.get() == from) member.client->deliver(packet);
}

void LtLre::receiveHere(const LtMedium* from, const std::vector<LtPacket>& packets)
{
    const auto members = snapshot();
    for (const Member& member : *members)
        if (member.medium.get() == from) member.client->deliverHere(packets);
}

} // namespace lonstack
