#include "comforts/speech.h"

#include <dlfcn.h>

#include <cstdlib>

namespace host {

namespace {
// From libspeechd.h: SPD_MODE_SINGLE and the priority SPD_TEXT.
constexpr int kModeSingle = 0;
constexpr int kPriorityText = 3;
}  // namespace

std::unique_ptr<Speech> Speech::open() {
#ifdef __EMSCRIPTEN__
    return nullptr;  // the browser has a speech service of its own; none is loaded here
#endif
    void* lib = dlopen("libspeechd.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    // spd_open2 hands back the message of a failed connection for us to free (spd_open loses it).
    using OpenFn = void* (*)(const char*, const char*, const char*, int, const void*, int, char**);
    auto open_fn = reinterpret_cast<OpenFn>(dlsym(lib, "spd_open2"));
    std::unique_ptr<Speech> s(new Speech);
    s->lib_ = lib;
    s->say_ = reinterpret_cast<int (*)(void*, int, const char*)>(dlsym(lib, "spd_say"));
    s->cancel_ = reinterpret_cast<int (*)(void*)>(dlsym(lib, "spd_cancel"));
    s->close_ = reinterpret_cast<void (*)(void*)>(dlsym(lib, "spd_close"));
    if (!open_fn || !s->say_ || !s->cancel_ || !s->close_) return nullptr;
    char* error = nullptr;
    s->conn_ = open_fn("quen", "main", nullptr, kModeSingle, nullptr, 1, &error);
    std::free(error);
    if (!s->conn_) return nullptr;
    return s;
}

Speech::~Speech() {
    if (conn_) close_(conn_);
    // The library stays loaded: it keeps allocations of its own for the life of the process.
    (void)lib_;
}

void Speech::say(const std::string& utf8) {
    if (!conn_) return;
    cancel_(conn_);
    say_(conn_, kPriorityText, utf8.c_str());
}

}  // namespace host
