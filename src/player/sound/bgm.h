// Background music through the music driver.
#pragma once

#include <cstdint>

#include "pc98/machine.h"

extern uint8_t MusicPresent;
extern pc98::FarPtr MusicBuffer;
extern uint8_t CurrentBgm;

void detect_music_driver();
void get_music_buffer();
void play_bgm(uint8_t n);
