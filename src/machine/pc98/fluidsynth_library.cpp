// FluidSynth, loaded when the music driver first needs it rather than when the program starts.
// Linked at start-up, it brings some forty libraries of its own (sound servers, codecs, GLib)
// that take milliseconds to map and initialise and megabytes of memory even for a player that
// never plays music. The functions the driver uses are defined here under their own names and
// forward to the library, so the driver calls FluidSynth as usual.
#include "pc98/fluidsynth_library.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <cctype>
#include <mutex>
#include <string>

#ifndef QUEN_FLUIDSYNTH_LIBRARY
#error "QUEN_FLUIDSYNTH_LIBRARY must name FluidSynth's shared library"
#endif

#define QUEN_FLUID_FUNCTIONS(X)                                                                    \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setint)                        \
    X(fluid_settings_setnum) X(new_fluid_synth) X(delete_fluid_synth) X(fluid_set_log_function)    \
    X(fluid_synth_sfload) X(fluid_synth_write_float) X(fluid_synth_noteon) X(fluid_synth_noteoff)    \
    X(fluid_synth_key_pressure) X(fluid_synth_cc) X(fluid_synth_program_change)                    \
    X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) X(fluid_synth_all_notes_off)         \
    X(fluid_synth_system_reset) X(fluid_synth_pin_preset) X(fluid_synth_unpin_preset)

namespace {

struct Fluid {
#define QUEN_FLUID_POINTER(f) decltype(&::f) f = nullptr;
    QUEN_FLUID_FUNCTIONS(QUEN_FLUID_POINTER)
#undef QUEN_FLUID_POINTER
};

std::string& load_error() {
    static std::string why;
    return why;
}

// Debian names a library's package after its soname: libfluidsynth.so.3 is in libfluidsynth3.
std::string package_of(const std::string& soname) {
    size_t so = soname.find(".so.");
    if (so == std::string::npos) return "";
    std::string package = soname.substr(0, so);
    std::string version = soname.substr(so + 4);
    if (!package.empty() && std::isdigit(static_cast<unsigned char>(package.back()))) package += "-";
    return package + version.substr(0, version.find('.'));
}

// The library's functions, or nullptr when it cannot be loaded (the driver is then absent).
const Fluid* fluid() {
    static Fluid api;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string name = QUEN_FLUIDSYNTH_LIBRARY;
        const std::string package = package_of(name);
        const std::string in_package = package.empty() ? "" : " (Debian's package " + package + " has it)";
        // Global, so that the OpenMP runtime it brings is found by name (see the driver).
        void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!lib) {
            const char* e = dlerror();
            std::string why = e ? e : "";
            if (why.rfind(name + ": ", 0) == 0) why.erase(0, name.size() + 2);
            load_error() = "FluidSynth's library " + name + " cannot be loaded" + (why.empty() ? "" : ": " + why) + in_package;
            return;
        }
        std::string lacking;
#define QUEN_FLUID_LOOKUP(f)                                                                       \
    api.f = reinterpret_cast<decltype(&::f)>(dlsym(lib, #f));                                      \
    if (!api.f && lacking.empty()) lacking = #f;
        QUEN_FLUID_FUNCTIONS(QUEN_FLUID_LOOKUP)
#undef QUEN_FLUID_LOOKUP
        ok = lacking.empty();
        if (!ok) load_error() = "FluidSynth's library " + name + " has no " + lacking + in_package;
    });
    return ok ? &api : nullptr;
}

}  // namespace

std::string pc98::fluidsynth_load_error() {
    fluid();
    return load_error();
}

// The two ways in: without the library there are no settings and no logging to quieten. Every
// other call needs settings or a synthesizer, so the library is there.
extern "C" fluid_settings_t* new_fluid_settings(void) { return fluid() ? fluid()->new_fluid_settings() : nullptr; }
extern "C" fluid_log_function_t fluid_set_log_function(int level, fluid_log_function_t fun, void* data) {
    return fluid() ? fluid()->fluid_set_log_function(level, fun, data) : nullptr;
}
extern "C" void delete_fluid_settings(fluid_settings_t* s) { fluid()->delete_fluid_settings(s); }
extern "C" int fluid_settings_setint(fluid_settings_t* s, const char* name, int v) {
    return fluid()->fluid_settings_setint(s, name, v);
}
extern "C" int fluid_settings_setnum(fluid_settings_t* s, const char* name, double v) {
    return fluid()->fluid_settings_setnum(s, name, v);
}
extern "C" fluid_synth_t* new_fluid_synth(fluid_settings_t* s) { return fluid()->new_fluid_synth(s); }
extern "C" void delete_fluid_synth(fluid_synth_t* s) { fluid()->delete_fluid_synth(s); }
extern "C" int fluid_synth_sfload(fluid_synth_t* s, const char* file, int reset) {
    return fluid()->fluid_synth_sfload(s, file, reset);
}
extern "C" int fluid_synth_write_float(fluid_synth_t* s, int len, void* lout, int loff, int lincr, void* rout,
                                       int roff, int rincr) {
    return fluid()->fluid_synth_write_float(s, len, lout, loff, lincr, rout, roff, rincr);
}
extern "C" int fluid_synth_noteon(fluid_synth_t* s, int ch, int key, int vel) { return fluid()->fluid_synth_noteon(s, ch, key, vel); }
extern "C" int fluid_synth_noteoff(fluid_synth_t* s, int ch, int key) { return fluid()->fluid_synth_noteoff(s, ch, key); }
extern "C" int fluid_synth_key_pressure(fluid_synth_t* s, int ch, int key, int v) {
    return fluid()->fluid_synth_key_pressure(s, ch, key, v);
}
extern "C" int fluid_synth_cc(fluid_synth_t* s, int ch, int ctrl, int v) { return fluid()->fluid_synth_cc(s, ch, ctrl, v); }
extern "C" int fluid_synth_program_change(fluid_synth_t* s, int ch, int p) {
    return fluid()->fluid_synth_program_change(s, ch, p);
}
extern "C" int fluid_synth_channel_pressure(fluid_synth_t* s, int ch, int v) {
    return fluid()->fluid_synth_channel_pressure(s, ch, v);
}
extern "C" int fluid_synth_pitch_bend(fluid_synth_t* s, int ch, int v) { return fluid()->fluid_synth_pitch_bend(s, ch, v); }
extern "C" int fluid_synth_all_notes_off(fluid_synth_t* s, int ch) { return fluid()->fluid_synth_all_notes_off(s, ch); }
extern "C" int fluid_synth_system_reset(fluid_synth_t* s) { return fluid()->fluid_synth_system_reset(s); }
extern "C" int fluid_synth_pin_preset(fluid_synth_t* s, int id, int bank, int p) {
    return fluid()->fluid_synth_pin_preset(s, id, bank, p);
}
extern "C" int fluid_synth_unpin_preset(fluid_synth_t* s, int id, int bank, int p) {
    return fluid()->fluid_synth_unpin_preset(s, id, bank, p);
}
