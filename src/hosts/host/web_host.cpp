#include "host/web_host.h"
#include "host/window_manager.h"

#include <emscripten.h>

#include <algorithm>

namespace host::web {

namespace {
// The page keeps the time it was hidden (quen.hiddenMs, counted in the page's own script);
// a hidden page still runs, throttled, but the machine's time does not run on meanwhile.
EM_JS(double, page_hidden_ms, (), {
    const q = Module["quen"];
    if (!q || !q.hiddenMs) return 0;
    return q.hiddenMs() || 0;
});
EM_JS(void, count_idle_point, (), {
    const q = Module["quen"];
    if (q) q.idlePoints = (q.idlePoints || 0) + 1;
});
}  // namespace

void idle_point() { count_idle_point(); }

int64_t hidden_ns() { return int64_t(page_hidden_ms() * 1e6); }

void sleep_ns(int64_t ns) { emscripten_sleep(unsigned(std::clamp<int64_t>((ns + 999'999) / 1'000'000, 0, 1000))); }

}  // namespace host::web

namespace host {

// The browser's fullscreen is SDL's own.
bool window_manager_does_fullscreen(SDL_Window*) { return true; }

}  // namespace host
