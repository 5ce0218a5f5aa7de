// What the window system around the SDL window can do.
#pragma once

struct SDL_Window;

namespace host {

// Whether a window manager that carries out fullscreen requests looks after the window: always
// true away from X11, where SDL's own fullscreen is the way.
bool window_manager_does_fullscreen(SDL_Window* window);

// Keeps an X error about a window that is gone from ending the program: SDL wakes its event wait
// by sending an event to its window from whichever thread adds an event, and one sent as the
// window is destroyed finds no window. Xlib's own handler would end the process with status 1.
// Every other X error goes to the handler that was there before. Once, after SDL's video is up.
void tolerate_events_to_gone_windows();

}  // namespace host
