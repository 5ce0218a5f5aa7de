// The globals shared by the text code and the code that clears or restyles the window.
#include "hw.h"
#include "text/glyph.h"
#include "text/message_window.h"

uint8_t TextColour = 0xFF;
uint8_t ShadeMode = 0;
uint8_t WindowShown = 0;

namespace {
void reset_text_state() {
    TextColour = 0xFF;
    ShadeMode = 0;
    WindowShown = 0;
}
}  // namespace
QUEN_STATE(reset_text_state, TextColour, ShadeMode, WindowShown);
