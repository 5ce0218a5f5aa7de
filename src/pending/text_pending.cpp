/*
 * Text calls that draw nothing: sjis_to_jis hands its code back unchanged and draw_message_window
 * only marks the window as shown.
 */
#include "text/glyph.h"
#include "text/message_window.h"

void draw_glyph(uint8_t, uint8_t, uint16_t) {}
void draw_string(const uint8_t*, uint16_t) {}
void invert_box(uint16_t, uint16_t, uint16_t) {}
uint16_t sjis_to_jis(uint16_t code) { return code; }
void copy_back_rect(uint16_t, uint16_t, uint16_t, bool) {}
void draw_message_window() { WindowShown = 1; }
