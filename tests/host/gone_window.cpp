// For the probe: an X request about a window that does not exist, on the connection of the
// player's own window, as SDL's wake-up event to a window destroyed meanwhile is.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

bool send_to_gone_window() {
    SDL_Window* w = nullptr;
    for (Uint32 id = 1; id < 16 && !w; ++id) w = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = 0x1FFFFFF0;  // nobody's
    e.xclient.format = 32;
    XSendEvent(d, 0x1FFFFFF0, False, NoEventMask, &e);
    XSync(d, False);  // the error comes back here
    return true;
}
