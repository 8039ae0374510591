// Network variables on the wire: updates and polls by selector, writes and
// fetches by index, propagation of outputs. The records and their bindings
// are the node's NvTable.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/wire/LtFrame.h"

namespace lonstack {

namespace {

constexpr int kUpdateCode = 0x80; // [P nm-requests] 0x80 | selector bits 13-8
constexpr int kPollBit = 0x40;    // [S] a poll: the same code with bit 6 set

int selectorOf(const byte* apdu) { return ((apdu[0] & 0x3F) << 8) | apdu[1]; }

} // namespace

LtErrorType LonTalkNode::addNetworkVariable(LtNetworkVariable* nv, int index, bool dynamic)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const LtErrorType result = _nvs.add(nv, index, dynamic);
        if (result != LT_NO_ERROR) return result; // the caller keeps what the node refused
    }
    if (dynamic) {
        schedulePersist();
        AppEvent event;
        event.kind = AppEvent::NV_ADDED;
        event.nv = nv;
        postEvent(std::move(event));
    }
    return LT_NO_ERROR;
}

LtErrorType LonTalkNode::removeNetworkVariable(int index)
{
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const LtErrorType result = _nvs.remove(index, event.nv, event.retired);
        if (result != LT_NO_ERROR) return result;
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
    return _nvs.at(index);
}

bool LonTalkNode::appOnline() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tables.state == LtStatus::STATE_CONFIGURED && !_softOffline;
}

LtErrorType LonTalkNode::sendNvMessage(LtNetworkVariable* nv, bool poll)
{
    if (nv == nullptr || !_started.load()) return LT_INVALID_PARAMETER;
    std::vector<OutItem> items;
    std::vector<NvTable::Local> local;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const LtErrorType result = _nvs.plan(nv, poll, items, local);
        if (result != LT_NO_ERROR) return result;
    }
    for (const NvTable::Local& update : local) {
        std::vector<byte> apdu;
        apdu.push_back(static_cast<byte>(kUpdateCode | (update.selector >> 8)));
        apdu.push_back(static_cast<byte>(update.selector & 0xFF));
        apdu.insert(apdu.end(), update.value.begin(), update.value.end());
        post([this, apdu] {
            RxContext ctx;
            ctx.service = LT_UNACKD;
            ctx.fromSelf = true;
            nvMessage(apdu.data(), static_cast<int>(apdu.size()), ctx);
        });
    }
    if (items.empty()) {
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
        auto item = std::make_shared<OutItem>(std::move(items[i]));
        if (i + 1 < items.size()) item->nvIndex = -1 - item->nvIndex; // not the last: no completion report
        post([this, item] { _transactions.enqueue(std::move(*item)); });
    }
    return LT_NO_ERROR;
}

void LonTalkNode::nvCompleted(const OutItem& item, bool success)
{
    if (item.nvIndex < 0) return; // an element before the last
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        event.nv = _nvs.ended(item.nvIndex);
        if (event.nv == nullptr) return;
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
        if (!_nvs.writable(index, f.apduLength - 2, event.nv, event.arrayIndex)) return;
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
    if (poll) {
        std::vector<byte> data{apdu[1]};
        {
            std::lock_guard<std::mutex> lock(_mutex);
            std::vector<byte> value;
            if (!_nvs.pollAnswer(selector, value)) return; // no output of ours carries the selector
            data.insert(data.end(), value.begin(), value.end());
        }
        // [S] the answer carries the code and selector of the poll, then the value.
        respond(ctx, apdu[0], data.data(), static_cast<int>(data.size()));
        return;
    }
    std::vector<NvTable::Target> targets;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        targets = _nvs.updateTargets(selector, length - 2);
    }
    for (const NvTable::Target& target : targets) {
        AppEvent event;
        event.kind = AppEvent::NV_UPDATE;
        event.nv = target.nv;
        event.arrayIndex = target.arrayIndex;
        event.data.assign(apdu + 2, apdu + length);
        event.address = incomingAddress(ctx);
        postEvent(std::move(event));
    }
}

bool LonTalkNode::nvWriteByIndex(int index, const byte* value, int length, const RxContext& ctx)
{
    if (!appOnline()) return false;
    AppEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_nvs.writable(index, length, event.nv, event.arrayIndex)) return false;
    }
    event.kind = AppEvent::NV_UPDATE;
    event.data.assign(value, value + length);
    event.address = incomingAddress(ctx);
    postEvent(std::move(event));
    return true;
}

} // namespace lonstack
