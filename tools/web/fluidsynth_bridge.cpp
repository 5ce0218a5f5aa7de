// FluidSynth for the web build: each call of the music driver goes to the synthesizer that the
// page loaded beforehand (FluidSynth compiled to WebAssembly as a module of its own, set as
// globalThis.quenFluid). That module has a memory of its own: names, the SoundFont and the
// rendered samples are copied across. Without it there is no synthesizer, and no music.
#include <fluidsynth.h>
#include <emscripten.h>

#include <cstdint>

namespace {

EM_JS(int, bridge_present, (), { return globalThis.quenFluid ? 1 : 0; });

// A string of this module as a string in the synthesizer's memory (freed by the caller).
EM_JS(int, bridge_string, (const char* s), {
    const f = globalThis.quenFluid;
    const bytes = new TextEncoder().encode(UTF8ToString(s));
    const p = f._malloc(bytes.length + 1);
    f.HEAPU8.set(bytes, p);
    f.HEAPU8[p + bytes.length] = 0;
    return p;
});
EM_JS(void, bridge_free, (int p), { globalThis.quenFluid._free(p); });

EM_JS(int, bridge_call, (const char* name, int a, int b, int c, int d), {
    return globalThis.quenFluid["_" + UTF8ToString(name)](a, b, c, d);
});
EM_JS(int, bridge_setnum, (int settings, int name, double v), {
    return globalThis.quenFluid._fluid_settings_setnum(settings, name, v);
});

// The SoundFont is read from this module's files and written into the synthesizer's.
EM_JS(int, bridge_sfload, (int synth, const char* path, int reset), {
    const f = globalThis.quenFluid;
    let data;
    try {
        data = FS.readFile(UTF8ToString(path));
    } catch (e) {
        return -1;
    }
    const inside = "/soundfont.sf2";
    try { f.FS.unlink(inside); } catch (e) {}
    f.FS.writeFile(inside, data);
    const name = new TextEncoder().encode(inside);
    const p = f._malloc(name.length + 1);
    f.HEAPU8.set(name, p);
    f.HEAPU8[p + name.length] = 0;
    const id = f._fluid_synth_sfload(synth, p, reset);
    f._free(p);
    return id;
});

// Renders len frames in the synthesizer's memory and copies them to left and right here.
EM_JS(int, bridge_write_float, (int synth, int len, float* left, int lincr, float* right, int rincr), {
    const f = globalThis.quenFluid;
    if (!f.quenBuf || f.quenBufLen < len) {
        if (f.quenBuf) f._free(f.quenBuf);
        f.quenBuf = f._malloc(len * 8);
        f.quenBufLen = len;
    }
    const l = f.quenBuf, r = f.quenBuf + len * 4;
    const rc = f._fluid_synth_write_float(synth, len, l, 0, 1, r, 0, 1);
    const src = f.HEAPF32, dst = HEAPF32;
    const ls = l >> 2, rs = r >> 2;
    let lo = left >> 2, ro = right >> 2;
    for (let i = 0; i < len; ++i, lo += lincr, ro += rincr) {
        dst[lo] = src[ls + i];
        dst[ro] = src[rs + i];
    }
    return rc;
});

int call(const char* name, intptr_t a = 0, int b = 0, int c = 0, int d = 0) {
    return bridge_call(name, int(a), b, c, d);
}

int with_name(const char* fn, fluid_settings_t* s, const char* name, int v) {
    int p = bridge_string(name);
    int rc = call(fn, intptr_t(s), p, v);
    bridge_free(p);
    return rc;
}

}  // namespace

extern "C" {

fluid_log_function_t fluid_set_log_function(int level, fluid_log_function_t fun, void*) {
    // The synthesizer's messages can only be silenced: its functions live in another module.
    if (bridge_present() && !fun) call("fluid_set_log_function", level, 0, 0);
    return nullptr;
}

fluid_settings_t* new_fluid_settings(void) {
    if (!bridge_present()) return nullptr;
    return reinterpret_cast<fluid_settings_t*>(intptr_t(call("new_fluid_settings")));
}
void delete_fluid_settings(fluid_settings_t* s) { call("delete_fluid_settings", intptr_t(s)); }
int fluid_settings_setint(fluid_settings_t* s, const char* name, int val) {
    return with_name("fluid_settings_setint", s, name, val);
}
int fluid_settings_setnum(fluid_settings_t* s, const char* name, double val) {
    int p = bridge_string(name);
    int rc = bridge_setnum(int(intptr_t(s)), p, val);
    bridge_free(p);
    return rc;
}

fluid_synth_t* new_fluid_synth(fluid_settings_t* s) {
    return reinterpret_cast<fluid_synth_t*>(intptr_t(call("new_fluid_synth", intptr_t(s))));
}
void delete_fluid_synth(fluid_synth_t* synth) { call("delete_fluid_synth", intptr_t(synth)); }
int fluid_synth_sfload(fluid_synth_t* synth, const char* filename, int reset) {
    return bridge_sfload(int(intptr_t(synth)), filename, reset);
}
int fluid_synth_noteon(fluid_synth_t* s, int ch, int key, int vel) {
    return call("fluid_synth_noteon", intptr_t(s), ch, key, vel);
}
int fluid_synth_noteoff(fluid_synth_t* s, int ch, int key) { return call("fluid_synth_noteoff", intptr_t(s), ch, key); }
int fluid_synth_key_pressure(fluid_synth_t* s, int ch, int key, int val) {
    return call("fluid_synth_key_pressure", intptr_t(s), ch, key, val);
}
int fluid_synth_cc(fluid_synth_t* s, int ch, int ctrl, int val) { return call("fluid_synth_cc", intptr_t(s), ch, ctrl, val); }
int fluid_synth_program_change(fluid_synth_t* s, int ch, int program) {
    return call("fluid_synth_program_change", intptr_t(s), ch, program);
}
int fluid_synth_channel_pressure(fluid_synth_t* s, int ch, int val) {
    return call("fluid_synth_channel_pressure", intptr_t(s), ch, val);
}
int fluid_synth_pitch_bend(fluid_synth_t* s, int ch, int val) { return call("fluid_synth_pitch_bend", intptr_t(s), ch, val); }
int fluid_synth_all_notes_off(fluid_synth_t* s, int ch) { return call("fluid_synth_all_notes_off", intptr_t(s), ch); }
int fluid_synth_system_reset(fluid_synth_t* s) { return call("fluid_synth_system_reset", intptr_t(s)); }
int fluid_synth_write_float(fluid_synth_t* s, int len, void* lout, int loff, int lincr, void* rout, int roff,
                            int rincr) {
    return bridge_write_float(int(intptr_t(s)), len, static_cast<float*>(lout) + loff, lincr,
                              static_cast<float*>(rout) + roff, rincr);
}

}  // extern "C"
