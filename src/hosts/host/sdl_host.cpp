// The SDL2 host: the window opens when the program sets the graphics mode; machine time moves at
// the program's waits, paced by the wall clock and up to a frame ahead of it (machine_clock.h);
// PC keys reach the keyboard interface as PC-98 make and break codes; the host mouse drives the
// mouse driver; a waiting program sleeps in SDL_WaitEventTimeout instead of spinning.
//
// Frames go straight into the window's own surface (shared memory under X11), scaled by a
// nearest-neighbour blit of only the rows that changed: no renderer, so no OpenGL library is
// ever loaded. Without a GPU that library is a software rasteriser that costs more start-up
// time, memory, threads and time a frame than the whole blit.
#include "host/sdl_host.h"
#include "comforts/state_file.h"
#include "comforts/state_slots.h"

#include <dlfcn.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/machine_clock.h"
#include "host/png_writer.h"
#include "host/quiet_stderr.h"
#include "host/window_manager.h"
#include "host/screen_verbs.h"
#include "host/sdl_comforts.h"
#include "game/game_info.h"
#include "comforts/reload.h"
#ifdef __EMSCRIPTEN__
#include "host/web_host.h"
#else
#include "host/watch_channel.h"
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

Viewport fit_viewport(int out_w, int out_h, bool whole_only) {
    Viewport v;
    int s = std::min(out_w / pc98::kWidth, out_h / pc98::kHeight);
    // The largest fit that keeps the pixels square.
    if (int64_t(out_w) * pc98::kHeight <= int64_t(out_h) * pc98::kWidth) {
        v.w = std::max(out_w, 1);
        v.h = std::max(int(int64_t(out_w) * pc98::kHeight / pc98::kWidth), 1);
    } else {
        v.h = std::max(out_h, 1);
        v.w = std::max(int(int64_t(out_h) * pc98::kWidth / pc98::kHeight), 1);
    }
    if (s >= 1 && (whole_only || pc98::kWidth * s >= kWholeScaleShare * v.w)) {
        v.w = pc98::kWidth * s;
        v.h = pc98::kHeight * s;
    }
    v.x = (out_w - v.w) / 2;
    v.y = (out_h - v.h) / 2;
    return v;
}

