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

// The page's title (quen.title) as UTF-8 into buf (at most size bytes with its NUL); its length.
EM_JS(int, page_title_into, (char* buf, int size), {
    const q = Module["quen"];
    if (!q || !q.title) return 0;
    stringToUTF8(String(q.title), buf, size);
    return lengthBytesUTF8(String(q.title));
});
}  // namespace

int64_t hidden_ns() { return int64_t(page_hidden_ms() * 1e6); }

std::string page_title() {
    char buf[1024];
    const int n = page_title_into(buf, int(sizeof buf));
    return n > 0 && n < int(sizeof buf) ? std::string(buf, size_t(n)) : std::string();
}

void sleep_ns(int64_t ns) { emscripten_sleep(unsigned(std::clamp<int64_t>((ns + 999'999) / 1'000'000, 0, 1000))); }

}  // namespace host::web

namespace host {

// The browser's fullscreen is SDL's own, and there is no X server.
bool window_manager_does_fullscreen(SDL_Window*) { return true; }
void take_x_errors() {}
void ignore_x_errors_from_now() {}

}  // namespace host
