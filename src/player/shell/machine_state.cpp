// Start-up and shutdown of the machine state, and the one exit for errors.
#include "shell/machine_state.h"

#include <cstdlib>

#include "graphics/display.h"
#include "graphics/palette.h"
#include "graphics/picture.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "pc98/graphics_driver.h"
#include "script/story.h"
#include "shell/fatal.h"
#include "sound/bgm.h"

namespace {
// Set once machine_start has begun changing the machine; machine_stop puts back only what a
// start-up changed, so a fatal error before start-up (the flag reset) touches nothing.
bool machine_started = false;

void reset_machine_state() { machine_started = false; }
}  // namespace
// The script image is a block of the program's heap: a state holds its bytes.
[[maybe_unused]] static const bool machine_state_registered = (register_state(StatePiece{
    "reset_machine_state", reset_machine_state,
    [](pc98::StateWriter& w) {
        w.put(machine_started);
        w.put(ScriptImage != nullptr);
        if (ScriptImage) w.bytes({ScriptImage, script_image_size});
    },
    [](pc98::StateReader& r) {
        bool started = r.get<bool>();
        bool image = r.get<bool>();
        if (image != (ScriptImage != nullptr)) throw pc98::StateError("the script image is missing");
        if (image) r.bytes({ScriptImage, script_image_size});
        machine_started = started;
    }}), true);

void machine_start() {
    machine_started = true;
    outp(0x6A, 0x01);                     // mode flip-flop 2: analog 16 colours
    machine().bios_graphics_start();      // int 18h 40h
    machine().bios_graphics_mode(0xC0);   // int 18h 42h: 640 x 400, colour
    pc98::FarPtr work = machine().graphics_driver().work_area();  // int 50h 01h/00h
    PaletteArea = pc98::FarPtr{work.seg, uint16_t(work.off + pc98::GraphicsDriver::kPaletteOffset)};
    probe_caps_lock();
    install_keyboard_hook();
    blank_palette();
    detect_music_driver();
    get_music_buffer();

    // Text page 1 over the graphics, blank, with no cursor; DOS's page 0 keeps its text.
    pc98::TextScreen& text = machine().text();
    text.select_page(1);
    text.set_cursor_shown(false);
    text.set_window(1, 1, pc98::TextScreen::kCols, pc98::TextScreen::kRows);
    text.clear_window();

    ScriptImage = static_cast<uint8_t*>(std::malloc(script_image_size));
    if (!ScriptImage) fatal_error(0, "Memory allocate error.");
    std::optional<uint16_t> block = machine().dos_alloc(4000);  // int 21h 48h, 4000 paragraphs
    if (!block) fatal_error(2, "Memory allocate error.");
    PictureBuffer = *block;

    mouse_reset();
    mouse_set_arrow();
    mouse_show();
}

void machine_stop() {
    if (!machine_started) return;
    machine_started = false;  // once only, even if something below ends in an error
    blank_palette();
    mouse_hide();
    clear_graphics();
    select_access_page(page1);
    clear_graphics();
    select_access_page(page0);
    apply_palette();

    pc98::TextScreen& text = machine().text();
    text.clear_window();
    text.set_cursor_shown(true);
    text.set_colour(0xE0);
    text.select_page(0);

    remove_keyboard_hook();
    if (PictureBuffer) {
        machine().dos_free(PictureBuffer);  // int 21h 49h
        PictureBuffer = 0;
    }
    if (ScriptImage) {
        std::free(ScriptImage);
        ScriptImage = nullptr;
    }
}