std::vector<SharpTap> sharp_scaler(int from, int to) {
    std::vector<SharpTap> taps(size_t(std::max(to, 0)));
    if (from <= 0 || to <= 0) return taps;
    const int k = std::max(1, (to + from - 1) / from);  // the whole enlargement first
    const int64_t big = int64_t(from) * k;
    for (int x = 0; x < to; ++x) {
        // The centre of result pixel x in the enlarged picture, in 1/256 of its pixels, and the
        // linear mix of the two enlarged pixels around it.
        const int64_t c = ((2 * int64_t(x) + 1) * big * 256) / (2 * int64_t(to)) - 128;
        const int64_t p = c < 0 ? 0 : c / 256;
        const int frac = c < 0 ? 0 : int(c % 256);
        SharpTap& t = taps[size_t(x)];
        t.a = int(std::min<int64_t>(p / k, from - 1));
        t.b = int(std::min<int64_t>((p + 1) / k, from - 1));
        t.wb = t.a == t.b ? 0 : frac;
    }
    return taps;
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

std::string game_title(const std::string& game_dir);

// Host events are taken at most this often from the machine's frequent platform calls; a
// waiting program takes them at once in idle().
constexpr int64_t kPumpEveryNs = 1'000'000;
// The longest sleep of an idle program with nothing to show.
constexpr int64_t kLongIdleNs = 500'000'000;
// How long a change of the mouse buttons waits at most for the program to read it.
constexpr int64_t kHoldNs = 20'000'000;

class SdlHost final : public pc98::Host, public ScriptHost, public ScreenHost {
public:
    SdlHost(std::unique_ptr<InputScript> script, std::string shots, ComfortSettings comforts, WindowOptions options)
        : script_(std::move(script)), shots_(std::move(shots)), start_(Clock::now()),
          clock_(options.run_ahead ? pc98::kFrameNs : 0), comforts_(std::move(comforts), &rollback_) {
        watch_fd_ = options.watch_fd;
        whole_scale_ = comforts_.comforts().whole_scale();
        held_.fill(-1);
        rollback_.attach(&comforts_.comforts());
#ifdef __EMSCRIPTEN__
        if (web::watched()) watch_fd_ = 0;
#endif
        if (watch_fd_ >= 0) {
            reloader_ = std::make_unique<Reloader>(rollback_, comforts_.comforts());
            reloader_->notify = [this](const std::string& log, const std::string& shown) { tell(log, shown); };
            comforts_.show_reloads(reloader_.get());
        }
    }
    ~SdlHost() override;

    // Machine time moves at the program's waits, paced by the wall clock (machine_clock.h).
    pc98::Nanos now() override { return pc98::Nanos{clock_.now(wall_ns())}; }
    void wait_until(pc98::Nanos t) override {
        sleep_until_wall(clock_.wake_for(t.ns));
        clock_.reached(t.ns, wall_ns());
    }
    void pump(pc98::Machine& m) override;
    void idle(pc98::Machine& m) override;
    void present(const pc98::IndexedFrame& frame) override;
#ifdef __EMSCRIPTEN__
    bool loads_in_background() const override { return false; }  // no threads in the web build
#else
    bool loads_in_background() const override { return true; }
#endif
    void graphics_mode_set(pc98::Machine& m) override;
    void mouse_warped(int x, int y) override;
    bool open_audio(AudioRender render, void* ctx) override;
    std::string audio_error() const override { return audio_error_; }
    void close_audio() override;
    // A lock of the host's own, which the audio callback takes around the renderer: the device
    // opens on the music driver's loader thread while the program may be taking the lock, so
    // the lock cannot depend on whether the device is open yet.
    void lock_audio() override { audio_mutex_.lock(); }
    void unlock_audio() override { audio_mutex_.unlock(); }
    pc98::StoryTap* story_tap() override { return &comforts_.comforts(); }
    void file_committing(pc98::Machine& m, const std::string& path, std::vector<uint8_t>& bytes) override {
        comforts_.comforts().file_committing(m, path, bytes);
    }

    // ScriptHost
    void run_frames(pc98::Machine& m, int n) override;
    void shot(pc98::Machine& m, const std::string& file) override;
    void mouse_to(pc98::Machine& m, int x, int y) override { m.mouse().host_move(x, y); }
    void mouse_buttons(pc98::Machine& m, int bits) override { m.mouse().host_buttons(uint16_t(bits)); }
    void save_state(pc98::Machine& m, const std::string& file) override {
        script_save_state(m, file, &comforts_.comforts());
    }
    void load_state(pc98::Machine& m, const std::string& file) override {
        script_load_state(m, file, &comforts_.comforts());
    }
    void roll(pc98::Machine& m, bool back) override {
        if (back) rollback_.back(m);
        else rollback_.forward(m);
    }
    void comfort_advance(pc98::Machine& m, int) override { comforts_.comforts().advance(m); }
    void comfort_skip(pc98::Machine&, bool on, bool all) override {
        comforts_.comforts().hold_skip(on);
        comforts_.comforts().set_skip_all(all);
    }
    void screen_command(pc98::Machine& m, const ScriptCommand& c) override {
        script_screen_command(m, c, comforts_.screens(), now(), shots_);
    }

    // ScreenHost: what the preferences screen asks of the window.
    bool fullscreen() const override {
        return own_fullscreen_ || (window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP));
    }
    void set_fullscreen(bool on) override {
        if (window_ && on != fullscreen()) toggle_fullscreen();
    }
    void set_whole_scale(bool whole) override {
        whole_scale_ = whole;
        redraw();
    }

private:
    void open_window(const std::string& title);
    // What the window shows: the machine's frame, or an RGB frame with the host's overlays over
    // it; either gives its rows in RGB.
    struct Source {
        const pc98::IndexedFrame* frame = nullptr;
        const pc98::RgbFrame* rgb = nullptr;
        // Row y: rgb's own, or frame's made into buf (640 pixels, three bytes each).
        const uint8_t* row(int y, uint8_t* buf) const {
            if (rgb) return rgb->px.data() + size_t(y) * pc98::kWidth * 3;
            frame->rgb_row(y, buf);
            return buf;
        }
    };
    // Shows frame (the machine's, kept by reference) with the host's overlays over it: the rows
    // that changed, or all of them.
    void show(const pc98::IndexedFrame& frame, bool all);
    // Draws the rows of shown marked in changed (all of them, and the black around them, when all
    // is set or the surface is new; only the black without a frame) and sends them to the window.
    void paint(const Source* shown, const std::vector<bool>* changed, bool all);
    void redraw() {
        if (last_frame_) show(*last_frame_, true);
        else paint(nullptr, nullptr, true);
    }
    Point pixel_size();
    Viewport viewport();
    pc98::Nanos next_frame_start() {
        return pc98::Nanos{(now().ns / pc98::kFrameNs + 1) * pc98::kFrameNs};
    }
#ifndef __EMSCRIPTEN__
    int64_t wall_ns() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }
    void sleep_until_wall(int64_t w) const { std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(w)); }
