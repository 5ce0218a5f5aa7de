/*
 * Holds the music globals at zero and gives the music calls empty bodies.
 */
#include "sound/bgm.h"

uint8_t MusicPresent = 0;
pc98::FarPtr MusicBuffer;
uint8_t CurrentBgm = 0;
void detect_music_driver() {}
void get_music_buffer() {}
void play_bgm(uint8_t) {}
