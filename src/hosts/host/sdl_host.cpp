// The SDL2 host: the window opens when the program sets the graphics mode; time is real; PC keys
// reach the keyboard interface as PC-98 make and break codes; the host mouse drives the mouse
// driver; a waiting program sleeps in SDL_WaitEventTimeout instead of spinning.
#include "host/sdl_host.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "host/png_writer.h"
#ifdef __EMSCRIPTEN__
#include "host/web_host.h"
#endif
#include "pc98/machine.h"
#include "pc98/mouse_driver.h"

namespace host {

// ---- Pure helpers -------------------------------------------------------------------------------

int pc98_key_code(int sc) {
    // By the key's place: the PC-98 keyboard is laid out like a JIS keyboard, so the keys of a
    // PC keyboard give the codes of the keys in the same places.
    switch (sc) {
    case SDL_SCANCODE_ESCAPE: return 0x00;
    case SDL_SCANCODE_1: return 0x01;
    case SDL_SCANCODE_2: return 0x02;
    case SDL_SCANCODE_3: return 0x03;
    case SDL_SCANCODE_4: return 0x04;
    case SDL_SCANCODE_5: return 0x05;
    case SDL_SCANCODE_6: return 0x06;
    case SDL_SCANCODE_7: return 0x07;
    case SDL_SCANCODE_8: return 0x08;
    case SDL_SCANCODE_9: return 0x09;
    case SDL_SCANCODE_0: return 0x0A;
    case SDL_SCANCODE_MINUS: return 0x0B;
    case SDL_SCANCODE_EQUALS: return 0x0C;          // ^
    case SDL_SCANCODE_INTERNATIONAL3: return 0x0D;  // yen
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_Q: return 0x10;
    case SDL_SCANCODE_W: return 0x11;
    case SDL_SCANCODE_E: return 0x12;
    case SDL_SCANCODE_R: return 0x13;
    case SDL_SCANCODE_T: return 0x14;
    case SDL_SCANCODE_Y: return 0x15;
    case SDL_SCANCODE_U: return 0x16;
    case SDL_SCANCODE_I: return 0x17;
    case SDL_SCANCODE_O: return 0x18;
    case SDL_SCANCODE_P: return 0x19;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;   // @
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;  // [
    case SDL_SCANCODE_RETURN: return 0x1C;
    case SDL_SCANCODE_KP_ENTER: return 0x1C;
    case SDL_SCANCODE_A: return 0x1D;
    case SDL_SCANCODE_S: return 0x1E;
    case SDL_SCANCODE_D: return 0x1F;
    case SDL_SCANCODE_F: return 0x20;
    case SDL_SCANCODE_G: return 0x21;
    case SDL_SCANCODE_H: return 0x22;
    case SDL_SCANCODE_J: return 0x23;
    case SDL_SCANCODE_K: return 0x24;
    case SDL_SCANCODE_L: return 0x25;
    case SDL_SCANCODE_SEMICOLON: return 0x26;
    case SDL_SCANCODE_APOSTROPHE: return 0x27;  // :
    case SDL_SCANCODE_BACKSLASH: return 0x28;   // ]
    case SDL_SCANCODE_NONUSHASH: return 0x28;
    case SDL_SCANCODE_Z: return 0x29;
    case SDL_SCANCODE_X: return 0x2A;
    case SDL_SCANCODE_C: return 0x2B;
    case SDL_SCANCODE_V: return 0x2C;
    case SDL_SCANCODE_B: return 0x2D;
    case SDL_SCANCODE_N: return 0x2E;
    case SDL_SCANCODE_M: return 0x2F;
    case SDL_SCANCODE_COMMA: return 0x30;
    case SDL_SCANCODE_PERIOD: return 0x31;
    case SDL_SCANCODE_SLASH: return 0x32;
    case SDL_SCANCODE_INTERNATIONAL1: return 0x33;  // _ (ro)
    case SDL_SCANCODE_SPACE: return 0x34;
    case SDL_SCANCODE_INTERNATIONAL4: return 0x35;  // XFER (henkan)
    case SDL_SCANCODE_PAGEDOWN: return 0x36;        // ROLL UP
    case SDL_SCANCODE_PAGEUP: return 0x37;          // ROLL DOWN
    case SDL_SCANCODE_INSERT: return 0x38;
    case SDL_SCANCODE_DELETE: return 0x39;
    case SDL_SCANCODE_UP: return 0x3A;
    case SDL_SCANCODE_LEFT: return 0x3B;
    case SDL_SCANCODE_RIGHT: return 0x3C;
    case SDL_SCANCODE_DOWN: return 0x3D;
    case SDL_SCANCODE_HOME: return 0x3E;  // HOME CLR
    case SDL_SCANCODE_END: return 0x3F;   // HELP
    case SDL_SCANCODE_KP_MINUS: return 0x40;
    case SDL_SCANCODE_KP_DIVIDE: return 0x41;
    case SDL_SCANCODE_KP_7: return 0x42;
    case SDL_SCANCODE_KP_8: return 0x43;
    case SDL_SCANCODE_KP_9: return 0x44;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x45;
    case SDL_SCANCODE_KP_4: return 0x46;
    case SDL_SCANCODE_KP_5: return 0x47;
    case SDL_SCANCODE_KP_6: return 0x48;
    case SDL_SCANCODE_KP_PLUS: return 0x49;
    case SDL_SCANCODE_KP_1: return 0x4A;
    case SDL_SCANCODE_KP_2: return 0x4B;
    case SDL_SCANCODE_KP_3: return 0x4C;
    case SDL_SCANCODE_KP_EQUALS: return 0x4D;
    case SDL_SCANCODE_KP_0: return 0x4E;
    case SDL_SCANCODE_KP_COMMA: return 0x4F;
    case SDL_SCANCODE_KP_PERIOD: return 0x50;
    case SDL_SCANCODE_INTERNATIONAL5: return 0x51;  // NFER (muhenkan)
    case SDL_SCANCODE_PAUSE: return 0x60;           // STOP
    case SDL_SCANCODE_F12: return 0x60;             // STOP, for keyboards without Pause
    case SDL_SCANCODE_PRINTSCREEN: return 0x61;     // COPY
    case SDL_SCANCODE_F1: return 0x62;
    case SDL_SCANCODE_F2: return 0x63;
    case SDL_SCANCODE_F3: return 0x64;
    case SDL_SCANCODE_F4: return 0x65;
    case SDL_SCANCODE_F5: return 0x66;
    case SDL_SCANCODE_F6: return 0x67;
    case SDL_SCANCODE_F7: return 0x68;
    case SDL_SCANCODE_F8: return 0x69;
    case SDL_SCANCODE_F9: return 0x6A;
    case SDL_SCANCODE_F10: return 0x6B;
    case SDL_SCANCODE_LSHIFT: return 0x70;
    case SDL_SCANCODE_RSHIFT: return 0x70;
    case SDL_SCANCODE_INTERNATIONAL2: return 0x72;  // KANA
    case SDL_SCANCODE_LALT: return 0x73;            // GRPH
    case SDL_SCANCODE_RALT: return 0x73;
    case SDL_SCANCODE_LCTRL: return 0x74;
    case SDL_SCANCODE_RCTRL: return 0x74;
    default: return -1;
    }
}

Viewport fit_viewport(int out_w, int out_h) {
    Viewport v;
    int s = std::min(out_w / pc98::kWidth, out_h / pc98::kHeight);
    if (s >= 1) {
        v.w = pc98::kWidth * s;
        v.h = pc98::kHeight * s;
    } else if (out_w * pc98::kHeight <= out_h * pc98::kWidth) {
        v.w = std::max(out_w, 1);
        v.h = std::max(out_w * pc98::kHeight / pc98::kWidth, 1);
    } else {
        v.h = std::max(out_h, 1);
        v.w = std::max(out_h * pc98::kWidth / pc98::kHeight, 1);
    }
    v.x = (out_w - v.w) / 2;
    v.y = (out_h - v.h) / 2;
    return v;
}

int window_scale(int screen_w, int screen_h) {
    return std::max(1, std::min(screen_w / pc98::kWidth, screen_h / pc98::kHeight));
}

namespace {
int floor_div(int64_t a, int64_t b) { return int(a >= 0 ? a / b : -((-a + b - 1) / b)); }
}  // namespace

Point area_to_screen(const Viewport& v, Point p) {
    int x = floor_div(int64_t(p.x - v.x) * pc98::kWidth, v.w);
    int y = floor_div(int64_t(p.y - v.y) * pc98::kHeight, v.h);
    return {std::clamp(x, 0, pc98::kWidth - 1), std::clamp(y, 0, pc98::kHeight - 1)};
}

Point screen_to_area(const Viewport& v, Point p) {
    return {v.x + int((int64_t(2 * p.x + 1) * v.w) / (2 * pc98::kWidth)),
            v.y + int((int64_t(2 * p.y + 1) * v.h) / (2 * pc98::kHeight))};
}

// ---- The host -----------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Host events are taken at most this often from the machine's frequent platform calls; a
// waiting program takes them at once in idle().
constexpr int64_t kPumpEveryNs = 1'000'000;
// The longest sleep of an idle program with nothing to show.
constexpr int64_t kLongIdleNs = 500'000'000;
// How long a change of the mouse buttons waits at most for the program to read it.
constexpr int64_t kHoldNs = 20'000'000;

class SdlHost final : public pc98::Host, public ScriptHost {
public:
    SdlHost(std::unique_ptr<InputScript> script, std::string shots)
        : script_(std::move(script)), shots_(std::move(shots)), start_(Clock::now()) {
        held_.fill(-1);
    }
    ~SdlHost() override;

#ifndef __EMSCRIPTEN__
    pc98::Nanos now() override {
        return pc98::Nanos{std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count()};
    }
    void wait_until(pc98::Nanos t) override { std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(t.ns)); }
#else
    // In a page the time it spent hidden does not count, and a wait lets the browser run.
    pc98::Nanos now() override {
        auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        return pc98::Nanos{real - web::hidden_ns()};
    }
    void wait_until(pc98::Nanos t) override {
        for (int64_t left = t.ns - now().ns; left > 0; left = t.ns - now().ns) web::sleep_ns(left);
    }
#endif
    void pump(pc98::Machine& m) override;
    void idle(pc98::Machine& m) override;
    void present(const pc98::RgbFrame& frame) override;
    void graphics_mode_set(pc98::Machine& m) override;
    void mouse_warped(int x, int y) override;
    bool open_audio(AudioRender render, void* ctx) override;
    void close_audio() override;
    void lock_audio() override { if (audio_dev_) SDL_LockAudioDevice(audio_dev_); }
    void unlock_audio() override { if (audio_dev_) SDL_UnlockAudioDevice(audio_dev_); }