#else
    // In a page the time it spent hidden does not count, and a wait lets the browser run.
    int64_t wall_ns() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count() - web::hidden_ns();
    }
    void sleep_until_wall(int64_t w) const {
        for (int64_t left = w - wall_ns(); left > 0; left = w - wall_ns()) web::sleep_ns(left);
    }
#endif
    // Sleeps until wall time wake, handling host events as they come; with return_on_event,
    // returns after the first batch of events. With exact, wake is when a frame may be shown and
    // is kept to the microsecond; otherwise to the millisecond. True when wake has come.
    bool wait_events(pc98::Machine& m, int64_t wake, bool return_on_event, bool exact = true);
    // Lets the frame under way end: the next frame start, reached as early as the clock allows.
    void to_next_frame(pc98::Machine& m);
    void handle(pc98::Machine& m, const SDL_Event& e);
    // Takes queued events until one changes the mouse buttons.
    void take_events(pc98::Machine& m);
    bool buttons_held_back(pc98::Machine& m);
    void key_down(pc98::Machine& m, const SDL_KeyboardEvent& k);
    void key_up(pc98::Machine& m, const SDL_KeyboardEvent& k);
    // The events after this one wait until the program has read it (see button_changed_).
    void hold_later_input(pc98::Machine& m);
    void release_everything(pc98::Machine& m);
    void sync_caps(pc98::Machine& m);
    Point window_to_screen(int wx, int wy);
    void mouse_at(pc98::Machine& m, int wx, int wy);
    void toggle_fullscreen();
    static void audio_callback(void* self, Uint8* stream, int len);

    std::unique_ptr<InputScript> script_;
    // What the player asked of the screens (saves, loads, back and forward), done at an idle point
    // (a state is taken and loaded only there).
    void run_asks(pc98::Machine& m);
    Rollback rollback_;  // the states of the last waits, for back and forward a page
    // What the window says in a notice over the screen and on the error stream.
    void tell(const std::string& text, const std::string& shown) { comforts_.notify(text, shown); }
    // A watched game (quen-game play --watch): the reloads, and the messages of its builds.
    void start_watching();
    void take_watch(pc98::Machine& m);
    void ask_build();
    int watch_fd_ = -1;
    std::unique_ptr<Reloader> reloader_;
#ifndef __EMSCRIPTEN__
    std::unique_ptr<WatchChannel> channel_;
#endif
    uint32_t watch_event_ = 0;  // the SDL event that a message has come
    // The frame last presented, by reference: the machine's own, or reload_frame_.
    const pc98::IndexedFrame* last_frame_ = nullptr;
    std::unique_ptr<pc98::IndexedFrame> reload_frame_;  // a reload's page, rendered when it is done
    std::string shots_;
    std::string audio_error_;  // SDL's reason when the audio device would not open
    Clock::time_point start_;
    MachineClock clock_;
    SdlComforts comforts_;  // history, skip and auto, gamepads, screenshots, text-out
    int64_t last_pump_ns_ = -kPumpEveryNs;
    bool in_idle_ = false;

    SDL_Window* window_ = nullptr;
    bool video_ = false;
    // What the window shows, by screen row: a hash of its pixels (empty before the first frame),
    // so that only the rows that change are drawn again, without a copy of the frame.
    std::vector<size_t> row_hash_;
    std::vector<bool> changed_;   // by screen row: differs from what the window shows
    std::vector<uint8_t> row_;    // one scaled row in the surface's pixel format
    std::array<uint8_t, pc98::kWidth * 3> rgb_a_{}, rgb_b_{};  // the screen rows it is made of
    std::vector<SharpTap> xtaps_, ytaps_;  // by window column and row of the picture: its screen pixels
    bool whole_scale_ = false;    // whole multiples only (QUEN_SCALE=whole)
    SDL_Surface* surface_ = nullptr;  // the surface painted last, and its size
    int surface_w_ = 0, surface_h_ = 0;
    // Fullscreen done by the host itself, where no window manager would carry the request out:
    // the window's place before it.
    bool own_fullscreen_ = false;
    SDL_Rect windowed_{};

    // PC-98 code sent for each held key, by SDL scancode (-1: not held).
    std::array<int16_t, SDL_NUM_SCANCODES> held_{};
    uint16_t buttons_ = 0;
    // The driver reports only the buttons' state when it is read, and the program reads the keys'
    // state that the keyboard hook keeps, so a press and its release taken in one go (from a
    // loaded machine, or a tool that types) would never be seen. After a change of the buttons or
    // a key, the events behind it wait until the program has polled again (or for a while, if it
    // does not).
    bool button_changed_ = false;
    uint64_t button_idle_ = 0;
    int64_t button_ns_ = 0;
    // Where this host warped the system cursor to, and when: the motion events that the warps
    // cause come back later and must not move the pointer back to an older place.
    struct Warp { Point at; int64_t when_ns; };
    std::deque<Warp> warps_;

    std::recursive_mutex audio_mutex_;  // lock_audio, and the callback while it renders
    SDL_AudioDeviceID audio_dev_ = 0;
    AudioRender audio_render_ = nullptr;
    void* audio_ctx_ = nullptr;
};

