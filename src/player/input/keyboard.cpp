#include "input/keyboard.h"

#include "hw.h"
#include "input/mouse.h"

volatile uint8_t KeyState = 0;

namespace {
pc98::Vector saved_vector;
bool hook_installed = false;

// Make code to key bit; the break code is the make code with bit 7 set.
// QUIRK: RETURN and SPACE share key_select, so letting go of one clears it while the other is
// still held.
uint8_t bit_of(uint8_t make) {
    switch (make) {
    case 0x00: return key_esc;
    case 0x3B: case 0x46: return key_left;
    case 0x3D: case 0x4B: return key_down;
    case 0x3A: case 0x43: return key_up;
    case 0x1C: case 0x34: return key_select;
    case 0x3C: case 0x48: return key_right;
    case 0x60: return key_stop;
    case 0x71: return key_caps;
    default: return 0;
    }
}
}  // namespace

void probe_caps_lock() {
    // Key group 0Eh holds codes 70h-77h; bit 1 is CAPS (71h), down while locked.
    if (machine().bios_key_group(0x0E) & 0x02) KeyState = KeyState | key_caps;
}

void install_keyboard_hook() {
    saved_vector = machine().dos_get_vector(0x09);
    machine().dos_set_vector(0x09, pc98::Vector{keyboard_hook});
    hook_installed = true;
}

void remove_keyboard_hook() {
    // Only a vector that was saved is written back.
    if (!hook_installed) return;
    machine().dos_set_vector(0x09, saved_vector);
    hook_installed = false;
}

void keyboard_hook() {
    uint8_t status = inp(0x43);
    if (!(status & 0x38)) {
        outp(0x43, 0x16);  // DTR, receiver enable, error reset
        uint8_t code = inp(0x41);
        uint8_t state = KeyState;
        if (uint8_t bit = bit_of(code & 0x7F)) {
            if (code & 0x80) state = uint8_t(state & ~bit);
            else state = uint8_t(state | bit);
        }
        KeyState = state;
    }
    // Pointer steps, signed 16-bit compares.
    // QUIRK: a pointer found outside its limits is put at y_min + 16 or y_max - 16, one step
    // inside them, not at the limit itself.
    if (KeyState & key_down) {
        int16_t y = int16_t(MouseState.pointer_y + 16);
        if (y > MouseState.y_max) y = MouseState.y_max;
        if (y < MouseState.y_min) y = int16_t(MouseState.y_min + 16);
        mouse_move_to(MouseState.pointer_x, y);
    }
    if (KeyState & key_up) {
        int16_t y = int16_t(MouseState.pointer_y - 16);
        if (y > MouseState.y_max) y = int16_t(MouseState.y_max - 16);
        if (y < MouseState.y_min) y = MouseState.y_min;
        mouse_move_to(MouseState.pointer_x, y);
    }
    outp(0x00, 0x20);  // non-specific end of interrupt
}

void reset_keyboard_state() {
    KeyState = 0;
    saved_vector = {};
    hook_installed = false;
}

// The saved vector is a handler of this run's code: a state names it through the machine.
[[maybe_unused]] static const bool keyboard_state_registered = (register_state(StatePiece{
    "reset_keyboard_state", reset_keyboard_state,
    [](pc98::StateWriter& w) { w.fields(KeyState, machine().vector_id(saved_vector), hook_installed); },
    [](pc98::StateReader& r) {
        r.get(KeyState);
        saved_vector = machine().vector_by_id(r.get<uint32_t>());
        r.get(hook_installed);
    }}), true);
