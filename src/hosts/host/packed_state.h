// Saved machine states kept in memory by the thousand (a tool that plays every answer of every
// choice from a state taken there): a state is kept as its difference from a reference state of
// the same game, compressed, which is a few kilobytes where the whole is a megabyte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace host {

// With no reference (empty), the state itself, compressed.
std::vector<uint8_t> pack_state(std::span<const uint8_t> state, std::span<const uint8_t> reference);
// The state back, given the reference it was packed against. Empty when the bytes are damaged
// or the reference is not the one they need (its size differs).
std::vector<uint8_t> unpack_state(std::span<const uint8_t> packed, std::span<const uint8_t> reference);

}  // namespace host