SdlHost::~SdlHost() {
#ifndef __EMSCRIPTEN__
    channel_.reset();  // its thread pushes SDL events: gone before SDL is
#endif
    close_audio();
    if (window_) {
        ignore_x_errors_from_now();
        SDL_DestroyWindow(window_);
    }
    SDL_Quit();
}

void SdlHost::graphics_mode_set(pc98::Machine& m) {
    if (!window_) open_window(game_title(m.config().game_dir));
    // The program reads the CAPS lock next: give it the lock state of the PC keyboard, unless an
    // input script set the state at power-on.
    if (!(script_ && script_->initial_caps())) {
        SDL_PumpEvents();
        sync_caps(m);
    }
}

// The depth of the X screen, asked of Xlib itself (SDL knows no format for the depths it cannot
// draw on), or 0. Xlib is loaded only here, when a window could not be made.
int x_screen_depth() {
#ifdef __EMSCRIPTEN__
    return 0;  // no X server in a browser
#else
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string(driver) != "x11") return 0;
    void* x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x) return 0;
    using Open = void* (*)(const char*);
    using Close = int (*)(void*);
    using Screen = int (*)(void*);
    using Depth = int (*)(void*, int);
    auto open = reinterpret_cast<Open>(dlsym(x, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(dlsym(x, "XCloseDisplay"));
    auto screen = reinterpret_cast<Screen>(dlsym(x, "XDefaultScreen"));
    auto depth = reinterpret_cast<Depth>(dlsym(x, "XDefaultDepth"));
    int d = 0;
    if (open && close && screen && depth)
        if (void* dpy = open(nullptr)) {
            d = depth(dpy, screen(dpy));
            close(dpy);
        }
    dlclose(x);
    return d;
#endif
}

void SdlHost::open_window(const std::string& title) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C and signals end the program as usual
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The machine's keyboard takes keys by their places, never composed text, yet X's input
    // method reads the locale's whole compose table as the window system starts (milliseconds
    // before the first picture). Unless the user names a table, it gets an empty one.
    setenv("XCOMPOSEFILE", "/dev/null", 0);
#ifndef __EMSCRIPTEN__
    // What the window system's libraries say while SDL looks for a display is held back: when
    // no window can be had, the player's own message says what to do.
    HeldStderr noise;
#endif
    take_x_errors();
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
    // Under X11 the window surface is the window system's own framebuffer (shared memory), not a
    // texture of a renderer: SDL would otherwise open an OpenGL context just to decide. Drivers
    // without such a framebuffer (Wayland's) keep SDL's way.
    if (driver == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Rect usable{0, 0, pc98::kWidth, pc98::kHeight};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    const Viewport size = fit_viewport(usable.w, usable.h, whole_scale_);
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               std::max(size.w, int(pc98::kWidth)), std::max(size.h, int(pc98::kHeight)),
                               SDL_WINDOW_RESIZABLE);
    SDL_Surface* surface = window_ ? SDL_GetWindowSurface(window_) : nullptr;
    if (!surface || surface->format->BitsPerPixel < 15) {
        // No surface to draw on most often because of the screen's depth: named, with SDL's word.
        std::string why = surface ? "no surface of 16, 24 or 32 bits" : SDL_GetError();
        int depth = surface ? int(surface->format->BitsPerPixel) : x_screen_depth();
        if (depth > 0)
            why += " (the screen is " + std::to_string(depth) + "-bit; 16, 24 or 32 bits are needed)";
        throw pc98::HostAbort{2, "quen: cannot open a window: " + why +
                                     "\nquen: to run without a window, set QUEN_VIDEO=headless"};
    }
#ifndef __EMSCRIPTEN__
    noise.pass_on();
#endif
    SDL_SetWindowMinimumSize(window_, pc98::kWidth, pc98::kHeight);
    SDL_StopTextInput();
    // The emulated machine draws its own pointer; the system's stays out of the window.
    SDL_ShowCursor(SDL_DISABLE);
    comforts_.start(window_, title, this, [this](int wx, int wy) {
        const Point p = window_to_screen(wx, wy);
        return std::pair<int, int>{p.x, p.y};
    });
    start_watching();
    redraw();
    if (comforts_.comforts().settings().fullscreen) toggle_fullscreen();
}

