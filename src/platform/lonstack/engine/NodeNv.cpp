// Network variables: updates and polls by selector, writes and fetches by
// index, propagation of outputs.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>
#include <set>

namespace lonstack {

namespace {

constexpr int kUpdateCode = 0x80; // [P nm-requests] 0x80 | selector bits 13-8
constexpr int kPollBit = 0x40;    // [S] a poll: the same code with bit 6 set

int selectorOf(const byte* apdu) { return ((apdu[0] & 0x3F) << 8) | apdu[1]; }

bool lengthFits(const LtNetworkVariable& nv, int length)
{
    // [S] a fixed variable takes exactly its length; a changeable one up to
    // its maximum.
    return nv.isChangeableLength() ? length >= 0 && length <= nv.getMaxLength() : length == nv.getCurLength();
}

} // namespace

LtErrorType LonTalkNode::addNetworkVariable(LtNetworkVariable* nv, int index, bool dynamic)
{
    if (nv == nullptr) return LT_INVALID_PARAMETER;
    std::unique_ptr<LtNetworkVariable> owned(nv);
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int elements = nv->getArraySize() > 1 ? nv->getArraySize() : 1;
        if (index < 0) index = _nextStaticNv;
        if (index + elements > _nvCapacity) {
            owned.release(); // the caller keeps what the node refused
            return LT_NO_RESOURCES;
        }
        for (int e = 0; e < elements; ++e)
            if (_nvs.count(index + e) != 0) {
                owned.release();
                return LT_IN_USE;
            }
        if (!dynamic) _nextStaticNv = index + elements;
        nv->setIndex(index);
        for (int e = 0; e < elements; ++e) {
            NvSlot slot;
            slot.nv = nv;
            slot.arrayIndex = e;
            slot.dynamic = dynamic;
            _nvs[index + e] = slot;
            auto stored = _tables.nvConfigs.find(index + e);
            if (stored == _tables.nvConfigs.end()) {
                LtNetworkVariableConfiguration config(index + e, LtNetworkVariableConfigurationBase::NV_KIND, 0);
                config.setOutput(nv->getIsOutput());
                _tables.nvConfigs[index + e] = config;
            } else {
                stored->second.setOutput(nv->getIsOutput());
            }
        }
        nv->setConfig(_tables.nvConfigs[index]);
        _ownedNvs.push_back(std::move(owned));
        event.nv = nv;
    }
    if (dynamic) {
        schedulePersist();
        event.kind = AppEvent::NV_ADDED;
        postEvent(std::move(event));
    }
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::removeNetworkVariable(int index)
{
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto slot = _nvs.find(index);
        if (slot == _nvs.end()) return LT_NOT_FOUND;
        if (!slot->second.dynamic) return LT_INVALID_PARAMETER;
        LtNetworkVariable* nv = slot->second.nv;
        const int first = nv->getIndex();
        const int elements = nv->getArraySize() > 1 ? nv->getArraySize() : 1;
        for (int e = 0; e < elements; ++e) {
            _nvs.erase(first + e);
            _tables.nvConfigs.erase(first + e);
        }
        for (auto it = _ownedNvs.begin(); it != _ownedNvs.end(); ++it)
            if (it->get() == nv) {
                event.retired.reset(it->release());
                _ownedNvs.erase(it);
                break;
            }
        event.nv = nv;
    }
    schedulePersist();
    // Through the strand, so that what the strand told of the variable
    // before reaches the application first; the record goes once the
    // application has been told.
    event.kind = AppEvent::NV_DELETED;
    post([this, event] { postEvent(event); });
    return LT_NO_ERROR;
}

LtNetworkVariable* LonTalkNode::networkVariableAt(int index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto slot = _nvs.find(index);
    return slot == _nvs.end() ? nullptr : slot->second.nv;
}

bool LonTalkNode::outgoingAddress(int addressIndex, LtOutgoingAddress& out) const
{
    auto it = _tables.addresses.find(addressIndex);
    if (it == _tables.addresses.end()) return false;
    const LtAddressConfiguration& a = it->second;
    switch (a.getAddressType()) {
    case LT_ADDRESS_SUBNET_NODE:
        out.setSubnetNode(a.getDomainIndex(), a.getSubnet(), a.getNode(), a.getTxTimer(), a.getRetry());
        return true;
    case LT_ADDRESS_BROADCAST:
        out.setBroadcast(a.getDomainIndex(), a.getSubnet(), a.getBacklog(), a.getTxTimer(), a.getRetry());
        return true;
    case LT_ADDRESS_GROUP:
        out.setGroup(a.getDomainIndex(), a.getGroup(), a.getGroupSize(), a.getTxTimer(), a.getRetry());
        return true;
    case LT_ADDRESS_TURNAROUND: out.setTurnaround(); return true;
    default: return false;
    }
}

