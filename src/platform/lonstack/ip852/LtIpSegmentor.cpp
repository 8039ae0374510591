/*
 * Cuts a packet that is too large for one datagram into numbered segments and puts received
 * segments together again. On the way out, buildSegments takes a copy of the settings under the
 * mutex and then sends the slices in order without holding it. On the way in, receivedPacket
 * collects slices per sender and request id until the last number is known and no slice is
 * missing, then returns the whole packet. Unfinished packets are bounded in number, size and age.
 * The one mutex guards both the settings and the partial packets.
 */
#include "platform/lonstack/ip852/LtIpSegmentor.h"

#include "platform/lonstack/platform/LtPlatform.h"

#include <cstring>

namespace lonstack {

LtIpSegmentor::LtIpSegmentor()
    : _link(nullptr), _authenticate(false), _key{}, _variant(1), _extendedNat(false), _ownAddress(0), _natAddress(0),
      _port(0)
{
}

LtIpSegmentor::~LtIpSegmentor()
{
    // The writes go through a volatile pointer because the compiler may drop ordinary writes to an
    // object that is about to end.
    volatile byte* key = _key;
    for (int i = 0; i < KEY_LENGTH; ++i) key[i] = 0;
}

void LtIpSegmentor::setLink(CIpLink* link)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A buildSegments call already under way keeps using the pointer it copied, so the old link
    // has to stay valid until that call returns.
    _link = link;
}

void LtIpSegmentor::setSigner(const Signer* signer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _signer = signer;
}

void LtIpSegmentor::setSettings(bool authenticate, const byte* key, int variant, bool extendedNat, uint32_t ownAddress,
                                uint32_t natAddress, int port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Authentication without a key is turned off here, and a null key also wipes the earlier one.
    // Otherwise key must point to KEY_LENGTH bytes.
    _authenticate = authenticate && key != nullptr;
    if (key != nullptr)
        std::memcpy(_key, key, KEY_LENGTH);
    else
        std::memset(_key, 0, KEY_LENGTH);
    _variant = variant;
    _extendedNat = extendedNat;
    _ownAddress = ownAddress;
    _natAddress = natAddress;
    _port = port;
}

int LtIpSegmentor::sliceSize() const
{
    const int header = _extendedNat ? LtIpPktHeader::EXTENDED_SIZE : LtIpPktHeader::BASE_SIZE;
    // Room for the digest is kept even when none is added, so signing does not change the slice
    // size. The extended header costs 12 bytes per slice. The lock is not taken here;
    // buildSegments calls this with it held.
    return MAX_DATAGRAM - header - LtIpSegment::FIELDS_SIZE - LtMD5::DIGEST_LENGTH;
}

bool LtIpSegmentor::buildSegments(const LtIpRequest& request, const byte* packet, int length, uint32_t address,
                                  uint16_t port)
{
    std::unique_lock<std::mutex> lock(_mutex);
    const int slice = sliceSize();
    // The division rounds up: with slices of 1000 bytes, 2500 bytes need 3499 / 1000 = 3. The
    // limit of 256 comes from the one-byte segment number, 0 to 255.
    if (_link == nullptr || packet == nullptr || length <= 0 || length > MAX_PACKET || (length + slice - 1) / slice > 256)
        return false;
    CIpLink* link = _link;
    LtIpSegment segment;
    segment.setExtendedHeader(_extendedNat);
    segment.setLocalAddress(_ownAddress);
    segment.setNatAddress(_natAddress);
    segment.setPort(_port);
    segment.setRequestId(request.getRequestId());
    const Signer* signer = _signer;
    // A signer decides about the flag itself; without one it is set only for authentication with
    // variant 1. It has to be set before build, as the digest is taken over the finished header
    // too.
    segment.setSecure(signer != nullptr ? signer->marksSecure() : _authenticate && _variant == 1);
    const bool authenticate = _authenticate;
    const int variant = _variant;
    // A private copy of the key lets every segment of this packet use the same one, even if
    // setSettings runs meanwhile.
    byte key[KEY_LENGTH];
    std::memcpy(key, _key, KEY_LENGTH);
    // The link is called without the lock held.
    lock.unlock();

    bool sent = true;
    for (int offset = 0, number = 0; offset < length && sent; offset += slice, ++number) {
        const int count = length - offset < slice ? length - offset : slice;
        segment.setDateTime(LtIpPktHeader::getDateTime());
        segment.setTimeStamp(LtIpPktHeader::currentTimeStamp());
        segment.setSegmentNumber(number);
        // For 2500 bytes in slices of 1000, number 2 starts at 2000, carries 500 bytes and is
        // marked as last.
        segment.setLast(offset + count >= length);
        segment.setSlice(packet + offset, count);
        byte datagram[MAX_DATAGRAM];
        // The smaller capacity leaves space behind the packet for the digest, which the packet
        // size in the header does not count.
        int size = segment.build(datagram, MAX_DATAGRAM - LtMD5::DIGEST_LENGTH);
        if (size < 0) {
            sent = false;
            break;
        }
        if (signer != nullptr) {
            size = signer->sign(datagram, size);
        } else if (authenticate) {
            LtMD5::digest(key, KEY_LENGTH, datagram, size, datagram + size, variant);
            size += LtMD5::DIGEST_LENGTH;
        }
        LtPktInfo* reference = new LtPktInfo(datagram, size, address, port);
        if (link->sendPacketTo(reference, address, port, datagram, size) != LTSTS_OK) {
            // Released here only when the send fails. Sending stops at the first failure, so false
            // can also mean that earlier segments have already gone out.
            reference->release();
            sent = false;
        }
    }
    std::memset(key, 0, KEY_LENGTH);
    return sent;
}