void SdlHost::start_watching() {
    if (!reloader_ || watch_event_) return;
    watch_event_ = SDL_RegisterEvents(1);
    if (watch_event_ == uint32_t(-1)) watch_event_ = 0;
    // The page a reload draws again is shown once it is done: the wait for events ends then.
    comforts_.comforts().replay_ended = [type = watch_event_] {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    };
#ifndef __EMSCRIPTEN__
    const uint32_t type = watch_event_;
    channel_ = std::make_unique<WatchChannel>(watch_fd_, [type] {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    });
#endif
}

void SdlHost::take_watch(pc98::Machine& m) {
    std::vector<WatchMessage> messages;
#ifdef __EMSCRIPTEN__
    messages = web::take_watch_messages();
#else
    if (channel_) messages = channel_->take();
#endif
    // A reload's page, held back while it was drawn, is shown when it is done: as the machine
    // shows it now, not as the last frame presented.
    if (comforts_.holding() && !comforts_.comforts().replaying()) {
        if (!reload_frame_) reload_frame_ = std::make_unique<pc98::IndexedFrame>();
        m.render(*reload_frame_);
        present(*reload_frame_);
    }
    if (messages.empty()) return;
    const bool had_errors = reloader_->showing_errors();
    for (const WatchMessage& msg : messages) reloader_->deliver(msg);
    // A page being drawn is completed, so that the reload comes at its wait at once.
    if (reloader_->pending()) comforts_.comforts().advance(m);
    if ((had_errors || reloader_->showing_errors()) && last_frame_) present(*last_frame_);
}

void SdlHost::ask_build() {
#ifdef __EMSCRIPTEN__
    web::ask_build();
#else
    if (!channel_ || !channel_->request_build())
        tell("reload: quen-game is not there any more: nothing is built", "更新できません：quen-game が終了しています");
#endif
}

// The window's title: the game's own (GAME.INF), else its folder's name (in a page: the name the
// page was made with, the folder there being the page's own /game).
std::string game_title(const std::string& game_dir) {
    std::string why;
    if (auto info = gameinfo::read(game_dir, why); info && !info->title.empty()) return info->title;
#ifdef __EMSCRIPTEN__
    if (std::string t = web::page_title(); !t.empty()) return t;
#endif
    std::error_code ec;
    std::string name = std::filesystem::weakly_canonical(std::filesystem::absolute(game_dir.empty() ? "." : game_dir, ec), ec)
                           .filename()
                           .string();
    return name.empty() ? "quen" : name;
}

Point SdlHost::pixel_size() {
    Point p{pc98::kWidth, pc98::kHeight};
    if (window_) SDL_GetWindowSizeInPixels(window_, &p.x, &p.y);
    return p;
}

Viewport SdlHost::viewport() {
    Point p = pixel_size();
    return fit_viewport(p.x, p.y, whole_scale_);
}

void SdlHost::present(const pc98::IndexedFrame& frame) { show(frame, false); }

void SdlHost::show(const pc98::IndexedFrame& frame, bool all) {
    if (!window_) return;  // no window yet: the mode set that opens it marks the screen changed
    last_frame_ = &frame;
    if (comforts_.keep_picture() && !all) return;
    // The host's overlays (the text history, the player's screens, notices) lie over the emulated
    // screen, never in it.
    const Source shown{&frame, comforts_.shown(frame)};
    if (row_hash_.empty()) {
        row_hash_.resize(pc98::kHeight);
        all = true;
    }
    changed_.assign(pc98::kHeight, false);
    bool any = false;
    // A row of indices is told apart by its bytes and the palette; a row of RGB by its bytes.
    const size_t palette_hash =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(frame.palette.data()), sizeof frame.palette));
    for (int y = 0; y < pc98::kHeight; ++y) {
        size_t h;
        if (shown.rgb) {
            const char* row = reinterpret_cast<const char*>(shown.rgb->px.data()) + size_t(y) * pc98::kWidth * 3;
            h = std::hash<std::string_view>{}(std::string_view(row, size_t(pc98::kWidth) * 3));
        } else {
            const char* row = reinterpret_cast<const char*>(frame.idx.data()) + size_t(y) * pc98::kWidth;
            h = std::hash<std::string_view>{}(std::string_view(row, pc98::kWidth)) * 31 + palette_hash + 1;
        }
        if (h == row_hash_[size_t(y)] && !all) continue;
        row_hash_[size_t(y)] = h;
        changed_[size_t(y)] = true;
        any = true;
    }
    if (all) paint(&shown, nullptr, true);
    else if (any) paint(&shown, &changed_, false);
}

