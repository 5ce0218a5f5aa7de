#include "host/web_host.h"
#include "host/window_manager.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdlib>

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

// The page's watch (tools/web/page/quen-page.js): the text of the messages that came, taken once.
EM_JS(int, page_watched, (), {
    const q = Module["quen"];
    return q && q.watch ? 1 : 0;
});
EM_JS(char*, page_take_watch, (), {
    const w = Module["quen"] && Module["quen"].watch;
    if (!w || !w.pending.length) return 0;
    const text = w.pending.join("");
    w.pending = [];
    const n = lengthBytesUTF8(text) + 1;
    const p = _malloc(n);
    stringToUTF8(text, p, n);
    return p;
});
EM_JS(void, page_ask_build, (), {
    const w = Module["quen"] && Module["quen"].watch;
    if (w && w.build) w.build();
});

// The page's title (quen.title) as UTF-8 into buf (at most size bytes with its NUL); its length.
EM_JS(int, page_title_into, (char* buf, int size), {
    const q = Module["quen"];
    if (!q || !q.title) return 0;
    stringToUTF8(String(q.title), buf, size);
    return lengthBytesUTF8(String(q.title));
});
}  // namespace

void idle_point() { count_idle_point(); }

int64_t hidden_ns() { return int64_t(page_hidden_ms() * 1e6); }

bool watched() { return page_watched() != 0; }

std::vector<WatchMessage> take_watch_messages() {
    static WatchReader reader;
    char* text = page_take_watch();
    if (!text) return {};
    std::vector<WatchMessage> m = reader.feed(text);
    std::free(text);
    return m;
}

void ask_build() { page_ask_build(); }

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
