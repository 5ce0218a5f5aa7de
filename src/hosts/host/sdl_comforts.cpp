/*
 * Stands between the window's SDL events and the machine: handle takes what belongs to the
 * player's aids and returns false for what the caller is to deal with itself. It asks in a fixed
 * order: pads plugged or unplugged and pad releases, the history, presses a screen has swallowed,
 * the open screen, the host's keys, the wheel, a page being drawn, then the keys and buttons that
 * are left. What is held down is remembered by pad, key and button, so that a release can follow
 * its press. For the picture, shown lays the screens over the machine's frame, timed by the same
 * clock as the input.
 */
#include "host/sdl_comforts.h"

#include <cstdio>

#include "comforts/screenshot.h"
#include "pc98/machine.h"

namespace host {

namespace {
// Rows of the history for one step of the wheel: a wheel event of 2 scrolls 6 rows.
constexpr int kWheelRows = 3;
}  // namespace

// Gives the PC-98 key code a pad button stands for, or -1 for a button without one; gamepad_button
// sends nothing for a code below zero.
int pc98_code_of_button(int b) {
    switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return pc98::key::kReturn;   // south: turn the page, choose
    case SDL_CONTROLLER_BUTTON_B: return pc98::key::kEsc;      // east: the picture without the text
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return pc98::key::kUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return pc98::key::kDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return pc98::key::kLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return pc98::key::kRight;
    case SDL_CONTROLLER_BUTTON_START: return 0x60;             // STOP: the in-game menu
    default: return -1;
    }
}

// A pad unplugged earlier was closed and erased from the map by handle, so none is closed twice.
SdlComforts::~SdlComforts() {
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad);
}

// Opens no pad itself: handle does that when the device-added events come. to_screen may be empty;
// an open screen then takes the window's mouse positions as they are.
void SdlComforts::start(SDL_Window* window, const std::string& title, ScreenHost* host,
                        std::function<std::pair<int, int>(int, int)> to_screen) {
    window_ = window;
    screens_.set_host(host);
    to_screen_ = std::move(to_screen);
#ifdef __EMSCRIPTEN__
    // In a page the error stream is the bar for fatal errors: the notice alone tells it there.
    screens_.set_log(false);
#endif
    SDL_SetWindowTitle(window_, title.c_str());
    // Without gamepad support the rest still works.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    // Controllers plugged in before start come as device-added events too.
}

namespace {
// SDL's millisecond count as nanoseconds: 1500 ms gives 1,500,000,000. The product is made in 64
// bits, as 32 bits would overflow after a little over two seconds.
pc98::Nanos ticks() { return pc98::Nanos{int64_t(SDL_GetTicks64()) * 1'000'000}; }
}  // namespace

void SdlComforts::notify(const std::string& log, const std::string& shown) { screens_.tell(log, shown, ticks()); }

// The nanoseconds until the notice is due, or nothing when none is. The clock is read a second
// time for the subtraction and may have passed the due time by then, hence the floor of 0.
std::optional<int64_t> SdlComforts::notice_due_in() const {
    auto t = screens_.notice_due(ticks());
    if (!t) return std::nullopt;
    return std::max<int64_t>(0, t->ns - ticks().ns);
}

bool SdlComforts::notice_redraw() { return screens_.notice_redraw(ticks()); }

void SdlComforts::idle(pc98::Machine& m) { screens_.idle(m, ticks()); }

void SdlComforts::screenshot(pc98::Machine& m) {
    std::string err;
    // An empty path is the sign of failure, and err then holds the reason.
    std::string path = screenshot_key(m, err);
    if (path.empty()) note("screenshot not saved: " + err, "スクリーンショットを保存できません");
    else note("screenshot saved: " + path, "スクリーンショットを保存しました");
}

void SdlComforts::open_history(pc98::Machine& m) { screens_.open_history(m); }
void SdlComforts::close_history() { screens_.close_history(); }

