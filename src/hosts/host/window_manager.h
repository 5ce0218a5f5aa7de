// What the window system around the SDL window can do.
#pragma once

struct SDL_Window;

namespace host {

// Whether a window manager that carries out fullscreen requests looks after the window: always
// true away from X11, where SDL's own fullscreen is the way.
bool window_manager_does_fullscreen(SDL_Window* window);

// Xlib's handling of X errors, set before SDL's video starts (SDL calls on it, and puts it back as
// it ends): as Xlib's own (the error told, the process ended), until the window is about to go.
// From then on errors are passed over: SDL wakes its event wait with an event sent to the window
// on a second connection to the X server, which the server may carry out after the window's
// destruction on the first; the error would end the player with status 1 on its way out. Such an
// event to a window that is gone is passed over at any time.
void take_x_errors();
void ignore_x_errors_from_now();

}  // namespace host
