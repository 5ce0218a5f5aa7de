// Two window-manager actions that xdotool lacks, for the test in a bare X server:
//   xwin_tool close WINDOW   asks the window to close, as a window manager's close button does
//   xwin_tool unfocus        takes the keyboard focus away from every window
//   xwin_tool fullscreen     until killed, does what a window manager does when a window asks
//                            for fullscreen (_NET_WM_STATE_FULLSCREEN) or leaves it, and says
//                            on the root window that it does, as such window managers do
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>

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
    } else {
        std::fprintf(stderr, "usage: xwin_tool close WINDOW | unfocus | fullscreen\n");
        XCloseDisplay(d);
        return 2;
    }
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
