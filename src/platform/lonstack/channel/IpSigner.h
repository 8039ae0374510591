#pragma once

#include "platform/lonstack/ip852/LtIpSegmentor.h"

namespace lonstack {

// The one holder of an IP-852 channel's key and digest variant, and the one
// place its packets are signed and their digests checked, small or
// segmented. Variant 1 unless in compatible mode (vendor mode 248 = 1),
// where it is 0 and the header does not say the packet is signed. [S?/D]
// Guarded by the channel's mutex; the key is never logged.
class IpSigner : public LtIpSegmentor::Signer {
public:
    static constexpr int KEY_LENGTH = 16;
    static constexpr int DIGEST_LENGTH = 16;

    // How a packet's digest compares.
    enum Check : int {
        SIGNED,        // the channel's variant
        OTHER_VARIANT, // the other variant: taken, and counted
        WRONG,         // neither, or no digest
    };

    IpSigner() = default;
    ~IpSigner() override;
    IpSigner(const IpSigner&) = delete;
    IpSigner& operator=(const IpSigner&) = delete;

    void setKey(const byte* key);
    void copyKey(byte* out) const;
    void setAuthenticating(bool on) { _authenticate = on; }
    bool authenticating() const { return _authenticate; }
    void setCompatible(bool on) { _compatible = on; }
    bool compatible() const { return _compatible; }
    int variant() const { return _compatible ? 0 : 1; }

    bool marksSecure() const override { return _authenticate && !_compatible; }
    // With authentication on, the digest follows the packet.
    int sign(byte* packet, int size) const override;
    // The digest after a packet of size bytes, of which available are there.
    Check check(const byte* packet, int size, int available) const;

private:
    bool _authenticate = false;
    bool _compatible = false;
    byte _key[KEY_LENGTH] = {};
};

} // namespace lonstack