// True while the comforts replay, but for less than kHoldNs from the first call that saw the
// replay. Past that limit it returns false until the replay is over, because the start time stays
// set and the difference only grows.
bool SdlComforts::keep_picture() {
    const pc98::Nanos now = ticks();
    if (comforts_.replaying() && (!holding_since_ || now.ns - holding_since_->ns < kHoldNs)) {
        if (!holding_since_) holding_since_ = now;
        return true;
    }
    // Only a call made outside a replay clears the start time; the next replay then gets its full
    // hold.
    if (!comforts_.replaying()) holding_since_.reset();
    return false;
}

// Returns null when nothing lies over the machine's picture, so that the caller can show the frame
// itself. Otherwise the result points to a picture this object owns, which the next call that
// composes one overwrites.
const pc98::RgbFrame* SdlComforts::shown(const pc98::IndexedFrame& frame) {
    const pc98::Nanos now = ticks();
    const bool errors = reloader_ && reloader_->showing_errors();
    if (!errors && !comforts_.history_open() && !screens_.is_open() && !screens_.notice().visible(now)) {
        screens_.drawn_plain();
        return nullptr;
    }
    // Made when first needed: most players never open the history or a screen.
    if (!composed_) composed_ = std::make_unique<pc98::RgbFrame>();
    // The order is the stacking: the conversion fills the whole picture, the reloader's errors go
    // over it, and the screens over both.
    frame.to_rgb(*composed_);
    if (errors) reloader_->draw(*composed_);
    screens_.draw(*composed_, now);
    return composed_.get();
}

// Reading the mark clears it, so one change asks for one redraw. While redraw_ is set the screens
// are not asked, and a mark of their own waits for the next call.
bool SdlComforts::take_redraw() {
    bool r = redraw_ || screens_.take_redraw();
    redraw_ = false;
    return r;
}

// Lets go of all that pads hold down in the machine and ends the skip. The entries go back to -1,
// so a button let go later sends no second release.
void SdlComforts::release_everything(pc98::Machine& m) {
    skip_key_ = skip_button_ = skip_pad_ = false;
    swallowed_keys_.fill(false);
    swallowed_buttons_ = 0;
    comforts_.hold_skip(false);
    for (auto& [id, held] : pad_held_)
        for (auto& h : held) {
            // A key's release is its code with the top bit set: 0x60 goes up as 0xE0.
            if (h >= 0) m.post_key(uint8_t(h | 0x80));
            h = -1;
        }
}

// Passes a pad's button to the machine as a key, or carries out the host's action for it. The code
// sent at the press is kept for each pad and button, and the release is made from it; -1 means the
// machine holds nothing for that button.
void SdlComforts::gamepad_button(pc98::Machine& m, SDL_JoystickID id, int button, bool down) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return;
    auto [it, fresh] = pad_held_.try_emplace(id);
    // A new entry starts as zeros, and 0 would count as a held code, so it is filled with -1
    // before it is read.
    if (fresh) it->second.fill(-1);
    auto& held = it->second;
    if (!down) {
        // The release of a button that went to the machine goes there too.
        if (held[size_t(button)] >= 0) m.post_key(uint8_t(held[size_t(button)] | 0x80));
        held[size_t(button)] = -1;
        if (button == SDL_CONTROLLER_BUTTON_LEFTSHOULDER) skip_pad_ = false;
        // Key, mouse button and pad can each hold the skip, so it ends only when none of the three
        // does.
        comforts_.hold_skip(skip_key_ || skip_button_ || skip_pad_);
        return;
    }
    // The buttons that return from this switch leave their entry at -1, so their release sends
    // nothing to the machine.
    switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK: open_history(m); return;
    case SDL_CONTROLLER_BUTTON_X: screens_.open(Screens::Which::slots, m); return;
    case SDL_CONTROLLER_BUTTON_Y: screens_.open(Screens::Which::help, m); return;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        skip_pad_ = true;
        comforts_.hold_skip(true);
        return;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        comforts_.set_auto(!comforts_.auto_on());
        note(comforts_.auto_on() ? "auto on" : "auto off", comforts_.auto_on() ? "オート：オン" : "オート：オフ");
        return;
    case SDL_CONTROLLER_BUTTON_A:
        // The press that completes a page returns before a code is stored; neither it nor its
        // release reaches the machine as RETURN.
        if (comforts_.advance(m)) return;  // a page being drawn: completed
        break;
    default: break;
    }
    int code = pc98_code_of_button(button);
    if (code < 0) return;
    held[size_t(button)] = int16_t(code);
    m.post_key(uint8_t(code));
}

