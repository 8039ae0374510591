#pragma once

// The Neuron-ID allocator `macs`: Neuron IDs reserved for device numbers, kept in a state
// file of lines "<number> <12 hex digits>" that every run rewrites whole, under a lock.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace macs {

// Ids count up from 02 00 00 00 00 01, a block of their own, far from the driver's base.
constexpr uint64_t kFirstId = 0x020000000001ull;
constexpr uint64_t kLastId = 0x02FFFFFFFFFFull;

typedef std::map<int32_t, uint64_t> Reservations;

// "02:00:00:00:00:01"
std::string idText(uint64_t id);
// Reads a state file's text; false with the fault, naming the line, in error.
bool parseState(const std::string& text, Reservations& out, std::string& error);
std::string formatState(const Reservations& reservations);
// The lowest id of the block no number holds; false when the block is used up.
bool nextFreeId(const Reservations& reservations, uint64_t& id);

// One run: "-g <n>" prints the id reserved for n (reserving one when n has none), "-d <n>"
// releases it. The state file is `statePath`. Returns the exit code: 0 done, 1 a damaged
// or unusable state file, 2 bad usage; messages go to err only.
int run(const std::vector<std::string>& args, const std::string& statePath, std::ostream& out, std::ostream& err);

} // namespace macs
