// The keyboard hook and the key state it keeps.
#pragma once

#include <cstdint>

// One bit per key group, written only by the keyboard hook (and by probe_caps_lock before it is
// installed).
extern volatile uint8_t KeyState;

inline constexpr uint8_t key_esc = 0x01;
inline constexpr uint8_t key_left = 0x02;
inline constexpr uint8_t key_down = 0x04;
inline constexpr uint8_t key_up = 0x08;
inline constexpr uint8_t key_select = 0x10;
inline constexpr uint8_t key_right = 0x20;
inline constexpr uint8_t key_stop = 0x40;
inline constexpr uint8_t key_caps = 0x80;
inline constexpr uint8_t key_any = 0x7F;  // some key other than CAPS is held

void probe_caps_lock();
void install_keyboard_hook();
void remove_keyboard_hook();
void keyboard_hook();

// Puts the key state and saved vector back to their program-start values (for tests).
void reset_keyboard_state();