// Takes the input while the history is open; false leaves the event to the caller. Positive rows
// scroll back to older text, negative ones towards the newest.
bool SdlComforts::history_input(pc98::Machine& m, const SDL_Event& e) {
    auto scroll = [&](int rows) {
        screens_.scroll_history(rows);
        redraw_ = true;
    };
    switch (e.type) {
    case SDL_KEYDOWN: {
        SDL_Scancode sc = e.key.keysym.scancode;
        switch (sc) {
        case SDL_SCANCODE_UP: case SDL_SCANCODE_KP_8: scroll(1); return true;
        case SDL_SCANCODE_DOWN: case SDL_SCANCODE_KP_2: scroll(-1); return true;
        // A page less one row, so that one row of the old view stays in sight.
        case SDL_SCANCODE_PAGEUP: scroll(HistoryOverlay::kTextRows - 1); return true;
        case SDL_SCANCODE_PAGEDOWN: scroll(-(HistoryOverlay::kTextRows - 1)); return true;
        case SDL_SCANCODE_HOME: scroll(1 << 20); return true;
        case SDL_SCANCODE_END: scroll(-(1 << 20)); return true;
        // Modifiers alone, the fullscreen key and the screenshot key leave the history open.
        case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
            return true;
        case SDL_SCANCODE_F11: return false;
        case SDL_SCANCODE_SCROLLLOCK:
            if (!e.key.repeat) screenshot(m);
            return true;
        default:
            // Alt with RETURN is left to the caller, as F11 is, and the history stays open.
            if ((sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT))
                return false;
            // Only a fresh press closes: the key that opened the history may still be down, and
            // its repeats would otherwise close it at once.
            if (!e.key.repeat) close_history();
            return true;
        }
    }
    case SDL_MOUSEWHEEL: {
        // A flipped wheel reports the opposite sign; turning it back makes positive mean up in
        // both cases.
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        // At the newest row a step of -1 closes the history; two rows back, the same step scrolls
        // by -3 instead.
        if (y < 0 && screens_.history_back() == 0) close_history();  // on past the newest: back to the game
        else if (y != 0) scroll(y * kWheelRows);
        return true;
    }
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
        // Motion is taken without effect, so the machine's pointer stays put under the history; a
        // press of any mouse button closes it.
        if (e.type == SDL_MOUSEBUTTONDOWN) close_history();
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_DPAD_UP) scroll(1);
        else if (e.cbutton.button == SDL_CONTROLLER_BUTTON_DPAD_DOWN) scroll(-1);
        else close_history();
        return true;
    default:
        return false;  // releases reach the machine for what was held before
    }
}

// Takes a press only if advance says it completed a page, and remembers that in a flag for its
// release. Other presses return false and go on their usual way to the machine.
bool SdlComforts::completing_input(pc98::Machine& m, const SDL_Event& e) {
    // A click or RETURN while a page is drawn completes it; the release of that press is the
    // comforts' too.
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button != SDL_BUTTON_LEFT || !comforts_.advance(m)) return false;
        swallow_left_ = true;
        return true;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT || !swallow_left_) return false;
        swallow_left_ = false;
        return true;
    case SDL_KEYDOWN: {
        const SDL_Scancode sc = e.key.keysym.scancode;
        if ((sc != SDL_SCANCODE_RETURN && sc != SDL_SCANCODE_KP_ENTER) || (e.key.keysym.mod & KMOD_ALT)) return false;
        // This comes before advance: once the page is complete, advance may refuse, and the
        // repeats of a RETURN still held would then reach the machine as new presses.
        if (swallow_return_ && e.key.repeat) return true;
        if (!comforts_.advance(m)) return false;
        swallow_return_ = true;
        return true;
    }
    case SDL_KEYUP:
        // A release is taken only if its press was; otherwise the machine would be left with
        // RETURN held down.
        if ((e.key.keysym.scancode != SDL_SCANCODE_RETURN && e.key.keysym.scancode != SDL_SCANCODE_KP_ENTER) ||
            !swallow_return_)
            return false;
        swallow_return_ = false;
        return true;
    default:
        return false;
    }
}