    // ScriptHost
    void run_frames(pc98::Machine& m, int n) override;
    void shot(pc98::Machine& m, const std::string& file) override;
    void mouse_to(pc98::Machine& m, int x, int y) override { m.mouse().host_move(x, y); }
    void mouse_buttons(pc98::Machine& m, int bits) override { m.mouse().host_buttons(uint16_t(bits)); }

private:
    void open_window();
    void redraw();
    Viewport viewport();
    pc98::Nanos next_frame_start() {
        return pc98::Nanos{(now().ns / pc98::kFrameNs + 1) * pc98::kFrameNs};
    }
    // Sleeps until t, handling host events as they come; with return_on_event, returns after the
    // first batch of events.
    void wait_events(pc98::Machine& m, pc98::Nanos t, bool return_on_event);
    void handle(pc98::Machine& m, const SDL_Event& e);
    // Takes queued events until one changes the mouse buttons.
    void take_events(pc98::Machine& m);
    bool buttons_held_back(pc98::Machine& m);
    void key_down(pc98::Machine& m, const SDL_KeyboardEvent& k);
    void key_up(pc98::Machine& m, const SDL_KeyboardEvent& k);
    void release_everything(pc98::Machine& m);
    void sync_caps(pc98::Machine& m);
    void mouse_at(pc98::Machine& m, int wx, int wy);
    void toggle_fullscreen();
    static void audio_callback(void* self, Uint8* stream, int len);

