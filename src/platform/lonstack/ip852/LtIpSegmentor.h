#pragma once

#include "platform/lonstack/ip852/CIpLink.h"
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtMD5.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace lonstack {

// Splits packets too large for one datagram into segments (type 127) and puts
// received segments back together. Reassembly is keyed by sender address,
// port and request id; a partial packet is dropped after 5 s of the platform
// clock, and totals above 65535 bytes are refused.
class LtIpSegmentor {
public:
    static constexpr int MAX_DATAGRAM = 548;
    static constexpr int MAX_PACKET = 65535;
    static constexpr int REASSEMBLY_TIMEOUT_MS = 5000;
    // Partial packets kept at once; the oldest goes first. [D]
    static constexpr int MAX_PENDING = 64;
    static constexpr int KEY_LENGTH = 16;

    // What signs the segments instead of the segmentor's own key and
    // variant: the channel's one signer, so that small and segmented
    // packets are signed alike. Called with the lock of whoever sends.
    class Signer {
    public:
        virtual ~Signer() = default;
        // Whether the header says the packet is signed.
        virtual bool marksSecure() const = 0;
        // Appends the digest, when signing, to the size bytes at packet
        // (with room for it); the size with it.
        virtual int sign(byte* packet, int size) const = 0;
    };

    LtIpSegmentor();
    ~LtIpSegmentor();
    LtIpSegmentor(const LtIpSegmentor&) = delete;
    LtIpSegmentor& operator=(const LtIpSegmentor&) = delete;

    void setLink(CIpLink* link);
    // Null: the segmentor's own settings sign.
    void setSigner(const Signer* signer);
    // key: KEY_LENGTH bytes, used only when authenticate is set; never logged.
    void setSettings(bool authenticate, const byte* key, int variant, bool extendedNat, uint32_t ownAddress,
                     uint32_t natAddress, int port);
    // Slice bytes per segment with the current settings.
    int sliceSize() const;

    // Sends the packet in segments through the link, with the request's id.
    // False for an empty packet, one above 65535 bytes, no link, or a send
    // that failed (the segments sent before stay sent).
    bool buildSegments(const LtIpRequest& request, const byte* packet, int length, uint32_t address, uint16_t port);

    // One received segment datagram (a digest after its packet is not read).
    // The reassembled packet when this slice completes one, else null.
    std::unique_ptr<LtPktInfo> receivedPacket(const LtPktInfo& datagram, uint32_t address, uint16_t port);
    // Drops partial packets that are too old.
    void expire();
    int pendingPackets() const;

private:
    using Key = std::tuple<uint32_t, uint16_t, int>;
    struct Partial {
        uint64_t started = 0;
        int last = -1;
        size_t total = 0;
        std::map<int, std::vector<byte>> slices;
    };

    void expireLocked(uint64_t now);

    mutable std::mutex _mutex;
    CIpLink* _link;
    const Signer* _signer = nullptr;
    bool _authenticate;
    byte _key[KEY_LENGTH];
    int _variant;
    bool _extendedNat;
    uint32_t _ownAddress;
    uint32_t _natAddress;
    int _port;
    std::map<Key, Partial> _partials;
};

} // namespace lonstack