void SdlComforts::tick() {}

namespace {

// A key of the window to a key of the screens, if it is one.
std::optional<ui::Input> screen_key(const SDL_KeyboardEvent& k) {
    using ui::Key;
    const SDL_Scancode sc = k.keysym.scancode;
    // The scancodes of 1 to 9 follow one another, so the difference gives the digit: the key 3 is
    // 2 past the key 1, plus 1 makes 3. The key 0 comes after 9 and is not among them.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return ui::Input::press(Key::digit, sc - SDL_SCANCODE_1 + 1);
    switch (sc) {
    case SDL_SCANCODE_UP: case SDL_SCANCODE_KP_8: return ui::Input::press(Key::up);
    case SDL_SCANCODE_DOWN: case SDL_SCANCODE_KP_2: return ui::Input::press(Key::down);
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_KP_4: return ui::Input::press(Key::left);
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_KP_6: return ui::Input::press(Key::right);
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_SPACE: return ui::Input::press(Key::accept);
    case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_BACKSPACE: return ui::Input::press(Key::cancel);
    case SDL_SCANCODE_PAGEUP: return ui::Input::press(Key::page_prev);
    case SDL_SCANCODE_PAGEDOWN: return ui::Input::press(Key::page_next);
    case SDL_SCANCODE_TAB: return ui::Input::press(Key::tab);
    case SDL_SCANCODE_S: return ui::Input::press(Key::save);
    case SDL_SCANCODE_L: return ui::Input::press(Key::load);
    case SDL_SCANCODE_Y: return ui::Input::press(Key::yes);
    case SDL_SCANCODE_N: return ui::Input::press(Key::no);
    default: return std::nullopt;
    }
}

// A pad's button to an input of the screens, if it is one. X and Y are absent because screen_input
// uses them itself, to open and close screens, before it asks here.
std::optional<ui::Input> screen_button(int b) {
    using ui::Key;
    switch (b) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return ui::Input::press(Key::up);
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ui::Input::press(Key::down);
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return ui::Input::press(Key::left);
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return ui::Input::press(Key::right);
    case SDL_CONTROLLER_BUTTON_A: return ui::Input::press(Key::accept);
    case SDL_CONTROLLER_BUTTON_B: case SDL_CONTROLLER_BUTTON_START: case SDL_CONTROLLER_BUTTON_BACK:
        return ui::Input::press(Key::cancel);
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return ui::Input::press(Key::page_prev);
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return ui::Input::press(Key::page_next);
    default: return std::nullopt;
    }
}

}  // namespace

// The host's keys that open the screens or ask for a state: F1, and Alt with S, L, M, P, Left or
// Right (Alt is the PC-98's GRPH, which the program never reads). True when taken.
bool SdlComforts::host_key(pc98::Machine& m, const SDL_KeyboardEvent& k) {
    const SDL_Scancode sc = k.keysym.scancode;
    const bool alt = k.keysym.mod & KMOD_ALT;
    auto toggle = [&](Screens::Which w) {
        // Without this a key held down would open and close the screen with every repeat.
        if (k.repeat) return;
        if (screens_.open_screen() == w) screens_.close();
        else screens_.open(w, m);
    };
    // F1 is tested before Alt, so it works with or without it.
    if (sc == SDL_SCANCODE_F1) {
        toggle(Screens::Which::help);
        return true;
    }
    if (!alt) return false;
    switch (sc) {
    case SDL_SCANCODE_M: toggle(Screens::Which::slots); return true;
    case SDL_SCANCODE_P: toggle(Screens::Which::preferences); return true;
    // With a screen open, these four keys ask for nothing but still count as taken, so they reach
    // neither the screen nor the machine.
    case SDL_SCANCODE_S: if (!screens_.is_open()) screens_.ask(Screens::Ask::quick_save); return true;
    case SDL_SCANCODE_L: if (!screens_.is_open()) screens_.ask(Screens::Ask::quick_load); return true;
    case SDL_SCANCODE_LEFT: if (!screens_.is_open()) screens_.ask(Screens::Ask::back); return true;
    case SDL_SCANCODE_RIGHT: if (!screens_.is_open()) screens_.ask(Screens::Ask::forward); return true;
    default: return false;
    }
}

