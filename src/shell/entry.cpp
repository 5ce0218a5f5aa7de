// Placeholder entry until the program shell lands: shows a test card and waits for a key.
#include "shell/entry.h"

#include "graphics/display.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"

void machine_stop();  // defined with the shell
void machine_stop() {}

int player_main(int, char**) {
    outp(0x6A, 0x01);
    machine().bios_graphics_start();
    machine().bios_graphics_mode(0xC0);
    install_keyboard_hook();
    mouse_reset();
    mouse_set_arrow();
    mouse_show();
    // Sixteen colour bars.
    for (int c = 0; c < 16; ++c)
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < 400; ++y)
                for (int b = c * 5; b < c * 5 + 5; ++b)
                    poke(plane_segments[p], uint16_t(y * 80 + b), (c >> p & 1) ? 0xFF : 0x00);
    while (!(KeyState & key_any) && !MouseState.left_button) mouse_poll();
    remove_keyboard_hook();
    return 0;
}