    std::unique_ptr<InputScript> script_;
    std::string shots_;
    Clock::time_point start_;
    int64_t last_pump_ns_ = -kPumpEveryNs;
    bool in_idle_ = false;

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool video_ = false;
    bool have_frame_ = false;  // the texture holds a frame

    // PC-98 code sent for each held key, by SDL scancode (-1: not held).
    std::array<int16_t, SDL_NUM_SCANCODES> held_{};
    uint16_t buttons_ = 0;
    // The driver reports only the buttons' state when it is read, so a press and its release
    // taken in one go would never be seen. After a change of the buttons, the events behind it
    // wait until the program has polled again (or for a while, if it does not).
    bool button_changed_ = false;
    uint64_t button_idle_ = 0;
    int64_t button_ns_ = 0;
    // Where this host warped the system cursor to, and when: the motion events that the warps
    // cause come back later and must not move the pointer back to an older place.
    struct Warp { Point at; int64_t when_ns; };
    std::deque<Warp> warps_;

    SDL_AudioDeviceID audio_dev_ = 0;
    AudioRender audio_render_ = nullptr;
    void* audio_ctx_ = nullptr;
};

SdlHost::~SdlHost() {
    close_audio();
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

void SdlHost::graphics_mode_set(pc98::Machine& m) {
    if (!window_) open_window();
    // The program reads the CAPS lock next: give it the lock state of the PC keyboard, unless an
    // input script set the state at power-on.
    if (!(script_ && script_->initial_caps())) {
        SDL_PumpEvents();
        sync_caps(m);
    }
}

void SdlHost::open_window() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C and signals end the program as usual
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw pc98::HostAbort{2, std::string("quen: cannot open a window: ") + SDL_GetError() +
                                     "\nquen: to run without a window, set QUEN_VIDEO=headless"};
    video_ = true;
    // With no display SDL falls back on a driver that shows nothing, and the player would run
    // unseen for ever. Only a driver the user asked for by name may be one of those.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((!asked || !*asked) && (driver == "offscreen" || driver == "dummy"))
        throw pc98::HostAbort{2, "quen: cannot open a window: no display found\n"
                                 "quen: to run without a window, set QUEN_VIDEO=headless"};
    SDL_Rect usable{0, 0, pc98::kWidth, pc98::kHeight};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    int s = window_scale(usable.w, usable.h);
    window_ = SDL_CreateWindow("quen", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               pc98::kWidth * s, pc98::kHeight * s, SDL_WINDOW_RESIZABLE);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_)
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     pc98::kWidth, pc98::kHeight);
    if (!texture_)
        throw pc98::HostAbort{2, std::string("quen: cannot open a window: ") + SDL_GetError() +
                                     "\nquen: to run without a window, set QUEN_VIDEO=headless"};
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    SDL_SetWindowMinimumSize(window_, pc98::kWidth, pc98::kHeight);
    SDL_StopTextInput();
    // The emulated machine draws its own pointer; the system's stays out of the window.
    SDL_ShowCursor(SDL_DISABLE);
    redraw();
}

