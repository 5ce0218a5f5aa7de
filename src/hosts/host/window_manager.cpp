// The one question the window host asks the X server itself. Apart from the rest of the host,
// as Xlib's headers define names (Status, None, Bool) that the machine's headers use.
#include "host/window_manager.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace host {

// Whether a window manager that carries out fullscreen requests looks after the window (it
// says so on the root window, as such window managers do). Without one, nothing would answer
// the request and SDL would draw for a size the window never gets.
bool window_manager_does_fullscreen(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    Window root = DefaultRootWindow(d);
    auto window_property = [d](Window w, Atom prop, Window& out) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                  type == XA_WINDOW && format == 32 && n == 1;
        if (ok) out = Window(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return ok;
    };
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
    Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    Window wm = 0, self = 0;
    if (check == None || supported == None || full == None || !window_property(root, check, wm)) return false;
    // A window manager that has gone leaves its properties behind: its check window must still
    // name itself. Asking a window that no longer exists is an X error, which must not end us.
    XSync(d, False);
    static bool x_error;
    x_error = false;
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { x_error = true; return 0; });
    bool alive = window_property(wm, check, self);
    XSync(d, False);
    XSetErrorHandler(old);
    if (x_error || !alive || self != wm) return false;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool has_full = false;
    if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
        auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) has_full = has_full || atoms[i] == full;
    }
    if (data) XFree(data);
    return has_full;
}

namespace {
XErrorHandler xlib_own = nullptr;
bool window_going = false;
int on_x_error(Display* d, XErrorEvent* e) {
    // An event sent to a window that is gone: the window's wake-up, nothing lost.
    if (window_going || (e->error_code == BadWindow && e->request_code == X_SendEvent)) return 0;
    return xlib_own ? xlib_own(d, e) : 0;
}
}  // namespace

void take_x_errors() {
    window_going = false;
    if (!xlib_own) xlib_own = XSetErrorHandler(on_x_error);
}

void ignore_x_errors_from_now() { window_going = true; }

}  // namespace host