void SdlHost::paint(const Source* shown, const std::vector<bool>* changed, bool all) {
    if (!window_) return;
    SDL_Surface* surf = SDL_GetWindowSurface(window_);
    if (!surf) return;
    if (surf != surface_ || surf->w != surface_w_ || surf->h != surface_h_) all = true;
    surface_ = surf;
    surface_w_ = surf->w;
    surface_h_ = surf->h;
    Viewport v = fit_viewport(surf->w, surf->h, whole_scale_);
    if (SDL_MUSTLOCK(surf) && SDL_LockSurface(surf) != 0) return;
    if (all) SDL_FillRect(surf, nullptr, SDL_MapRGB(surf->format, 0, 0, 0));
    std::vector<SDL_Rect> rects;
    if (shown) {
        const int bpp = surf->format->BytesPerPixel;
        if (int(xtaps_.size()) != v.w || int(ytaps_.size()) != v.h) {
            xtaps_ = sharp_scaler(pc98::kWidth, v.w);
            ytaps_ = sharp_scaler(pc98::kHeight, v.h);
        }
        row_.resize(size_t(v.w) * size_t(bpp));
        auto* base = static_cast<uint8_t*>(surf->pixels) + ptrdiff_t(v.y) * surf->pitch + ptrdiff_t(v.x) * bpp;
        SharpTap made{-1, -1, -1};  // the screen rows and mix that row_ holds
        for (int wy = 0; wy < v.h; ++wy) {
            const SharpTap& ty = ytaps_[size_t(wy)];
            if (!all && !(*changed)[size_t(ty.a)] && !(*changed)[size_t(ty.b)]) continue;
            if (ty.a != made.a || ty.b != made.b || ty.wb != made.wb) {
                made = ty;
                const uint8_t* ra = shown->row(ty.a, rgb_a_.data());
                const uint8_t* rb = ty.b == ty.a ? ra : shown->row(ty.b, rgb_b_.data());
                uint32_t last_rgb = ~0u, px = 0;
                uint8_t* o = row_.data();
                for (int x = 0; x < v.w; ++x, o += bpp) {
                    const SharpTap& tx = xtaps_[size_t(x)];
                    uint8_t c[3];
                    if (tx.wb == 0 && ty.wb == 0) {
                        std::memcpy(c, ra + tx.a * 3, 3);
                    } else {
                        // Only along the edges between screen pixels: a mix of up to four.
                        for (int k = 0; k < 3; ++k) {
                            const int top = ra[tx.a * 3 + k] * (256 - tx.wb) + ra[tx.b * 3 + k] * tx.wb;
                            const int bottom = rb[tx.a * 3 + k] * (256 - tx.wb) + rb[tx.b * 3 + k] * tx.wb;
                            c[k] = uint8_t((top * (256 - ty.wb) + bottom * ty.wb + 32768) >> 16);
                        }
                    }
                    uint32_t rgb = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
                    if (rgb != last_rgb) {
                        last_rgb = rgb;
                        px = SDL_MapRGB(surf->format, c[0], c[1], c[2]);
                    }
                    switch (bpp) {
                    case 4: std::memcpy(o, &px, 4); break;
                    case 2: { uint16_t p16 = uint16_t(px); std::memcpy(o, &p16, 2); break; }
                    case 3: std::memcpy(o, &px, 3); break;  // little-endian hosts: the low three bytes
                    default: *o = uint8_t(px); break;
                    }
                }
            }
            std::memcpy(base + ptrdiff_t(wy) * surf->pitch, row_.data(), row_.size());
            // Neighbouring rows go to the window together.
            if (!all) {
                if (!rects.empty() && rects.back().y + rects.back().h == v.y + wy) rects.back().h += 1;
                else rects.push_back(SDL_Rect{v.x, v.y + wy, v.w, 1});
            }
        }
    }
    if (SDL_MUSTLOCK(surf)) SDL_UnlockSurface(surf);
    if (all) SDL_UpdateWindowSurface(window_);
    else if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size()));
}

void SdlHost::toggle_fullscreen() {
    if (own_fullscreen_) {
        own_fullscreen_ = false;
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    } else if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
        SDL_SetWindowFullscreen(window_, 0);
    } else if (window_manager_does_fullscreen(window_)) {
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        // No window manager: the window itself covers its display.
        SDL_Rect b;
        int display = SDL_GetWindowDisplayIndex(window_);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &b) != 0) return;
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        own_fullscreen_ = true;
        SDL_SetWindowPosition(window_, b.x, b.y);
        SDL_SetWindowSize(window_, b.w, b.h);
    }
    redraw();
}