Viewport SdlHost::viewport() {
    int w = pc98::kWidth, h = pc98::kHeight;
    if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
    return fit_viewport(w, h);
}

void SdlHost::present(const pc98::RgbFrame& frame) {
    if (!texture_) return;  // no window yet: the mode set that opens it marks the screen changed
    void* pixels;
    int pitch;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
    const uint8_t* src = frame.px.data();
    for (int y = 0; y < pc98::kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + ptrdiff_t(y) * pitch);
        for (int x = 0; x < pc98::kWidth; ++x, src += 3)
            row[x] = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
    }
    SDL_UnlockTexture(texture_);
    have_frame_ = true;
    redraw();
}

void SdlHost::redraw() {
    if (!renderer_) return;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (have_frame_) {
        Viewport v = viewport();
        SDL_Rect dst{v.x, v.y, v.w, v.h};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }
    SDL_RenderPresent(renderer_);
}

void SdlHost::toggle_fullscreen() {
    bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    redraw();
}

void SdlHost::pump(pc98::Machine& m) {
    if (!video_) return;
    int64_t t = now().ns;
    if (t - last_pump_ns_ < kPumpEveryNs) return;
    last_pump_ns_ = t;
    take_events(m);
}

bool SdlHost::buttons_held_back(pc98::Machine& m) {
    return button_changed_ && m.idle_points() <= button_idle_ && now().ns - button_ns_ < kHoldNs;
}

