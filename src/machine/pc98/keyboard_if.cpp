// The keyboard interface: codes from the host, and the BIOS services over the keyboard.
#include "pc98/keyboard_if.h"

#include "pc98/machine.h"

namespace pc98 {

void Machine::post_key(uint8_t code) {
    if (code == key::kCaps) kbd_.caps_locked = true;
    if (code == (key::kCaps | 0x80)) kbd_.caps_locked = false;
    kbd_.post(code);
}

void Machine::post_receive_error() { kbd_.post(-1); }

uint8_t Machine::bios_key_group(uint8_t group) {
    note_activity();
    // Group 0Eh holds codes 70h-77h, one bit each; CAPS (71h) reads as down while locked.
    if (group == 0x0E) return kbd_.caps_locked ? 0x02 : 0x00;
    return 0;
}

void Machine::keyboard_bios_handler() {
    // The BIOS's own handler takes the code into its key buffer, which nothing here reads.
    pic_.end_of_interrupt();
}

}  // namespace pc98
