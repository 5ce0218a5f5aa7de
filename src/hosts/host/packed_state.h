// Saved machine states kept in memory by the thousand (a tool that plays every answer of every
// choice from a state taken there): a state is kept as its difference from a reference state of
// the same game, compressed, which is a few kilobytes where the whole is a megabyte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace host {

// With no reference (empty), the state itself, compressed. level: zlib's, 0 (stored, fastest) to 9.
std::vector<uint8_t> pack_state(std::span<const uint8_t> state, std::span<const uint8_t> reference, int level = 1);
// The state back, given the reference it was packed against. Empty when the bytes are damaged
// or the reference is not the one they need (its size differs).
std::vector<uint8_t> unpack_state(std::span<const uint8_t> packed, std::span<const uint8_t> reference);

}  // namespace host