std::unique_ptr<LtPktInfo> LtIpSegmentor::receivedPacket(const LtPktInfo& datagram, uint32_t address, uint16_t port)
{
    LtIpSegment segment;
    // The type is checked after parsing because parse takes it from the data, whatever class it is
    // called on.
    if (!segment.parse(datagram.getData(), datagram.getLength()) || segment.getType() != LT_IP_SEGMENT) return nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    const uint64_t now = LtPlatform::getClock().monotonicMs();
    // Runs before the lookup so that a new slice cannot join a timed-out packet that had the same
    // key.
    expireLocked(now);

    const Key key(address, port, segment.getRequestId());
    auto it = _partials.find(key);
    if (it == _partials.end()) {
        if (static_cast<int>(_partials.size()) >= MAX_PENDING) {
            auto oldest = _partials.begin();
            for (auto p = _partials.begin(); p != _partials.end(); ++p)
                if (p->second.started < oldest->second.started) oldest = p;
            _partials.erase(oldest);
        }
        it = _partials.emplace(key, Partial()).first;
        // Set for the first slice only, so later slices do not extend the time allowed.
        it->second.started = now;
    }
    Partial& partial = it->second;
    const int number = segment.getSegmentNumber();
    if (partial.slices.count(number) != 0) return nullptr; // a repeated slice
    if (segment.isLast()) {
        // Two different numbers marked as last contradict each other, so the whole packet is
        // dropped. The reference partial is dead after the erase, hence the return.
        if (partial.last >= 0 && partial.last != number) {
            _partials.erase(it);
            return nullptr;
        }
        partial.last = number;
    }
    partial.total += segment.getSlice().size();
    // The end may become known after later numbers have been stored: if slice 5 is held and slice
    // 3 arrives marked as last, the packet is dropped. rbegin() gives the highest number held.
    const bool pastLast = partial.last >= 0 && (number > partial.last || (!partial.slices.empty() &&
                                                                           partial.slices.rbegin()->first > partial.last));
    if (partial.total > static_cast<size_t>(MAX_PACKET) || pastLast) {
        _partials.erase(it);
        return nullptr;
    }
    partial.slices.emplace(number, segment.getSlice());
    // The numbers differ and none is above last, so a count of last + 1 means there are no gaps:
    // with last at 2, slices 0, 1 and 2 make 3. The order of arrival does not matter.
    if (partial.last < 0 || static_cast<int>(partial.slices.size()) != partial.last + 1) return nullptr;

    std::vector<byte> packet;
    packet.reserve(partial.total);
    // The map is ordered by segment number, which puts the bytes back in their original order.
    for (const auto& slice : partial.slices) packet.insert(packet.end(), slice.second.begin(), slice.second.end());
    _partials.erase(it);
    return std::make_unique<LtPktInfo>(packet.data(), static_cast<int>(packet.size()), address, port);
}

void LtIpSegmentor::expire()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The clock is read after locking, as in receivedPacket. A time read earlier could lie before
    // the start of a packet added meanwhile, and the unsigned subtraction in expireLocked would
    // then wrap and drop it.
    expireLocked(LtPlatform::getClock().monotonicMs());
}

// The caller must hold _mutex. A packet is dropped as soon as its age reaches the timeout exactly.
void LtIpSegmentor::expireLocked(uint64_t now)
{
    for (auto it = _partials.begin(); it != _partials.end();) {
        if (now - it->second.started >= static_cast<uint64_t>(REASSEMBLY_TIMEOUT_MS))
            it = _partials.erase(it);
        else
            ++it;
    }
}

int LtIpSegmentor::pendingPackets() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Does not expire anything first, so packets past their timeout still count until the next
    // slice or expire() call.
    return static_cast<int>(_partials.size());
}

} // namespace lonstack
