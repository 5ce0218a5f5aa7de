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
// Tells the listener, if any, of a menu's entries (NUL-terminated Shift-JIS strings).
void tell_menu(pc98::StoryTap::Menu which, const uint8_t (*entries)[17], int n);

// Subsystems that keep globals register them: a function that puts them back to their
// program-start values (tests call reset_player_state() between cases), and the globals
// themselves, which a saved state writes and reads in the order given.
struct StatePiece {
    const char* name;
    void (*reset)();
    void (*save)(pc98::StateWriter&);
    void (*load)(pc98::StateReader&);
};
void register_state(StatePiece piece);
void reset_player_state();
// Every registered piece, each under its name.
void save_player_state(pc98::StateWriter& w);
// All or nothing: a damaged state throws pc98::StateError and leaves the globals as they were.
void load_player_state(pc98::StateReader& r);

#define QUEN_STATE(reset_fn, ...)                                                                  \
    [[maybe_unused]] static const bool quen_state_registered_ = (register_state(StatePiece{         \
        #reset_fn, reset_fn, [](pc98::StateWriter& w) { w.fields(__VA_ARGS__); },                 \
        [](pc98::StateReader& r) { r.fields(__VA_ARGS__); }}), true)
