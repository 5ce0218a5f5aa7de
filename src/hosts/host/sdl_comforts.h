// The window host's side of comforts.h and screens.h: its own keys, the mouse wheel and middle
// button, the gamepads (SDL's game controller API, hot-plugged), the history and the player's
// screens drawn over the screen and fed the window's input, and the screenshot key. None of the
// keys it takes is a key of the PC-98 keyboard but F1, which the program never reads.
#pragma once

#include <SDL.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "comforts/comforts.h"
#include "comforts/history_overlay.h"
#include "comforts/notice.h"
#include "comforts/reload.h"
#include "comforts/screens.h"
#include "pc98/types.h"

namespace pc98 {
class Machine;
}

namespace host {

// The PC-98 make code a gamepad button stands for (south RETURN, east ESC, the d-pad the cursor
// keys, start STOP), or -1 for a button that is the host's or unused.
int pc98_code_of_button(int sdl_controller_button);

class SdlComforts {
public:
    // rollback: the host's, for back and forward a page.
    SdlComforts(ComfortSettings s, Rollback* rollback) : comforts_(std::move(s)), screens_(comforts_, rollback) {}
    ~SdlComforts();
    SdlComforts(const SdlComforts&) = delete;
    SdlComforts& operator=(const SdlComforts&) = delete;

    Comforts& comforts() { return comforts_; }
    Screens& screens() { return screens_; }
    // The window is open: gamepads are taken from now on; its title is the game's. to_screen
    // turns a point of the window into one of the 640 x 400 screen.
    void start(SDL_Window* window, const std::string& title, ScreenHost* host,
               std::function<std::pair<int, int>(int, int)> to_screen);
    // Takes the host's own inputs, the gamepads' and, while the history is open, every input
    // but the release of a key or button held before. True when the event must not reach the
    // machine as the host would pass it on.
    bool handle(pc98::Machine& m, const SDL_Event& e);
    // A watched game's reloads: their failed builds' messages lie over the screen.
    void show_reloads(const Reloader* r) { reloader_ = r; }
    // The window keeps its picture while a reload draws the page again (for at most kHoldNs), so
    // that only the finished page shows: keep_picture says so for each frame presented.
    bool holding() const { return holding_since_.has_value(); }
    bool keep_picture();
    // The frame to show in RGB when the history, a screen, a notice or a reload's errors lie over
    // the machine's frame; null when the machine's frame shows as it is.
    const pc98::RgbFrame* shown(const pc98::IndexedFrame& frame);
    // The history or a screen was opened, changed or closed since the last call: show the last
    // frame again.
    bool take_redraw();
    // At each idle point: what the player asked of the screens (saves, loads, back and forward).
    void idle(pc98::Machine& m);
    // A notice over the screen (shown, in the game's language) and on the error stream (log).
    void notify(const std::string& log, const std::string& shown);
    // When the notice's picture changes next, in nanoseconds from now, if it is up; and whether
    // the frame shown must be drawn again for it.
    std::optional<int64_t> notice_due_in() const;
    bool notice_redraw();
    // Called often.
    void tick();
    // The window lost the focus: nothing counts as held any more.
    void release_everything(pc98::Machine& m);

private:
    void open_history(pc98::Machine& m);
    void close_history();
    bool history_input(pc98::Machine& m, const SDL_Event& e);
    bool completing_input(pc98::Machine& m, const SDL_Event& e);
    void gamepad_button(pc98::Machine& m, SDL_JoystickID id, int button, bool down);
    bool screen_input(pc98::Machine& m, const SDL_Event& e);
    bool host_key(pc98::Machine& m, const SDL_KeyboardEvent& k);
    void screenshot(pc98::Machine& m);
    void note(const std::string& log, const std::string& shown) { notify(log, shown); }

    Comforts comforts_;
    const Reloader* reloader_ = nullptr;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<pc98::RgbFrame> composed_;  // the frame with an overlay over it
    bool redraw_ = false;
    Screens screens_;
    std::function<std::pair<int, int>(int, int)> to_screen_;
    std::map<SDL_JoystickID, SDL_GameController*> pads_;
    // PC-98 codes sent for buttons held, by controller and button (-1: none).
    std::map<SDL_JoystickID, std::array<int16_t, SDL_CONTROLLER_BUTTON_MAX>> pad_held_;
    bool skip_key_ = false, skip_button_ = false, skip_pad_ = false;
    bool swallow_left_ = false, swallow_return_ = false;  // presses that completed a page
    static constexpr int64_t kHoldNs = 2'000'000'000;
    std::optional<pc98::Nanos> holding_since_;
    uint32_t swallowed_buttons_ = 0;  // mouse buttons pressed on a screen, by SDL's number
    std::array<bool, SDL_NUM_SCANCODES> swallowed_keys_{};  // keys pressed on a screen, still down
};

}  // namespace host