LtErrorType LonTalkNode::sendNvMessage(LtNetworkVariable* nv, bool poll)
{
    if (nv == nullptr || !_started.load()) return LT_INVALID_PARAMETER;
    std::vector<std::shared_ptr<OutItem>> items;
    std::vector<std::pair<int, std::vector<byte>>> local; // turnaround updates: selector, value
    bool unbound = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int index = nv->getIndex();
        auto first = _nvs.find(index);
        if (first == _nvs.end() || first->second.nv != nv) return LT_NOT_FOUND;
        if (poll == nv->getIsOutput()) return LT_INVALID_PARAMETER; // outputs propagate, inputs poll
        if (first->second.inTransit) return LT_NOT_READY; // the previous one is still under way
        const int elements = nv->getArraySize() > 1 ? nv->getArraySize() : 1;
        for (int e = 0; e < elements; ++e) {
            const LtNetworkVariableConfiguration& config = _tables.nvConfigs[index + e];
            byte value[LtNetworkVariable::MAX_LENGTH];
            const int length = poll ? 0 : nv->copyNvData(value, sizeof(value), e);
            if (length < 0) continue;
            const int selector = config.getSelector();
            if (config.getTurnaround() && !poll) local.push_back({selector, std::vector<byte>(value, value + length)});
            LtOutgoingAddress address;
            if (!config.isBound() || !outgoingAddress(config.getAddressTableIndex(), address)) continue;
            auto item = std::make_shared<OutItem>();
            item->message.reset(new LtMsgOut);
            LtMsgOut& m = *item->message;
            m.setCode(kUpdateCode | (poll ? kPollBit : 0) | (selector >> 8));
            byte data[1 + LtNetworkVariable::MAX_LENGTH];
            data[0] = static_cast<byte>(selector & 0xFF);
            if (length > 0) std::memcpy(data + 1, value, static_cast<size_t>(length));
            m.setData(data, 1 + length);
            m.setServiceType(poll ? LT_REQUEST : config.getServiceType());
            m.setPriority(config.getPriority());
            m.setAuthenticated(config.getAuthenticated());
            m.getAddress() = address;
            item->kind = poll ? OutItem::NV_POLL : OutItem::NV_UPDATE;
            item->nvIndex = index + e;
            item->arrayIndex = e;
            items.push_back(item);
        }
        unbound = items.empty();
        if (!unbound) first->second.inTransit = true;
    }
    for (const auto& update : local) {
        std::vector<byte> apdu;
        apdu.push_back(static_cast<byte>(kUpdateCode | (update.first >> 8)));
        apdu.push_back(static_cast<byte>(update.first & 0xFF));
        apdu.insert(apdu.end(), update.second.begin(), update.second.end());
        post([this, apdu] {
            RxContext ctx;
            ctx.service = LT_UNACKD;
            ctx.fromSelf = true;
            nvMessage(apdu.data(), static_cast<int>(apdu.size()), ctx);
        });
    }
    if (unbound) {
        // Nothing to send: done at once, and so reported.
        AppEvent event;
        event.kind = AppEvent::NV_COMPLETES;
        event.nv = nv;
        event.success = true;
        const int index = nv->getIndex();
        post([this, event, index] {
            if (networkVariableAt(index) == event.nv) postEvent(event); // not deleted meanwhile
        });
        return LT_NO_ERROR;
    }
    // The last element's completion ends the whole variable's transit.
    for (size_t i = 0; i < items.size(); ++i) {
        auto item = items[i];
        if (i + 1 < items.size()) item->nvIndex = -1 - item->nvIndex; // not the last: no completion report
        post([this, item] { enqueue(std::move(*item)); });
    }
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::propagateNv(LtNetworkVariable* nv) { return sendNvMessage(nv, false); }

LtErrorType LonTalkNode::pollNv(LtNetworkVariable* nv) { return sendNvMessage(nv, true); }

void LonTalkNode::nvCompleted(const OutItem& item, bool success)
{
    if (item.nvIndex < 0) return; // an element before the last
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto slot = _nvs.find(item.nvIndex);
        if (slot == _nvs.end()) return;
        LtNetworkVariable* nv = slot->second.nv;
        auto first = _nvs.find(nv->getIndex());
        if (first != _nvs.end()) first->second.inTransit = false;
        event.nv = nv;
        event.arrayIndex = 0;
    }
    event.kind = AppEvent::NV_COMPLETES;
    event.success = success;
    postEvent(std::move(event));
}