// While a screen is open it takes every input but the releases of what was held before, the
// fullscreen key and the screenshot key.
bool SdlComforts::screen_input(pc98::Machine& m, const SDL_Event& e) {
    const pc98::Nanos now = ticks();
    auto at = [&](int x, int y) { return to_screen_ ? to_screen_(x, y) : std::pair<int, int>{x, y}; };
    switch (e.type) {
    case SDL_KEYDOWN: {
        const SDL_Scancode sc = e.key.keysym.scancode;
        const bool alt = e.key.keysym.mod & KMOD_ALT;
        // Left to the caller before the key is marked as swallowed, so that its release is not
        // held back either.
        if (sc == SDL_SCANCODE_F11 || (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER))) return false;
        // Marked before the key acts, since the action may close the screen: handle must still
        // know at the release whose key it was.
        swallowed_keys_[size_t(sc)] = true;
        if (sc == SDL_SCANCODE_SCROLLLOCK) {
            if (!e.key.repeat) screenshot(m);
            return true;
        }
        // The host's keys come first, so that F1 or Alt with M can close the screen it opened, and
        // Alt with S is not read as the screen's own save key.
        if (host_key(m, e.key)) return true;
        // With Alt down a key means nothing to the screen: Alt with Y does not answer yes. It is
        // still taken, and the machine does not see it.
        if (auto in = screen_key(e.key); in && !alt) screens_.input(*in, m, now);
        return true;
    }
    case SDL_MOUSEMOTION: {
        auto [x, y] = at(e.motion.x, e.motion.y);
        screens_.input(ui::Input::moved(x, y), m, now);
        return true;
    }
    case SDL_MOUSEBUTTONDOWN: {
        auto [x, y] = at(e.button.x, e.button.y);
        // One bit for each button by SDL's number: the left button, 1, sets the value 2, and the
        // right one, 3, sets 8.
        swallowed_buttons_ |= 1u << e.button.button;
        if (e.button.button == SDL_BUTTON_LEFT) screens_.input(ui::Input::clicked(x, y), m, now);
        else if (e.button.button == SDL_BUTTON_RIGHT) screens_.input(ui::Input::press(ui::Key::cancel), m, now);
        return true;
    }
    case SDL_MOUSEWHEEL: {
        const int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (y != 0) screens_.input(ui::Input::wheel(y), m, now);
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_X || e.cbutton.button == SDL_CONTROLLER_BUTTON_Y) {
            const auto w = e.cbutton.button == SDL_CONTROLLER_BUTTON_X ? Screens::Which::slots : Screens::Which::help;
            // The button of the screen already open closes it; the other one changes to its own
            // screen.
            if (screens_.open_screen() == w) screens_.close();
            else screens_.open(w, m);
        } else if (auto in = screen_button(e.cbutton.button)) {
            screens_.input(*in, m, now);
        }
        return true;
    default:
        return false;
    }
}

