// Two window-manager actions that xdotool lacks, for the test in a bare X server:
//   xwin_tool close WINDOW   asks the window to close, as a window manager's close button does
//   xwin_tool unfocus        takes the keyboard focus away from every window
//   xwin_tool fullscreen     until killed, does what a window manager does when a window asks
//                            for fullscreen (_NET_WM_STATE_FULLSCREEN) or leaves it, and says
//                            on the root window that it does, as such window managers do
//   xwin_tool follow WINDOW OUT.ppm CMD [ARG...]
//                            a screenshot watcher: runs CMD (an editor's save, a key) and follows
//                            the window's picture until it has changed and then stayed the same
//                            for 700 ms (XWIN_QUIET_MS, if set; at most 30 s); prints the milliseconds from CMD's start to
//                            the first and to the last change ("first N last M", or "unchanged")
//                            and writes the last picture to OUT.ppm
//   xwin_tool wait WINDOW EXPECTED.ppm FROM_ROW OUT.ppm
//                            waits (at most 30 s) until the window's picture from FROM_ROW down
//                            is the expected one (a binary PPM of the window's size); exit status
//                            0 when it came, 1 when not; the last picture goes to OUT.ppm
//   xwin_tool settle WINDOW OUT.ppm
//                            waits until the window shows more than one colour and its picture has
//                            stayed the same for 500 ms (at most 30 s), and writes it to OUT.ppm
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void serve_fullscreen(Display* d) {
    Window root = DefaultRootWindow(d);
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    // Requests sent to the root window reach every client that selects substructure events on it.
    XSelectInput(d, root, SubstructureNotifyMask);
    // The check window names itself, and the root window names it: the sign that a window
    // manager is running (it goes with this client's connection when it is killed).
    Window check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    Atom check_atom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {root, check})
        XChangeProperty(d, w, check_atom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    Atom supported[] = {state, full};
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 2);
    XFlush(d);
    struct Geometry { int x, y; unsigned w, h; };
    std::map<Window, Geometry> windowed;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != ClientMessage || e.xclient.message_type != state) continue;
        if (Atom(e.xclient.data.l[1]) != full && Atom(e.xclient.data.l[2]) != full) continue;
        Window w = e.xclient.window;
        long op = e.xclient.data.l[0];  // 0 remove, 1 add, 2 toggle
        bool is_full = windowed.count(w) != 0;
        if (op == 2) op = is_full ? 0 : 1;
        if (op == 1 && !is_full) {
            XWindowAttributes a;
            XGetWindowAttributes(d, w, &a);
            windowed[w] = {a.x, a.y, unsigned(a.width), unsigned(a.height)};
            XMoveResizeWindow(d, w, 0, 0, unsigned(DisplayWidth(d, DefaultScreen(d))),
                              unsigned(DisplayHeight(d, DefaultScreen(d))));
            XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&full), 1);
        } else if (op == 0 && is_full) {
            Geometry g = windowed[w];
            windowed.erase(w);
            XMoveResizeWindow(d, w, g.x, g.y, g.w, g.h);
            XDeleteProperty(d, w, state);
        }
        XFlush(d);
    }
}
// The window's picture as RGB bytes.
std::vector<uint8_t> grab(Display* d, Window w, int& width, int& height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return {};
    width = a.width, height = a.height;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<uint8_t> rgb(size_t(a.width) * size_t(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            uint8_t* o = &rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
            o[0] = uint8_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
            o[1] = uint8_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
            o[2] = uint8_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
        }
    XDestroyImage(img);
    return rgb;
}

bool write_ppm(const char* out, const std::vector<uint8_t>& rgb, int width, int height) {
    FILE* f = std::fopen(out, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    return std::fclose(f) == 0;
}

int settle(Display* d, Window w, const char* out) {
    using Clock = std::chrono::steady_clock;
    int width = 0, height = 0;
    std::vector<uint8_t> last = grab(d, w, width, height);
    auto flat = [](const std::vector<uint8_t>& img) {
        for (size_t i = 3; i < img.size(); ++i)
            if (img[i] != img[i % 3]) return false;
        return true;
    };
    auto since = Clock::now();
    const auto t0 = since;
    while ((flat(last) || Clock::now() - since < std::chrono::milliseconds(500)) &&
           Clock::now() - t0 < std::chrono::seconds(30)) {
        usleep(5000);
        std::vector<uint8_t> img = grab(d, w, width, height);
        if (img != last) {
            last = std::move(img);
            since = Clock::now();
        }
    }
    return write_ppm(out, last, width, height) ? 0 : 2;
}

// A binary PPM (P6, 255) as RGB bytes.
std::vector<uint8_t> read_ppm(const char* file, int& width, int& height) {
    FILE* f = std::fopen(file, "rb");
    if (!f) return {};
    int maxval = 0;
    std::vector<uint8_t> rgb;
    if (std::fscanf(f, "P6 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF &&
        width > 0 && height > 0 && width <= 8192 && height <= 8192) {
        rgb.resize(size_t(width) * size_t(height) * 3);
        if (std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) rgb.clear();
    }
    std::fclose(f);
    return rgb;
}

int wait_for(Display* d, Window w, const char* expected, int from_row, const char* out) {
    using Clock = std::chrono::steady_clock;
    int ew = 0, eh = 0, width = 0, height = 0;
    const std::vector<uint8_t> want = read_ppm(expected, ew, eh);
    if (want.empty()) {
        std::fprintf(stderr, "xwin_tool: %s is no binary PPM\n", expected);
        return 2;
    }
    const size_t from = size_t(std::max(0, from_row)) * size_t(ew) * 3;
    const auto t0 = Clock::now();
    std::vector<uint8_t> img;
    for (;;) {
        img = grab(d, w, width, height);
        if (width == ew && height == eh && img.size() == want.size() && from <= img.size() &&
            std::equal(img.begin() + long(from), img.end(), want.begin() + long(from)))
            break;
        if (Clock::now() - t0 > std::chrono::seconds(30)) {
            write_ppm(out, img, width, height);
            return 1;
        }
        usleep(5000);
    }
    return write_ppm(out, img, width, height) ? 0 : 2;
}

int follow(Display* d, Window w, const char* out, char** cmd) {
    using Clock = std::chrono::steady_clock;
    int width = 0, height = 0;
    std::vector<uint8_t> last = grab(d, w, width, height);
    if (last.empty()) return 2;
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(cmd[0], cmd);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "xwin_tool: %s failed\n", cmd[0]);
        return 2;
    }
    auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - t0).count(); };
    const char* q = std::getenv("XWIN_QUIET_MS");
    const auto quiet = std::chrono::milliseconds(q && *q ? std::atoi(q) : 700);
    std::optional<Clock::time_point> first, changed;
    for (;;) {
        const auto now = Clock::now();
        if (changed && now - *changed > quiet) break;
        if (now - t0 > std::chrono::seconds(30)) break;
        std::vector<uint8_t> img = grab(d, w, width, height);
        if (!img.empty() && img != last) {
            if (!first) first = now;
            changed = now;
            last = std::move(img);
        }
        usleep(2000);
    }
    if (!changed) std::printf("unchanged\n");
    else std::printf("first %.0f last %.0f\n", ms(*first), ms(*changed));
    return write_ppm(out, last, width, height) ? 0 : 2;
}
}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xwin_tool: cannot open the display\n");
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        Window w = Window(std::strtoul(argv[2], nullptr, 0));
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    } else if (argc == 2 && std::strcmp(argv[1], "unfocus") == 0) {
        XSetInputFocus(d, None, RevertToNone, CurrentTime);
    } else if (argc == 2 && std::strcmp(argv[1], "fullscreen") == 0) {
        serve_fullscreen(d);
    } else if (argc == 4 && std::strcmp(argv[1], "settle") == 0) {
        int st = settle(d, Window(std::strtoul(argv[2], nullptr, 0)), argv[3]);
        XCloseDisplay(d);
        return st;
    } else if (argc == 6 && std::strcmp(argv[1], "wait") == 0) {
        int st = wait_for(d, Window(std::strtoul(argv[2], nullptr, 0)), argv[3], std::atoi(argv[4]), argv[5]);
        XCloseDisplay(d);
        return st;
    } else if (argc >= 5 && std::strcmp(argv[1], "follow") == 0) {
        int st = follow(d, Window(std::strtoul(argv[2], nullptr, 0)), argv[3], argv + 4);
        XCloseDisplay(d);
        return st;
    } else {
        std::fprintf(stderr, "usage: xwin_tool close WINDOW | unfocus | fullscreen | follow WINDOW OUT.ppm CMD... | wait WINDOW EXPECTED.ppm FROM_ROW OUT.ppm | settle WINDOW OUT.ppm\n");
        XCloseDisplay(d);
        return 2;
    }
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