void LonTalkNode::nvPollResponse(const Transaction& tx, const LtFrame& f)
{
    if (f.apduLength < 2 || (f.apdu[0] & kUpdateCode) == 0) return;
    int index = tx.item.nvIndex;
    if (index < 0) index = -1 - index;
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto slot = _nvs.find(index);
        if (slot == _nvs.end() || !lengthFits(*slot->second.nv, f.apduLength - 2)) return;
        event.nv = slot->second.nv;
        event.arrayIndex = slot->second.arrayIndex;
    }
    event.kind = AppEvent::NV_UPDATE;
    event.data.assign(f.apdu + 2, f.apdu + f.apduLength);
    LtDomain domain;
    domain.setDomain(f.domain, f.domainLength);
    event.address.setDomain(domain);
    event.address.setDomainIndex(tx.domainIndex);
    event.address.setSource(f.sourceSubnet, f.sourceNode);
    postEvent(std::move(event));
}

void LonTalkNode::nvMessage(const byte* apdu, int length, RxContext& ctx)
{
    if (length < 2) {
        respond(ctx, apdu[0] & 0x1F, nullptr, 0); // [S] a request without its selector fails
        return;
    }
    const int selector = selectorOf(apdu);
    const bool poll = (apdu[0] & kPollBit) != 0;
    if (poll && ctx.service != LT_REQUEST) return;
    if (!poll && !appOnline()) return;
    std::vector<byte> value;
    bool answered = false;
    std::vector<AppEvent> updates;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The variables bound to the selector, directly or through an alias;
        // each is told once.
        std::set<int> targets;
        for (const auto& entry : _tables.nvConfigs)
            if (entry.second.getSelector() == selector && _nvs.count(entry.first) != 0) targets.insert(entry.first);
        for (const auto& entry : _tables.aliases)
            if (entry.second.inUse() && entry.second.getSelector() == selector &&
                _nvs.count(entry.second.getPrimary()) != 0)
                targets.insert(entry.second.getPrimary());
        for (int index : targets) {
            const NvSlot& slot = _nvs[index];
            if (slot.nv->getIsOutput() != poll) continue;
            if (poll) {
                byte data[LtNetworkVariable::MAX_LENGTH];
                const int n = slot.nv->copyNvData(data, sizeof(data), slot.arrayIndex);
                if (n < 0) continue;
                value.assign(data, data + n);
                answered = true;
                break; // one answer per poll
            }
            if (!lengthFits(*slot.nv, length - 2)) continue;
            AppEvent event;
            event.kind = AppEvent::NV_UPDATE;
            event.nv = slot.nv;
            event.arrayIndex = slot.arrayIndex;
            event.data.assign(apdu + 2, apdu + length);
            event.address = incomingAddress(ctx);
            updates.push_back(std::move(event));
        }
    }
    if (poll) {
        if (!answered) return; // no output of ours carries the selector
        std::vector<byte> data;
        data.push_back(apdu[1]);
        data.insert(data.end(), value.begin(), value.end());
        // [S] the answer carries the code and selector of the poll, then the value.
        respond(ctx, apdu[0], data.data(), static_cast<int>(data.size()));
        return;
    }
    for (AppEvent& event : updates) postEvent(std::move(event));
}

bool LonTalkNode::nvWriteByIndex(int index, const byte* value, int length, const RxContext& ctx)
{
    if (!appOnline()) return false;
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto slot = _nvs.find(index);
        if (slot == _nvs.end() || !lengthFits(*slot->second.nv, length)) return false;
        event.nv = slot->second.nv;
        event.arrayIndex = slot->second.arrayIndex;
    }
    event.kind = AppEvent::NV_UPDATE;
    event.data.assign(value, value + length);
    event.address = incomingAddress(ctx);
    postEvent(std::move(event));
    return true;
}

bool LonTalkNode::nvFetch(int index, std::vector<byte>& value) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto slot = _nvs.find(index);
    if (slot == _nvs.end()) return false;
    byte data[LtNetworkVariable::MAX_LENGTH];
    const int n = slot->second.nv->copyNvData(data, sizeof(data), slot->second.arrayIndex);
    if (n < 0) return false;
    value.assign(data, data + n);
    return true;
}

} // namespace lonstack