void SdlHost::pump(pc98::Machine& m) {
    if (!video_) return;
    comforts_.comforts().pump(m, now());
    int64_t t = wall_ns();
    if (t - last_pump_ns_ < kPumpEveryNs) return;
    last_pump_ns_ = t;
    take_events(m);
}

bool SdlHost::buttons_held_back(pc98::Machine& m) {
    return button_changed_ && m.idle_points() <= button_idle_ && wall_ns() - button_ns_ < kHoldNs;
}

void SdlHost::take_events(pc98::Machine& m) {
    button_changed_ = button_changed_ && buttons_held_back(m);
    SDL_Event e;
    while (!button_changed_ && SDL_PollEvent(&e)) handle(m, e);
}

bool SdlHost::wait_events(pc98::Machine& m, int64_t wake, bool return_on_event, bool exact) {
    for (;;) {
        const int64_t w = wall_ns();
        if (wake <= w) return true;
        const int64_t left = wake - w;
        if (!video_) {
            sleep_until_wall(wake);
            return true;
        }
        if (buttons_held_back(m)) {
            // The program reads the buttons first.
            if (return_on_event) return false;
            sleep_until_wall(std::min(wake, button_ns_ + kHoldNs));
            continue;
        }
        button_changed_ = false;
        SDL_Event e;
        // SDL waits in whole milliseconds: wait for those, then sleep the rest to the moment,
        // so that a frame due at wake is not shown up to a millisecond late.
        bool got;
        if (left >= 1'000'000 || !exact) {
            int64_t ms = exact ? left / 1'000'000 : (left + 999'999) / 1'000'000;
            got = SDL_WaitEventTimeout(&e, int(std::max<int64_t>(1, ms)));
        } else {
            got = SDL_PollEvent(&e);
            if (!got) sleep_until_wall(wake);
        }
        last_pump_ns_ = wall_ns();  // SDL has just taken in what the window system had
        if (got) {
            handle(m, e);
            take_events(m);
            if (return_on_event || button_changed_) return false;
        }
    }
}

void SdlHost::to_next_frame(pc98::Machine& m) {
    const pc98::Nanos t = next_frame_start();
    if (wait_events(m, clock_.wake_for(t.ns), false)) clock_.reached(t.ns, wall_ns());
}

void SdlHost::idle(pc98::Machine& m) {
    struct InIdle {
        bool& f;
        explicit InIdle(bool& flag) : f(flag) { f = true; }
        ~InIdle() { f = false; }
    } in_idle(in_idle_);
#ifdef __EMSCRIPTEN__
    web::idle_point();
#endif
    Comforts& extra = comforts_.comforts();
    comforts_.tick();
    rollback_.at_idle(m);
    run_asks(m);
    if (!script_) {
        // Skip or auto turning the page goes first.
        if (extra.idle(m, now()) == Comforts::Turn::Fed) return;
        // Nothing to do until the player does something, or the next frame if the picture
        // changed. A program that only polls changes nothing else, so the wait may be long;
        // machine time runs with the wall clock meanwhile, so an input is taken at its moment.
        struct Hold {
            SdlHost& h;
            ~Hold() { h.clock_.release(h.wall_ns()); }
        } hold{*this};
        clock_.hold();
        const bool frame = m.frame_pending();
        const pc98::Nanos frame_end = next_frame_start();
        // The frame's end is all that moves: that frame may be shown ahead of its time.
        int64_t wake = frame ? clock_.wake_for(frame_end.ns) : clock_.wall_at(now().ns + kLongIdleNs);
        if (auto due = extra.auto_due())
            wake = std::min(wake, clock_.wall_at(std::max(*due, now() + pc98::Nanos{1'000'000}).ns));
        // A notice over the screen wakes the wait only while it is up (its fade).
        if (auto in = comforts_.notice_due_in()) wake = std::min(wake, wall_ns() + std::max<int64_t>(*in, 1'000'000));
        const bool for_frame = frame && wake == clock_.wake_for(frame_end.ns);
        if (wait_events(m, wake, true, for_frame) && for_frame) clock_.reached(frame_end.ns, wall_ns());
        if (last_frame_ && comforts_.notice_redraw()) present(*last_frame_);
        run_asks(m);
        return;
    }
    // A scripted player never reacts within the same frame: let it end first, as headless does.
    to_next_frame(m);
    m.sync();
    if (extra.idle(m, now()) != Comforts::Turn::None) return;
    if (!script_->step(m, *this)) throw pc98::PowerOff{};
}

void SdlHost::run_asks(pc98::Machine& m) {
    if (reloader_) {
        take_watch(m);
        reloader_->at_idle(m);  // starting the program again does not return
    }
    comforts_.idle(m);
    if (last_frame_ && comforts_.take_redraw()) present(*last_frame_);
}

void SdlHost::run_frames(pc98::Machine& m, int n) {
    for (int i = 0; i < n; ++i) {
        to_next_frame(m);
        m.sync();
    }
}

void SdlHost::shot(pc98::Machine& m, const std::string& file) {
    pc98::RgbFrame frame;
    m.render(frame);
    std::string err;
    if (!write_screenshot(shots_, file, frame, err)) throw pc98::HostAbort{2, "quen: screenshot: " + err};
}

void SdlHost::handle(pc98::Machine& m, const SDL_Event& e) {
    if (watch_event_ && e.type == watch_event_) {
        take_watch(m);
        return;
    }
    if (e.type != SDL_QUIT && e.type != SDL_WINDOWEVENT && comforts_.handle(m, e)) {
        if (comforts_.take_redraw() && last_frame_) present(*last_frame_);
        return;
    }
    switch (e.type) {
    case SDL_QUIT:
        // Closing the window switches the machine off.
        throw pc98::PowerOff{};
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: throw pc98::PowerOff{};
        case SDL_WINDOWEVENT_FOCUS_LOST:
            release_everything(m);
            comforts_.release_everything(m);
            break;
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
        int64_t t = wall_ns();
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
        hold_later_input(m);
        break;
    }
    default:
        break;
    }
}

