/* The part of FluidSynth's C interface that the music driver calls, for the web build: the
 * calls go to the synthesizer that the page loads (fluidsynth_bridge.cpp). */
#ifndef QUEN_WEB_FLUIDSYNTH_H
#define QUEN_WEB_FLUIDSYNTH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Drives a software synthesizer through C-linkage calls: settings are created and filled in, a
   synth is built from them, a SoundFont is loaded, then channel events change its state and
   fluid_synth_write_float renders samples. Both structs are incomplete here, so callers hold only
   pointers and release them through the matching delete function. */
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef void (*fluid_log_function_t)(int level, const char* message, void* data);

/* Values run from 0 in falling severity, so LAST_LOG_LEVEL is 5, the number of real levels, and
   must stay last. */
enum fluid_log_level { FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG, LAST_LOG_LEVEL };
#define FLUID_OK (0)
#define FLUID_FAILED (-1)

fluid_log_function_t fluid_set_log_function(int level, fluid_log_function_t fun, void* data);

fluid_settings_t* new_fluid_settings(void);
void delete_fluid_settings(fluid_settings_t* settings);
int fluid_settings_setint(fluid_settings_t* settings, const char* name, int val);
int fluid_settings_setnum(fluid_settings_t* settings, const char* name, double val);

fluid_synth_t* new_fluid_synth(fluid_settings_t* settings);
void delete_fluid_synth(fluid_synth_t* synth);
int fluid_synth_sfload(fluid_synth_t* synth, const char* filename, int reset_presets);
int fluid_synth_noteon(fluid_synth_t* synth, int chan, int key, int vel);
int fluid_synth_noteoff(fluid_synth_t* synth, int chan, int key);
int fluid_synth_key_pressure(fluid_synth_t* synth, int chan, int key, int val);
int fluid_synth_cc(fluid_synth_t* synth, int chan, int ctrl, int val);
int fluid_synth_program_change(fluid_synth_t* synth, int chan, int program);
int fluid_synth_channel_pressure(fluid_synth_t* synth, int chan, int val);
int fluid_synth_pitch_bend(fluid_synth_t* synth, int chan, int val);
int fluid_synth_all_notes_off(fluid_synth_t* synth, int chan);
int fluid_synth_system_reset(fluid_synth_t* synth);
/* len counts frames, and frame i goes to lout[loff + i * lincr] and rout[roff + i * rincr].
   Interleaved stereo passes one buffer twice with offsets 0 and 1 and steps of 2, needing 2 * len
   floats. */
int fluid_synth_write_float(fluid_synth_t* synth, int len, void* lout, int loff, int lincr,
                            void* rout, int roff, int rincr);

#ifdef __cplusplus
}
#endif

#endif
