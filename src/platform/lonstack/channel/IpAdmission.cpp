/*
 * Decides whether one received IP-852 packet is taken, answering TAKEN (-1) or the Drop to count.
 * frame parses and authenticates the packet at the front of the bytes; data then judges a parsed
 * header by membership, age and sequence. The only state that lasts is the sender's window, which
 * the caller owns and duplicate updates.
 */
#include "platform/lonstack/channel/IpAdmission.h"

namespace lonstack {

int IpAdmission::frame(const byte* data, int length, const IpSigner& signer, Framed& out)
{
    if (!out.header.parse(data, length)) return DROP_BAD_HEADER;
    if (out.header.getVendorCode() != LtIpPktHeader::VENDOR_STANDARD &&
        out.header.getVendorCode() != LtIpPktHeader::VENDOR_PROJECT)
        return DROP_FOREIGN_VENDOR;
    out.size = out.header.getPacketSize();
    out.used = out.size;
    out.otherVariant = false;
    if (signer.authenticating()) {
        // Dropped whatever its type; the digest is not shown anywhere.
        const IpSigner::Check check = signer.check(data, out.size, length);
        if (check == IpSigner::WRONG) return DROP_DIGEST;
        out.otherVariant = check == IpSigner::OTHER_VARIANT;
        out.used += IpSigner::DIGEST_LENGTH;
    } else if (out.header.isSecure() && length >= out.size + IpSigner::DIGEST_LENGTH) {
        out.used += IpSigner::DIGEST_LENGTH; // a signed packet to a channel that does not check
    }
    return TAKEN;
}

bool IpAdmission::stale(const LtIpPktHeader& header, int channelTimeoutMs, uint32_t nowStamp)
{
    if (channelTimeoutMs <= 0) return false;
    // Unsigned subtraction survives a wrap of the stamp. A stamp ahead of ours gives a huge age
    // and passes: stamp 1000 at 900 gives 0xFFFFFF9C.
    const uint32_t age = nowStamp - header.getTimeStamp();
    return age < 0x80000000u && age > static_cast<uint32_t>(channelTimeoutMs);
}

bool IpAdmission::duplicate(const LtIpPktHeader& header, IpPeerWindow& peer)
{
    peer.heard = true;
    const uint32_t sequence = header.getSequence();
    if (!peer.known || peer.session != header.getSession()) {
        peer.known = true;
        peer.session = header.getSession();
        peer.sequence = sequence;
        peer.window = 1;
        return false;
    }
    const uint32_t ahead = sequence - peer.sequence;
    if (ahead != 0 && ahead < 0x80000000u) {
        // Going from 10 to 13 shifts the window by 3 and sets bit 0 for 13. A jump of 64 or more
        // restarts it, as shifting 64 bits that far is undefined.
        peer.window = ahead >= SEQUENCE_WINDOW ? 1 : (peer.window << ahead) | 1;
        peer.sequence = sequence;
        return false;
    }
    const uint32_t behind = peer.sequence - sequence;
    // 63 behind still has a bit; anything older counts as seen.
    if (behind >= SEQUENCE_WINDOW) return true;
    const uint64_t bit = uint64_t(1) << behind;
    if ((peer.window & bit) != 0) return true;
    peer.window |= bit;
    return false;
}

int IpAdmission::data(const LtIpPktHeader& header, const IpPeer& from, bool member, int channelTimeoutMs,
                      uint32_t nowStamp, IpPeerWindows& windows)
{
    if (!member) return DROP_NOT_MEMBER;
    if (stale(header, channelTimeoutMs, nowStamp)) return DROP_STALE;
    // Last, because windows[from] creates an entry and duplicate marks the sequence as seen.
    if (duplicate(header, windows[from])) return DROP_DUPLICATE;
    return TAKEN;
}

} // namespace lonstack