// Returns true when the event is used up here and false when the caller is to treat it. The order
// of the tests decides who gets an input that several could use, so moving one changes what a key
// does.
bool SdlComforts::handle(pc98::Machine& m, const SDL_Event& e) {
    tick();
    switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // For this event the number is a device index, while the other pad events carry the
        // instance id; the maps are keyed by the instance id, which is therefore asked for after
        // opening.
        if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which)) {
            SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
            // Opening a pad that is already open gives the same one with its use count raised;
            // this close takes that extra count back and the pad stays open.
            if (pads_.count(id)) SDL_GameControllerClose(pad);
            else pads_[id] = pad, pad_held_[id].fill(-1);
        }
        return true;
    case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = pads_.find(e.cdevice.which);
        if (it == pads_.end()) return true;
        // A key this pad still holds goes up in the machine before the pad is forgotten, or it
        // would stay down with no button left to release it.
        for (int16_t& h : pad_held_[it->first]) {
            if (h >= 0) m.post_key(uint8_t(h | 0x80));
            h = -1;
        }
        SDL_GameControllerClose(it->second);
        pads_.erase(it);
        skip_pad_ = false;
        comforts_.hold_skip(skip_key_ || skip_button_);
        return true;
    }
    // Pad releases come before the history and the screens, so a key held since before one of them
    // opened still goes up in the machine.
    case SDL_CONTROLLERBUTTONUP:
        gamepad_button(m, e.cbutton.which, e.cbutton.button, false);
        return true;
    default: break;
    }
    if (comforts_.history_open()) return history_input(m, e);
    // A key or button pressed on a screen is the screen's until it is let go, also when the press
    // closed the screen: its repeats and its release never reach the machine.
    if (e.type == SDL_MOUSEBUTTONUP && (swallowed_buttons_ & (1u << e.button.button))) {
        swallowed_buttons_ &= ~(1u << e.button.button);
        return true;
    }
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && swallowed_keys_[size_t(e.key.keysym.scancode)]) {
        if (e.type == SDL_KEYUP) {
            swallowed_keys_[size_t(e.key.keysym.scancode)] = false;
            return true;
        }
        // Repeats go on to a screen that is still open, so holding Down keeps moving there. Once
        // it has closed they are dropped until the release clears the mark.
        if (e.key.repeat && !screens_.is_open()) return true;
    }
    if (screens_.is_open()) return screen_input(m, e);
    if (e.type == SDL_MOUSEMOTION && to_screen_) {
        // Where the pointer is when a screen opens; the machine's pointer goes on as before.
        auto [x, y] = to_screen_(e.motion.x, e.motion.y);
        screens_.pointer_at(x, y);
    }
    if (e.type == SDL_KEYDOWN && host_key(m, e.key)) return true;
    if (e.type == SDL_MOUSEWHEEL) {
        // The PC-9801's mouse has no wheel: up goes back a page, down forward again.
        const int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (y != 0) screens_.ask(y > 0 ? Screens::Ask::back : Screens::Ask::forward);
        return true;
    }
    // Asked before the press can go to the machine, where the same click or RETURN would count as
    // the program's own input.
    if (completing_input(m, e)) return true;
    switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
        gamepad_button(m, e.cbutton.which, e.cbutton.button, true);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // The left and right buttons are the machine's and are left to the caller; the middle one
        // skips for as long as it is down.
        if (e.button.button != SDL_BUTTON_MIDDLE) return false;
        skip_button_ = e.type == SDL_MOUSEBUTTONDOWN;
        comforts_.hold_skip(skip_key_ || skip_button_ || skip_pad_);
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_GRAVE:
            // Repeats arrive as further presses and set the same value again, so the skip lasts
            // until the release.
            skip_key_ = down;
            comforts_.hold_skip(skip_key_ || skip_button_ || skip_pad_);
            return true;
        case SDL_SCANCODE_APPLICATION:
            // Repeats and the release are taken without effect: one press acts once, and the
            // machine never sees half of it.
            if (!down || e.key.repeat) return true;
            if (e.key.keysym.mod & KMOD_SHIFT) {
                bool on = !comforts_.speaking();
                // set_speech says whether the change worked, so the notice tells what happened and
                // not what was asked for.
                if (comforts_.set_speech(on)) note(on ? "self-voicing on" : "self-voicing off", on ? "読み上げ：オン" : "読み上げ：オフ");
                else note("self-voicing needs speech-dispatcher (not found)", "読み上げには speech-dispatcher が要ります");
            } else {
                open_history(m);
            }
            return true;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            if (!down || e.key.repeat) return true;
            comforts_.set_auto(!comforts_.auto_on());
            // The state is read back after the change, so the notice names the new one.
            note(comforts_.auto_on() ? "auto on" : "auto off", comforts_.auto_on() ? "オート：オン" : "オート：オフ");
            return true;
        case SDL_SCANCODE_SCROLLLOCK:
            if (down && !e.key.repeat) screenshot(m);
            return true;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

}  // namespace host