void SdlHost::key_down(pc98::Machine& m, const SDL_KeyboardEvent& k) {
    SDL_Scancode sc = k.keysym.scancode;
    if (sc == SDL_SCANCODE_R && (k.keysym.mod & KMOD_ALT) && reloader_) {
        // The reload key, in a watched game only: build now and show the page again.
        if (!k.repeat) ask_build();
        return;
    }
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
    hold_later_input(m);
}

void SdlHost::hold_later_input(pc98::Machine& m) {
    button_changed_ = true;
    // The idle point during which the change came does not count as the program's poll.
    button_idle_ = in_idle_ ? m.idle_points() : m.idle_points() + 1;
    button_ns_ = wall_ns();
}

void SdlHost::key_up(pc98::Machine& m, const SDL_KeyboardEvent& k) {
    SDL_Scancode sc = k.keysym.scancode;
    if (held_[sc] < 0) return;
    m.post_key(uint8_t(held_[sc] | 0x80));
    held_[sc] = -1;
    hold_later_input(m);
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

Point SdlHost::window_to_screen(int wx, int wy) {
    // Window coordinates to drawing-area pixels (they differ only on high-density displays).
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    auto [ow, oh] = pixel_size();
    Point p{ww > 0 ? int(int64_t(wx) * ow / ww) : wx, wh > 0 ? int(int64_t(wy) * oh / wh) : wy};
    return area_to_screen(viewport(), p);
}

void SdlHost::mouse_at(pc98::Machine& m, int wx, int wy) {
    Point s = window_to_screen(wx, wy);
    m.mouse().host_move(s.x, s.y);
}

void SdlHost::mouse_warped(int x, int y) {
    if (!window_ || !(SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS)) return;
    Point a = screen_to_area(viewport(), {x, y});
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    auto [ow, oh] = pixel_size();
    Point w{ow > 0 ? int(int64_t(a.x) * ww / ow) : a.x, oh > 0 ? int(int64_t(a.y) * wh / oh) : a.y};
    if (warps_.size() >= 16) warps_.pop_front();
    warps_.push_back({w, wall_ns()});
    SDL_WarpMouseInWindow(window_, w.x, w.y);
}

// ---- Audio ----------------------------------------------------------------------------------------

void SdlHost::audio_callback(void* self, Uint8* stream, int len) {
    auto* h = static_cast<SdlHost*>(self);
    std::lock_guard<std::recursive_mutex> lock(h->audio_mutex_);
    h->audio_render_(h->audio_ctx_, reinterpret_cast<int16_t*>(stream), len / 4);
}

bool SdlHost::open_audio(AudioRender render, void* ctx) {
    close_audio();
    QuietStderr quiet;  // the sound system's own complaints; the music driver says what failed
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        audio_error_ = SDL_GetError();
        return false;
    }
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
        audio_error_ = SDL_GetError();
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

std::unique_ptr<pc98::Host> make_sdl_host(std::unique_ptr<InputScript> script, std::string shots_dir,
                                          ComfortSettings comforts, WindowOptions options) {
    return std::make_unique<SdlHost>(std::move(script), std::move(shots_dir), std::move(comforts), options);
}

}  // namespace host
