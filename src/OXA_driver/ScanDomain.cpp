/*
 * Switches the host node in and out of the zero-length domain and skips the rewrite when the node
 * already stands as wanted. setScanDomain builds the wanted entry 1, reads both entries and the
 * node state, and writes the entries between goUnconfigured and goConfigured.
 */
#include "OXA_driver/ScanDomain.h"

#include "OXA_driver/HostNI.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/values/LtStatus.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using lonstack::LtDomain;
using lonstack::LtDomainConfiguration;

LtDomainConfiguration zeroLengthDomain()
{
    LtDomain domain;
    domain.setZeroLength();
    return LtDomainConfiguration(1, &domain, nullptr, 1, 127, 0);
}

void setScanDomain(HostNI& ni, bool zeroLength)
{
    const LtDomainConfiguration wanted = zeroLength ? zeroLengthDomain() : LtDomainConfiguration(1);
    LtDomainConfiguration first(0);
    ni.getDomainConfiguration(0, first);
    lonstack::LtStatus status;
    ni.retrieveStatus(status);
    LtDomainConfiguration second(1);
    // The && chain compares second after its read has succeeded, so another node state or a failed
    // read leads to the rewrite. The comparison covers the domain alone, not subnet or node.
    const bool current = (status.getNodeState() & lonstack::LtStatus::STATE_MASK) ==
                             lonstack::LtStatus::STATE_CONFIGURED &&
                         ni.getDomainConfiguration(1, second) == lonstack::LT_NO_ERROR &&
                         second.getDomain() == wanted.getDomain();
    if (!current) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug(zeroLength ? "Set Zerolength Domain\n" : "Reset Zerolength Domain\n");
        ni.goUnconfigured();
        ni.updateDomainConfiguration(0, first, true, false);
        ni.updateDomainConfiguration(1, wanted, true, false);
        ni.goConfigured();
    }
    ni.setOffline(false);
}

} // namespace lon_driver
} // namespace kest