void SdlHost::take_events(pc98::Machine& m) {
    button_changed_ = button_changed_ && buttons_held_back(m);
    SDL_Event e;
    while (!button_changed_ && SDL_PollEvent(&e)) handle(m, e);
}

void SdlHost::wait_events(pc98::Machine& m, pc98::Nanos t, bool return_on_event) {
    for (;;) {
        int64_t left = t.ns - now().ns;
        if (left <= 0) return;
        if (!video_) {
            wait_until(t);
            return;
        }
        if (buttons_held_back(m)) {
            // The program reads the buttons first.
            if (return_on_event) return;
            wait_until(std::min(t, pc98::Nanos{button_ns_ + kHoldNs}));
            continue;
        }
        button_changed_ = false;
        SDL_Event e;
        int ms = int(std::max<int64_t>(1, (left + 999'999) / 1'000'000));
        bool got = SDL_WaitEventTimeout(&e, ms);
        last_pump_ns_ = now().ns;  // SDL has just taken in what the window system had
        if (got) {
            handle(m, e);
            take_events(m);
            if (return_on_event || button_changed_) return;
        }
    }
}

void SdlHost::idle(pc98::Machine& m) {
    struct InIdle {
        bool& f;
        explicit InIdle(bool& flag) : f(flag) { f = true; }
        ~InIdle() { f = false; }
    } in_idle(in_idle_);
    if (!script_) {
        // Nothing to do until the player does something, or the next frame if the picture
        // changed. A program that only polls changes nothing else, so the wait may be long.
        pc98::Nanos until = m.frame_pending() ? next_frame_start() : now() + pc98::Nanos{kLongIdleNs};
        wait_events(m, until, true);
        return;
    }
    // A scripted player never reacts within the same frame: let it end first, as headless does.
    wait_events(m, next_frame_start(), false);
    m.sync();
    if (!script_->step(m, *this)) throw pc98::PowerOff{};
}

void SdlHost::run_frames(pc98::Machine& m, int n) {
    for (int i = 0; i < n; ++i) {
        wait_events(m, next_frame_start(), false);
        m.sync();
    }
}

void SdlHost::shot(pc98::Machine& m, const std::string& file) {
    pc98::RgbFrame frame;
    m.render(frame);
    std::string path = shots_.empty() ? file : shots_ + "/" + file;
    std::string err;
    if (!write_png(path, frame, err)) throw pc98::HostAbort{2, "quen: screenshot: " + err};
}

void SdlHost::handle(pc98::Machine& m, const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        // Closing the window switches the machine off.
        throw pc98::PowerOff{};
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: throw pc98::PowerOff{};
        case SDL_WINDOWEVENT_FOCUS_LOST: release_everything(m); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: sync_caps(m); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: redraw(); break;
        default: break;
        }
        break;
    case SDL_KEYDOWN: key_down(m, e.key); break;
    case SDL_KEYUP: key_up(m, e.key); break;
    case SDL_MOUSEMOTION: {
        Point at{e.motion.x, e.motion.y};
        int64_t t = now().ns;
        while (!warps_.empty() && t - warps_.front().when_ns > 250'000'000) warps_.pop_front();
        auto echo = std::find_if(warps_.begin(), warps_.end(), [&](const Warp& w) { return w.at == at; });
        if (echo != warps_.end()) {
            warps_.erase(warps_.begin(), echo + 1);
            break;
        }
        mouse_at(m, at.x, at.y);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        uint16_t bit = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 2 : 0;
        if (!bit) break;
        mouse_at(m, e.button.x, e.button.y);
        buttons_ = e.type == SDL_MOUSEBUTTONDOWN ? uint16_t(buttons_ | bit) : uint16_t(buttons_ & ~bit);
        m.mouse().host_buttons(buttons_);
        button_changed_ = true;
        // The idle point during which the change came does not count as the program's poll.
        button_idle_ = in_idle_ ? m.idle_points() : m.idle_points() + 1;
        button_ns_ = now().ns;
        break;
    }
    default:
        break;
    }
}

void SdlHost::key_down(pc98::Machine& m, const SDL_KeyboardEvent& k) {
    SDL_Scancode sc = k.keysym.scancode;
    bool alt_enter = (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && (k.keysym.mod & KMOD_ALT);
    if (sc == SDL_SCANCODE_F11 || alt_enter) {
        if (!k.repeat) toggle_fullscreen();
        return;
    }
    if (sc == SDL_SCANCODE_CAPSLOCK) {
        // SDL reports each press of the lock key with the new lock state already in the
        // modifiers; the PC-98 keyboard sends CAPS's make code when it locks, its break when it
        // unlocks.
        if (!k.repeat) {
            bool locked = k.keysym.mod & KMOD_CAPS;
            if (locked != m.caps_locked()) m.post_key(locked ? pc98::key::kCaps : pc98::key::kCaps | 0x80);
        }
        return;
    }
    int code = pc98_key_code(sc);
    if (code < 0) return;
    // A repeat sends the make code again, as the PC-98 keyboard does.
    held_[sc] = int16_t(code);
    m.post_key(uint8_t(code));
}

void SdlHost::key_up(pc98::Machine& m, const SDL_KeyboardEvent& k) {
    SDL_Scancode sc = k.keysym.scancode;
    if (held_[sc] < 0) return;
    m.post_key(uint8_t(held_[sc] | 0x80));
    held_[sc] = -1;
}

void SdlHost::release_everything(pc98::Machine& m) {
    for (auto& h : held_) {
        if (h < 0) continue;
        m.post_key(uint8_t(h | 0x80));
        h = -1;
    }
    if (buttons_) {
        buttons_ = 0;
        m.mouse().host_buttons(0);
    }
}

void SdlHost::sync_caps(pc98::Machine& m) {
    bool locked = SDL_GetModState() & KMOD_CAPS;
    if (locked != m.caps_locked()) m.post_key(locked ? pc98::key::kCaps : pc98::key::kCaps | 0x80);
}

void SdlHost::mouse_at(pc98::Machine& m, int wx, int wy) {
    // Window coordinates to drawing-area pixels (they differ only on high-density displays).
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    Point p{ww > 0 ? int(int64_t(wx) * ow / ww) : wx, wh > 0 ? int(int64_t(wy) * oh / wh) : wy};
    Point s = area_to_screen(viewport(), p);
    m.mouse().host_move(s.x, s.y);
}

void SdlHost::mouse_warped(int x, int y) {
    if (!window_ || !(SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS)) return;
    Point a = screen_to_area(viewport(), {x, y});
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    Point w{ow > 0 ? int(int64_t(a.x) * ww / ow) : a.x, oh > 0 ? int(int64_t(a.y) * wh / oh) : a.y};
    if (warps_.size() >= 16) warps_.pop_front();
    warps_.push_back({w, now().ns});
    SDL_WarpMouseInWindow(window_, w.x, w.y);
}

// ---- Audio ----------------------------------------------------------------------------------------

void SdlHost::audio_callback(void* self, Uint8* stream, int len) {
    auto* h = static_cast<SdlHost*>(self);
    h->audio_render_(h->audio_ctx_, reinterpret_cast<int16_t*>(stream), len / 4);
}

bool SdlHost::open_audio(AudioRender render, void* ctx) {
    close_audio();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    audio_render_ = render;
    audio_ctx_ = ctx;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlHost::audio_callback;
    want.userdata = this;
    // No changes allowed: SDL converts to whatever the device takes.
    audio_dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!audio_dev_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(audio_dev_, 0);
    return true;
}

void SdlHost::close_audio() {
    if (!audio_dev_) return;
    SDL_CloseAudioDevice(audio_dev_);
    audio_dev_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

std::unique_ptr<pc98::Host> make_sdl_host(std::unique_ptr<InputScript> script, std::string shots_dir) {
    return std::make_unique<SdlHost>(std::move(script), std::move(shots_dir));
}

}  // namespace host
