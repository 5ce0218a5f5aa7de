// What the window system around the SDL window can do.
#pragma once

struct SDL_Window;

namespace host {

// Whether a window manager that carries out fullscreen requests looks after the window: always
// true away from X11, where SDL's own fullscreen is the way.
bool window_manager_does_fullscreen(SDL_Window* window);

}  // namespace host
