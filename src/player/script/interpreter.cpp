#include "script/interpreter.h"

#include "graphics/display.h"
#include "hw.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "script/commands.h"
#include "script/story.h"
#include "shell/observer.h"
#include "text/game_menu.h"
#include "text/glyph.h"
#include "text/message_window.h"

// TextOffset starts outside the text area (x 32, y 311) until the first story character.
uint16_t TextOffset = 24884;
uint16_t TextLine = 0;
uint16_t TextColumn = 0;
uint16_t CharDelay = 0;
uint16_t PunctuationDelay = 12;

namespace {

constexpr uint16_t text_origin = 25610;  // line 0, column 0: x 80, y 320
constexpr uint16_t line_bytes = 1280;    // 16 pixel rows
constexpr uint16_t line_chars = 30;
constexpr uint16_t last_line = 3;

void reset_interpreter_state() {
    TextOffset = 24884;
    TextLine = 0;
    TextColumn = 0;
    CharDelay = 0;
    PunctuationDelay = 12;
}

void start_page() {
    TextOffset = text_origin;
    TextLine = 0;
    TextColumn = 0;
}

bool is_pause_punctuation(uint8_t lead, uint8_t trail) {
    return lead == 0x81 && (trail == 0x41 || trail == 0x42);  // 、 and 。
}

void wait_release() {
    while (MouseState.left_button || MouseState.right_button || (KeyState & key_select))
        mouse_poll();
}

}  // namespace
QUEN_STATE_RESET(reset_interpreter_state);

bool skip_held() {
    return (KeyState & key_caps) || MouseState.left_button || MouseState.right_button ||
           (KeyState & key_select);
}

bool wait_page_turn() {
    observe_wait(PlayerWait::Page);
    bool quit = false;
    wait_release();
    while (!MouseState.left_button && !(KeyState & key_select)) {
        if (MouseState.right_button || (KeyState & key_esc)) {
            peek_back_page();
        } else if (KeyState & key_stop) {
            int16_t r = run_game_menu();
            mouse_set_blank_shape();
            if (r == 1) {
                quit = true;
                break;
            }
        }
        mouse_poll();
    }
    wait_release();
    return quit;
}

bool put_text_char(uint8_t lead, uint8_t trail, bool story_character) {
    mouse_hide();
    draw_glyph(lead, trail, TextOffset);
    mouse_show();
    if (story_character && is_pause_punctuation(lead, trail)) {
        mouse_poll();
        if (!skip_held()) wait_frames(int16_t(PunctuationDelay));
    }
    TextOffset += 2;
    TextColumn += 1;
    bool quit = false;
    if (TextColumn == line_chars) {
        TextColumn = 0;
        if (TextLine < last_line) {
            TextOffset = uint16_t(text_origin + (TextLine + 1) * line_bytes);
            TextLine += 1;
        } else {
            TextLine = 0;
            TextOffset = text_origin;
            quit = wait_page_turn();
            // A number being shown stops at once; story text redraws the window first.
            if (quit && !story_character) return true;
            draw_message_window();
            start_page();
        }
    }
    mouse_poll();
    if (!skip_held()) wait_frames(int16_t(CharDelay));
    return quit;
}

void reset_text_screen() {
    pc98::TextScreen& t = machine().text();
    t.set_window(1, 1, pc98::TextScreen::kCols, pc98::TextScreen::kRows);
    t.clear_window();
    t.set_colour(0xE0);  // white
}

namespace {

bool story_character() {
    if (!script_has(2)) {
        reset_text_screen();
        return false;
    }
    if (!WindowShown) {
        draw_message_window();
        start_page();
    }
    uint8_t lead = uint8_t(ScriptImage[ScriptPos] + 0x80);
    uint8_t trail = uint8_t(ScriptImage[ScriptPos + 1] + 0x20);
    bool quit = put_text_char(lead, trail, true);
    ScriptPos += 2;
    return !quit;
}

bool page_break() {
    bool quit = wait_page_turn();
    draw_message_window();
    start_page();
    ScriptPos += 2;
    return !quit;
}

}  // namespace

void run_script() {
    bool running = true;
    mouse_move_to(320, 399);
    while (running) {
        // One item is one stretch of work for the machine, so that no script loop goes unseen.
        machine().step();
        // Past the loaded bytes the story ends as the end command ends it.
        if (!script_has(1)) {
            reset_text_screen();
            break;
        }
        observe_item();
        uint8_t b = ScriptImage[ScriptPos];
        if (b == 0x22) running = run_command();
        else if (b == 0xFF && script_has(2) && ScriptImage[ScriptPos + 1] == 0xFF) running = page_break();
        else running = story_character();
    }
    mouse_move_to(320, 200);
}
