#pragma once

namespace lonstack {
namespace sim {

// Makes the stack read its network description (LONSTACK_NET, or
// lonstack.json in the persistence folder) with this library: call it once,
// before the first channel is opened, in every program that runs on a
// description. Without it the stack has no reader, and every native
// interface fails to open. Calling it again does no harm.
void install();

} // namespace sim
} // namespace lonstack
