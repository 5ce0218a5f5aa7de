// The player's view of the machine it runs on: port I/O, memory at segment:offset, the interrupt
// flag, and the BIOS, DOS and driver services, with the meaning the hardware gives them.
#pragma once

#include <cstdint>

#include "pc98/machine.h"

// The machine the player runs on, attached by main (or a test) before anything runs.
pc98::Machine& machine();
void attach_machine(pc98::Machine* m);

inline void outp(uint16_t port, uint8_t v) { machine().out(port, v); }
inline uint8_t inp(uint16_t port) { return machine().in(port); }
inline void poke(uint16_t seg, uint16_t off, uint8_t v) { machine().store8(seg, off, v); }
inline void pokew(uint16_t seg, uint16_t off, uint16_t v) { machine().store16(seg, off, v); }
inline uint8_t peek(uint16_t seg, uint16_t off) { return machine().load8(seg, off); }
inline uint16_t peekw(uint16_t seg, uint16_t off) { return machine().load16(seg, off); }
inline void disable() { machine().cli(); }
inline void enable() { machine().sti(); }
inline uint16_t save_cpu_flags() { return machine().pushf(); }
inline void restore_cpu_flags(uint16_t f) { machine().popf(f); }
// The host's listener to the story's text and questions, or nullptr.
inline pc98::StoryTap* story_tap() { return machine().host().story_tap(); }

// Subsystems that keep globals register a function that puts them back to their program-start values;
// tests call reset_player_state() between cases.
void register_state_reset(void (*reset)());
void reset_player_state();
#define QUEN_STATE_RESET(fn) \
    [[maybe_unused]] static const bool quen_state_reset_registered_ = (register_state_reset(fn), true)
