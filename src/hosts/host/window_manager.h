// What the window system around the SDL window can do.
#pragma once

struct SDL_Window;

namespace host {

// Whether a window manager that carries out fullscreen requests looks after the window: always
// true away from X11, where SDL's own fullscreen is the way.
bool window_manager_does_fullscreen(SDL_Window* window);

// The window is about to go: X errors from now on are passed over. SDL wakes its own event wait
// by sending an event to the window on a second connection to the X server, which the server
// may carry out after the window's destruction on the first; the error would end the process
// with status 1 on its way out.
void ignore_x_errors_from_now();

}  // namespace host
