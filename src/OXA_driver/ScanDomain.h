#pragma once

#include "platform/lonstack/values/LtDomainConfiguration.h"

class HostNI;

namespace kest {
namespace lon_driver {

// During a scan in the zero-length domain, entry 1 of the host node's domain table holds
// that domain, so that the node reaches devices that are not configured yet. Subnet 1 and
// node 127 give their answers an address to come back to.
lonstack::LtDomainConfiguration zeroLengthDomain();

// Entry 1 of the host node becomes the zero-length domain (true) or the empty entry again
// (false). Unless the node is configured and entry 1 already holds that domain, the node
// goes unconfigured, entry 0 is written back as it stands, entry 1 is written and the node
// goes configured again. The node is online in the end. The caller holds the stack lock.
void setScanDomain(HostNI& ni, bool zeroLength);

} // namespace lon_driver
} // namespace kest
